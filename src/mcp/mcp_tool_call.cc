#include "mcp/mcp_tool_call.h"

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/json_members.h"
#include "base/outside_text.h"
#include "mcp/mcp_arguments.h"
#include "mcp/mcp_summary.h"
#include "mcp/mcp_tool_list.h"

using nlohmann::json;

namespace {

using Summary = std::string (*)(const json&);

McpReply invalid_params(const json& id, const std::string& message) {
  return McpReply{rpc_error(id, rpc::INVALID_PARAMS, "Invalid params: " + message)};
}

// The answer of `work`, whatever it throws: a tool failing inside is the tool's error, never the
// end of the server.
json guarded(const json& id, const std::function<json()>& work) {
  try {
    return result_message(id, work());
  } catch (const std::exception& e) {
    return result_message(id, tool_error(std::string("internal error: ") + e.what()));
  }
}

// Progress of a BOM as notifications/progress for `token`, each one further than the last, at most
// MCP_PROGRESS_PER_SECOND in any second: a BOM of cached parts would otherwise send one per line.
// The last (all looked up) always goes out, so the others keep room for it.
BomProgress progress_notifier(const std::optional<json>& token, const McpNotify& notify) {
  if (!token || !notify) return [](uint64_t, uint64_t) {};
  struct Sent {
    std::mutex lock;
    std::optional<uint64_t> last;
    std::deque<std::chrono::steady_clock::time_point> times;  // of those sent in the past second
  };
  auto sent = std::make_shared<Sent>();
  return [token = *token, notify, sent](uint64_t done, uint64_t total) {
    std::lock_guard hold(sent->lock);
    if (sent->last && done <= *sent->last) return;
    const auto now = std::chrono::steady_clock::now();
    while (!sent->times.empty() && now - sent->times.front() >= std::chrono::seconds(1)) sent->times.pop_front();
    if (done < total && sent->times.size() + 1 >= MCP_PROGRESS_PER_SECOND) return;
    sent->last = done;
    sent->times.push_back(now);
    notify({{"jsonrpc", "2.0"},
            {"method", "notifications/progress"},
            {"params",
             {{"progressToken", token},
              {"progress", done},
              {"total", total},
              {"message", "looked up " + std::to_string(done) + " of " + std::to_string(total) + " parts"}}}});
  };
}

// The answer around a result already written: the same text as mcp_text of answer_message, whose
// members are in ascending order.
std::optional<std::string> at_hand_answer(const json& id, const std::optional<McpResultText>& result) {
  if (!result || !*result) return std::nullopt;
  return R"({"id":)" + mcp_text(id) + R"(,"jsonrpc":"2.0","result":)" + **result + "}";
}

McpCall search_call(const McpTools& tools, const json& id, const SearchArguments& a) {
  McpCall call{.id = id};
  call.run = [&tools, id, a](const McpNotify&, const McpCancelled&) {
    return guarded(id, [&] {
      if (!tools.search) return tool_error("search_parts is not available here");
      return tool_result(tools.search(a.keyword, a.limit, a.in_stock_only, a.locale), search_summary);
    });
  };
  if (tools.search_at_hand)
    call.at_hand = [&tools, id, a] {
      return at_hand_answer(id, tools.search_at_hand(a.keyword, a.limit, a.in_stock_only, a.locale));
    };
  return call;
}

McpCall part_call(const McpTools& tools, const json& id, const std::string& part_number, const LocaleChoice& locale) {
  McpCall call{.id = id};
  call.run = [&tools, id, part_number, locale](const McpNotify&, const McpCancelled&) {
    return guarded(id, [&] {
      if (!tools.part) return tool_error("get_part is not available here");
      return tool_result(tools.part(part_number, locale), part_summary);
    });
  };
  if (tools.part_at_hand)
    call.at_hand = [&tools, id, part_number, locale] {
      return at_hand_answer(id, tools.part_at_hand(part_number, locale));
    };
  return call;
}

McpCall bom_call(const McpTools& tools, const json& id, BomArguments a, std::optional<json> token) {
  McpCall call{.id = id, .long_running = true, .sends_progress = token.has_value()};
  call.run = [&tools, id, a = std::move(a), token](const McpNotify& notify, const McpCancelled& cancelled) {
    return guarded(id, [&] {
      if (!tools.bom) return tool_error(NO_BOM_PRICING);
      const McpCancelled never = [] { return false; };
      Result<McpAnswer> bom = tools.bom(a.body, progress_notifier(token, notify), cancelled ? cancelled : never);
      // The summary is of the whole BOM, before lines are left out.
      if (!bom || !bom->value.is_object()) return tool_result(bom, bom_summary);
      std::string summary = bom_summary(bom->value);
      bom->value = bom_at_detail(std::move(bom->value), a.detail);
      return tool_result(bom, [&](const json&) { return summary; });
    });
  };
  return call;
}

McpCall substitutes_call(const McpTools& tools, const json& id, SubstitutesArguments a) {
  McpCall call{.id = id, .long_running = true};
  call.run = [&tools, id, a = std::move(a)](const McpNotify&, const McpCancelled&) {
    return guarded(id, [&] {
      if (!tools.substitutes) return tool_error("find_substitutes is not available here");
      return tool_result(tools.substitutes(a.part_number, a.need), substitutes_summary);
    });
  };
  return call;
}

McpCall health_call(const McpTools& tools, const json& id) {
  McpCall call{.id = id};
  call.run = [&tools, id](const McpNotify&, const McpCancelled&) {
    return guarded(id, [&] {
      if (!tools.health) return tool_error("backend_health is not available here");
      Result<McpAnswer> health = tools.health();
      // A backend that cannot say how it is is itself the answer: not ok, and why.
      if (!health) health = McpAnswer{{{"ok", false}, {"error", health.error()}}, ""};
      health->value = health_structured(health->value);
      return tool_result(health, health_summary);
    });
  };
  return call;
}

}  // namespace

json tool_error(const std::string& text) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

json tool_result(const Result<McpAnswer>& answer, const std::function<std::string(const json&)>& summary) {
  if (!answer) return tool_error(answer.error());
  if (!answer->value.is_object()) return tool_error("the backend's answer is not a JSON object");
  std::string text = summary(answer->value);
  if (!answer->note.empty()) text += " (" + answer->note + ")";
  return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}},
                                   {{"type", "text"}, {"text", mcp_text(answer->value)}}})},
          {"structuredContent", answer->value}};
}

McpResultText call_result_text(const Result<McpAnswer>& answer, McpTool tool) {
  Summary summary = tool == McpTool::search ? search_summary : part_summary;
  json result;
  try {
    result = tool_result(answer, summary);
  } catch (const std::exception& e) {
    result = tool_error(std::string("internal error: ") + e.what());
  }
  return std::make_shared<const std::string>(mcp_text(result));
}

McpOutcome tools_call(const McpTools& tools, const json& id, const json& params) {
  const json* name = find_member(params, "name");
  if (!name || !name->is_string()) return invalid_params(id, "tools/call needs the tool's \"name\" as a string");
  const json* arguments = find_member(params, "arguments");
  if (arguments && !arguments->is_object()) return invalid_params(id, "\"arguments\" must be an object");
  std::optional<json> token;
  if (const json* meta = find_member(params, "_meta")) {
    if (!meta->is_object()) return invalid_params(id, "\"_meta\" must be an object");
    if (const json* t = find_member(*meta, "progressToken")) {
      if (!t->is_string() && !t->is_number()) return invalid_params(id, "\"progressToken\" must be a string or a number");
      token = *t;
    }
  }
  const json args = arguments ? *arguments : json::object();
  const std::string& tool = name->get_ref<const std::string&>();
  // Arguments a model got wrong are the tool's error, which the model reads and can correct.
  auto refused = [&](const std::string& error) { return McpReply{result_message(id, tool_error(error))}; };

  if (tool == TOOL_SEARCH) {
    auto a = search_arguments(args);
    if (!a) return refused(a.error());
    return search_call(tools, id, *a);
  }
  if (tool == TOOL_PART) {
    auto part_number = part_arguments(args);
    if (!part_number) return refused(part_number.error());
    auto locale = locale_arguments(args);
    if (!locale) return refused(locale.error());
    return part_call(tools, id, *part_number, *locale);
  }
  if (tool == TOOL_BOM) {
    auto a = bom_arguments(args);
    if (!a) return refused(a.error());
    return bom_call(tools, id, std::move(*a), std::move(token));
  }
  if (tool == TOOL_SUBSTITUTES) {
    auto a = substitutes_arguments(args);
    if (!a) return refused(a.error());
    return substitutes_call(tools, id, std::move(*a));
  }
  if (tool == TOOL_HEALTH) {
    if (auto none = no_arguments(args); !none) return refused(none.error());
    return health_call(tools, id);
  }
  return McpReply{rpc_error(id, rpc::INVALID_PARAMS, "Unknown tool: '" + outside_text(tool.substr(0, 200)) + "'")};
}
