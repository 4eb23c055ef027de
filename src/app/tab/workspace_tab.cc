/*
 * Opens and removes a workspace tab by running the workspace CLI through a ProcessRunner. open_tab
 * runs "get", parses its output as the layout and walks it with collect to pick a panel. It then
 * runs "add-tab" with the panel, type, name, icon data URI and a JSON state holding the URL.
 * run_cli prefixes each command and turns a failed start, a timeout or an unsuccessful exit into
 * one error text. tab_url fills the proxy template from the environment, or else gives a loopback
 * URL.
 */
#include "app/tab/workspace_tab.h"

#include "base/base64.h"
#include "base/env_text.h"
#include "base/json_text.h"
#include "base/outside_text.h"
#include "base/utf8.h"

using nlohmann::json;

namespace {

constexpr std::string_view MARKERS[] = {"eeee-4000", "0030-4000"};

// A tab is marked when its string panelType contains any of MARKERS anywhere, not only at its
// start.
bool is_marked(const json& tab) {
  if (!tab.is_object()) return false;
  auto type = tab.find("panelType");
  if (type == tab.end() || !type->is_string()) return false;
  const auto& text = type->get_ref<const std::string&>();
  for (auto marker : MARKERS)
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

// Object members are visited in nlohmann::json's default key order, which is sorted by name. A
// leaf is pushed before its own members are searched, so parents precede nested leaves.
void collect(const json& value, std::vector<LeafPanel>& leaves) {
  if (value.is_array()) {
    for (const auto& element : value) collect(element, leaves);
    return;
  }
  if (!value.is_object()) return;
  auto type = value.find("type");
  auto id = value.find("id");
  if (type != value.end() && *type == "leaf" && id != value.end() && id->is_string()) {
    LeafPanel leaf{id->get<std::string>(), false};
    auto tabs = value.find("tabs");
    if (tabs != value.end() && tabs->is_array())
      for (const auto& tab : *tabs) leaf.has_marked_tab = leaf.has_marked_tab || is_marked(tab);
    leaves.push_back(std::move(leaf));
  }
  for (const auto& [name, member] : value.items()) collect(member, leaves);
}

// Runs one orvane-cli command; `what` names it in the two failure texts.
Result<ProcessOutcome> run_cli(const ProcessRunner& run, std::vector<std::string> args, const std::string& what) {
  args.insert(args.begin(), {"orvane-cli", "nimbrel", "workspace"});
  auto outcome = run(args);
  if (!outcome) return std::unexpected("orvane-cli " + what + ": " + outcome.error());
  // Checked before succeeded(), which a killed child also fails, so the timeout message wins; the
  // seconds shown are CHILD_TIME_LIMIT's.
  if (outcome->timed_out)
    return std::unexpected("orvane-cli timed out after " + std::to_string(CHILD_TIME_LIMIT.count()) + " s");
  if (!outcome->succeeded())
    return std::unexpected("orvane-cli " + what + " failed: " + outside_text(trim_white_space(outcome->err)));
  return outcome;
}

}  // namespace

std::string tab_url(uint16_t port) {
  auto proxy = env_text("VSCODE_PROXY_URI");
  if (!proxy) return "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string url = std::move(*proxy);
  const std::string placeholder = "{{port}}", number = std::to_string(port);
  // The next search starts after the inserted number, so "{{port}}{{port}}" with port 7 gives
  // "77".
  for (size_t at = url.find(placeholder); at != std::string::npos; at = url.find(placeholder, at + number.size()))
    url.replace(at, placeholder.size(), number);
  return url;
}

std::vector<LeafPanel> collect_leaf_panels(const json& layout) {
  std::vector<LeafPanel> leaves;
  collect(layout, leaves);
  return leaves;
}

Result<std::string> choose_panel(const json& layout) {
  auto leaves = collect_leaf_panels(layout);
  // The first unmarked leaf wins. Failing that comes the focused id, even when it is empty, and
  // then the first leaf.
  for (const auto& leaf : leaves)
    if (!leaf.has_marked_tab) return leaf.id;
  if (layout.is_object()) {
    auto focused = layout.find("focusedPanelId");
    if (focused != layout.end() && focused->is_string()) return focused->get<std::string>();
  }
  if (!leaves.empty()) return leaves.front().id;
  return std::unexpected("no panels found in workspace");
}

std::string icon_data_uri(std::string_view icon) { return "data:image/svg+xml;base64," + base64_encode(icon); }

Result<Ok> open_tab(const std::string& name, const std::string& url, std::string_view icon, const ProcessRunner& run) {
  auto layout_text = run_cli(run, {"get"}, "workspace get");
  if (!layout_text) return std::unexpected(layout_text.error());
  auto layout = parse_json_text(layout_text->out);
  if (!layout) return std::unexpected("parse workspace JSON: " + outside_text(layout.error()));
  auto panel = choose_panel(*layout);
  if (!panel) return std::unexpected(panel.error());

  json state = {{"url", url}};
  // The state is compact JSON without ASCII escaping. The replace handler puts U+FFFD in place of
  // invalid UTF-8 instead of throwing.
  auto added = run_cli(run,
                       {"add-tab", "--panel-id", *panel, "--panel-type", std::string(TAB_PANEL_TYPE), "--display-name",
                        name, "--display-icon", icon_data_uri(icon), "--initial-state",
                        state.dump(-1, ' ', false, json::error_handler_t::replace)},
                       "add-tab");
  if (!added) return std::unexpected(added.error());
  return Ok{};
}

Result<Ok> remove_tab(const std::string& name, const ProcessRunner& run) {
  auto removed = run_cli(run, {"remove-tab", "--name", name}, "remove-tab");
  if (!removed) return std::unexpected(removed.error());
  return Ok{};
}
