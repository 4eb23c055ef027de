/*
 * Tests the tab operations against FakeCli, which scripts the CLI's replies. The cases cover panel
 * choice over many layout shapes and the order of collected leaves. They also check the exact
 * argument lists of get, add-tab and remove-tab, one error text per failure, and how tab_url reads
 * the proxy variable.
 */
#include "app/tab/workspace_tab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

using nlohmann::json;

namespace {

// Stands in for orvane-cli: records every command line and plays back scripted outcomes.
struct FakeCli {
  // Each argv seen, in call order.
  std::vector<std::vector<std::string>> calls;
  // One reply per expected call; a test that checks this is empty afterwards knows every scripted
  // call was made.
  std::deque<Result<ProcessOutcome>> replies;
  ProcessRunner runner() {
    // The lambda captures this, so the FakeCli must outlive the runner it returned and must not
    // move.
    return [this](const std::vector<std::string>& argv) -> Result<ProcessOutcome> {
      calls.push_back(argv);
      auto reply = replies.front();
      replies.pop_front();
      return reply;
    };
  }
};

// timed_out stays false, so these outcomes never read as timeouts.
ProcessOutcome exited(int status, std::string out = "", std::string err = "") {
  return ProcessOutcome{true, status, std::move(out), std::move(err)};
}

// One leaf p1 with no tabs, also focused, so open_tab picks p1.
const char* LAYOUT = R"({"focusedPanelId":"p1","root":{"type":"leaf","id":"p1","tabs":[]}})";

}  // namespace

TEST(ChoosePanel, PrefersAnUnmarkedLeafThenTheFocusedPanelThenTheFirstLeaf) {
  struct Case {
    const char* name;
    const char* layout;
    const char* panel;  // nullptr: no panel
  };
  // Marked tabs carry a panelType containing a marker as a substring. A marked leaf is skipped
  // only while an unmarked leaf or a string focused id remains.
  for (const auto& c : {
           Case{"only leaf marked, another panel focused",
                R"({"focusedPanelId":"f","root":{"type":"leaf","id":"a","tabs":[{"panelType":"x/0030-4000-y"}]}})", "f"},
           Case{"only leaf marked, nothing focused",
                R"({"root":{"type":"leaf","id":"a","tabs":[{"panelType":"x/0030-4000-y"}]}})", "a"},
           Case{"first leaf marked, second not, first focused",
                R"({"focusedPanelId":"a","root":{"children":[
                     {"type":"leaf","id":"a","tabs":[{"panelType":"eeee-4000"}]},
                     {"type":"leaf","id":"b","tabs":[{"panelType":"other"}]}]}})",
                "b"},
           Case{"empty focused id counts", R"({"focusedPanelId":"","x":{"type":"leaf","id":"a","tabs":[{"panelType":"eeee-4000"}]}})", ""},
           Case{"focused id that is not a string is skipped",
                R"({"focusedPanelId":7,"x":{"type":"leaf","id":"a","tabs":[{"panelType":"eeee-4000"}]}})", "a"},
           Case{"tabs missing or not an array leave the leaf unmarked",
                R"([{"type":"leaf","id":"a","tabs":"eeee-4000"},{"type":"leaf","id":"b"}])", "a"},
           Case{"tab without a string panelType is unmarked", R"({"type":"leaf","id":"a","tabs":[{"panelType":30},7]})", "a"},
           Case{"leaf id must be a string", R"({"focusedPanelId":"f","x":{"type":"leaf","id":3}})", "f"},
           Case{"type compared exactly", R"({"x":{"type":"Leaf","id":"a"}})", nullptr},
           Case{"no leaf, no focused panel", R"({"panels":[]})", nullptr},
           Case{"not an object at all", R"("leaf")", nullptr},
       }) {
    auto panel = choose_panel(json::parse(c.layout));
    if (c.panel) {
      ASSERT_TRUE(panel) << c.name << ": " << panel.error();
      EXPECT_EQ(*panel, c.panel) << c.name;
    } else {
      ASSERT_FALSE(panel) << c.name;
      EXPECT_EQ(panel.error(), "no panels found in workspace") << c.name;
    }
  }
}

TEST(CollectLeafPanels, WalksDepthFirstWithMembersInNameOrderAndParentsFirst) {
  // "a" sorts before "z", so its leaves come first. outer precedes inner because a leaf is
  // recorded before its members are searched.
  auto layout = json::parse(R"({
    "z": {"type": "leaf", "id": "last"},
    "a": [{"type": "leaf", "id": "outer", "tabs": [{"panelType": "0030-4000"}],
           "inner": {"type": "leaf", "id": "inner"}},
          {"type": "split", "b": {"type": "leaf", "id": "second"}}]
  })");
  // outer is marked through its tabs array; inner has no tabs.
  std::vector<LeafPanel> expected = {{"outer", true}, {"inner", false}, {"second", false}, {"last", false}};
  EXPECT_EQ(collect_leaf_panels(layout), expected);
}

TEST(OpenTab, RunsGetThenAddTabWithTheExactArguments) {
  FakeCli cli;
  // get's stderr noise is ignored on success, and add-tab's output is never read.
  cli.replies = {exited(0, LAYOUT, "noise on stderr"), exited(0, "ignored")};
  auto opened = open_tab("DigiKey Search", "http://127.0.0.1:8891/", "<svg/>", cli.runner());
  ASSERT_TRUE(opened) << opened.error();
  // The icon argument becomes the data URI of "<svg/>", and the state is compact JSON holding only
  // the url.
  std::vector<std::vector<std::string>> expected = {
      {"orvane-cli", "nimbrel", "workspace", "get"},
      {"orvane-cli", "nimbrel", "workspace", "add-tab", "--panel-id", "p1", "--panel-type",
       "orvane/a1b2c3d4-0031-4000-a000-000000000031", "--display-name", "DigiKey Search", "--display-icon",
       "data:image/svg+xml;base64,PHN2Zy8+", "--initial-state", R"({"url":"http://127.0.0.1:8891/"})"},
  };
  EXPECT_EQ(cli.calls, expected);
}

TEST(OpenTab, TurnsEachFailureIntoOneMessage) {
  // Each case lists exactly the replies open_tab consumes before it fails; a second reply appears
  // only when get succeeds.
  struct Case {
    const char* name;
    std::deque<Result<ProcessOutcome>> replies;
    std::string error;
  };
  for (auto& c : std::vector<Case>{
           {"cannot start get", {std::unexpected("No such file or directory")},
            "orvane-cli workspace get: No such file or directory"},
           {"get exits non-zero: stderr trimmed, bad bytes and controls replaced, lines joined",
            {exited(2, LAYOUT, "no \xff workspace\r\n\x1b]0;t\x07OK: opened\n")},
            "orvane-cli workspace get failed: no \xEF\xBF\xBD workspace  \xEF\xBF\xBDOK: opened"},
           {"get runs out of time", {ProcessOutcome{false, 9, "", "", true}}, "orvane-cli timed out after 10 s"},
           {"add-tab runs out of time", {exited(0, LAYOUT), ProcessOutcome{false, 9, "", "", true}},
            "orvane-cli timed out after 10 s"},
           {"get killed by a signal", {ProcessOutcome{false, 9, LAYOUT, ""}}, "orvane-cli workspace get failed: "},
           {"get prints text that is not JSON", {exited(0, "Workspace: main")}, "parse workspace JSON: "},
           {"no panels", {exited(0, R"({"panels":[]})")}, "no panels found in workspace"},
           {"cannot start add-tab", {exited(0, LAYOUT), std::unexpected("Permission denied")},
            "orvane-cli add-tab: Permission denied"},
           {"add-tab rejected", {exited(0, LAYOUT), exited(1, "", "unknown panel\n")},
            "orvane-cli add-tab failed: unknown panel"},
       }) {
    // In the signal case get fails even though its stdout is a valid layout, since exited is
    // false. The reason after the colon is its empty stderr.
    FakeCli cli;
    cli.replies = c.replies;
    // In the stderr case the trailing newline is trimmed, and the inner carriage return and line
    // feed each become a space.
    auto opened = open_tab("t", "u", "i", cli.runner());
    ASSERT_FALSE(opened) << c.name;
    // The JSON reader's own reason follows the prefix; only the prefix is ours.
    EXPECT_EQ(opened.error().substr(0, c.error.size()), c.error) << c.name;
    if (c.error != "parse workspace JSON: ") {
      EXPECT_EQ(opened.error(), c.error) << c.name;
    } else {
      EXPECT_GT(opened.error().size(), c.error.size()) << c.name;
    }
    EXPECT_TRUE(cli.replies.empty()) << c.name << ": stopped before the scripted calls ran out";
  }
}

TEST(RemoveTab, RunsRemoveTabByName) {
  struct Case {
    Result<ProcessOutcome> reply;
    std::optional<std::string> error;
  };
  for (auto& [reply, error] : std::vector<Case>{
           {exited(0, "whatever"), std::nullopt},
           {exited(4, "", "no such tab\n"), "orvane-cli remove-tab failed: no such tab"},
           {ProcessOutcome{false, 9, "", "", true}, "orvane-cli timed out after 10 s"},
           {std::unexpected("No such file or directory"), "orvane-cli remove-tab: No such file or directory"},
       }) {
    // Each failure text is checked in full, and the single command line must be the same whatever
    // the reply.
    FakeCli cli;
    cli.replies = {reply};
    auto removed = remove_tab("My Tab", cli.runner());
    std::vector<std::vector<std::string>> expected = {
        {"orvane-cli", "nimbrel", "workspace", "remove-tab", "--name", "My Tab"}};
    EXPECT_EQ(cli.calls, expected);
    if (error)
      EXPECT_EQ(removed.error(), *error);
    else
      EXPECT_TRUE(removed) << removed.error();
  }
}

TEST(TabUrl, UsesTheProxyTemplateWhenSet) {
  struct Case {
    const char* proxy;  // nullptr: unset
    uint16_t port;
    const char* url;
  };
  // "{{port" without its closing braces stays as it is. A value that is set but is not valid UTF-8
  // is expected to give the loopback URL, as if unset.
  for (auto [proxy, port, url] : {
           Case{nullptr, 8891, "http://127.0.0.1:8891/"},
           Case{"https://{{port}}-x.example.dev/proxy/{{port}}/", 8891, "https://8891-x.example.dev/proxy/8891/"},
           Case{"https://host/absproxy/", 9000, "https://host/absproxy/"},
           Case{"", 9000, ""},
           Case{"http://h/{{port}}{{port}}/{{port", 7, "http://h/77/{{port"},
           Case{"http://h/\xff/{{port}}", 7, "http://127.0.0.1:7/"},
       }) {
    // setenv changes the whole process environment, hence the unsetenv after the loop, so that
    // later tests see the variable unset.
    if (proxy)
      setenv("VSCODE_PROXY_URI", proxy, 1);
    else
      unsetenv("VSCODE_PROXY_URI");
    EXPECT_EQ(tab_url(port), url) << (proxy ? proxy : "(unset)");
  }
  unsetenv("VSCODE_PROXY_URI");
}
