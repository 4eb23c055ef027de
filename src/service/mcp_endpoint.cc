#include "service/mcp_endpoint.h"

#include <strings.h>

#include "base/console.h"
#include "base/json_text.h"
#include "base/origin.h"
#include "base/utf8.h"
#include "bom/priced_bom_json.h"
#include "mcp/mcp_protocol.h"
#include "mcp/mcp_tool_call.h"
#include "service/bom_queue.h"
#include "service/mcp_calls.h"

using nlohmann::json;

namespace {

// A stored answer as the tools hand it on: read back into the record and written again, so that an
// entry written by another version of the program cannot break the tool's output schema.
Result<McpAnswer> stored_answer(const CachedAnswer& cached) {
  auto parsed = parse_json_text(cached.text->text());
  if (!parsed) return std::unexpected("stored answer unreadable: " + parsed.error());
  auto result = search_result_from_json(*parsed);
  if (!result) return std::unexpected("stored answer unreadable: " + result.error());
  std::string note = cached.use == CacheUse::stale ? stale_note(cached.age.count(), cached.stale_reason) : "";
  return McpAnswer{to_json(*result), std::move(note)};
}

Result<McpAnswer> looked_up(ServiceMetrics& metrics, const DigikeyResult<CachedAnswer>& result) {
  count_lookup(metrics, result);
  if (!result) return std::unexpected(result.error().message);
  return stored_answer(*result);
}

// A fresh answer in memory as the tool's result, written once per stored answer: agents ask the same
// again and again, and writing a large result costs far more than giving it.
std::optional<McpResultText> fresh(ServiceContext& c, const std::string& key, McpTool tool) {
  auto cached = fresh_hit(c.cache, key);
  if (!cached) return std::nullopt;
  ++c.metrics.cache_hits;
  McpWrittenResults& written = c.mcp_written;
  {
    std::lock_guard hold(written.lock);
    if (auto it = written.by_key.find(key); it != written.by_key.end() && it->second.source == cached->text)
      return it->second.result;
  }
  McpResultText result = call_result_text(stored_answer(*cached), tool);
  std::lock_guard hold(written.lock);
  auto& kept = written.by_key[key];
  written.bytes -= kept.result ? kept.result->size() : 0;
  if (written.bytes + result->size() > MCP_WRITTEN_RESULTS_BYTES) {
    written.by_key.clear();
    written.bytes = 0;
  }
  written.by_key[key] = {cached->text, result};
  written.bytes += result->size();
  return result;
}

std::vector<std::string_view> header_values(const std::vector<HttpHeader>& headers, const char* name) {
  std::vector<std::string_view> out;
  for (const auto& h : headers)
    if (strcasecmp(h.name.c_str(), name) == 0) out.push_back(h.value);
  return out;
}

bool ip_literal_or_localhost(std::string_view host) {
  if (host == "localhost" || (host.starts_with('[') && host.ends_with(']'))) return true;
  if (host.empty()) return false;
  for (char ch : host)
    if (!(ch == '.' || (ch >= '0' && ch <= '9'))) return false;
  return true;
}

// A JSON-RPC error that answers no request in particular, with the HTTP status of the refusal.
HttpAnswer refusal(unsigned status, int code, const std::string& message) {
  return json_response(status, json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}});
}

HttpAnswer reply_answer(const json& message) {
  // A message that could not be read at all is the request's fault; any other answer is 200.
  const json* error = message.contains("error") ? &message["error"] : nullptr;
  const bool unread = error && message["id"].is_null() &&
                      ((*error)["code"] == rpc::PARSE_ERROR || (*error)["code"] == rpc::INVALID_REQUEST);
  return json_response(unread ? 400 : 200, message);
}

bool accepts_event_stream(const std::vector<HttpHeader>& headers) {
  for (std::string_view accept : header_values(headers, "Accept"))
    if (ascii_lower(accept).find("text/event-stream") != std::string::npos) return true;
  return false;
}

// Where a call waits: a BOM on the BOM drivers (through the BOM queue when there is one), anything else
// on the upstream workers; null (tests without a server): here.
WorkerPool* pool_for(ServiceContext& c, const McpCall& call) { return call.long_running ? c.bom_drivers : c.upstream; }

// A call the client cancelled is answered by no result; over HTTP a request still needs an answer,
// and this error is it (the code JSON-RPC peers such as LSP use for a cancelled request).
json cancelled_message(const json& id) { return rpc_error(id, -32800, "Request cancelled"); }

// The answer as application/json, once the call is done. A client that goes cancels its call, as a
// cancel notification would.
HttpAnswer json_call(ServiceContext& c, const std::string& session, McpCall call, const std::string& address) {
  WorkerPool* pool = pool_for(c, call);
  const bool queued = call.long_running && c.bom_queue != nullptr;
  auto cancelled = begin_mcp_call(c.mcp_calls, session, call.id);
  auto dropped = [&c, session, id = call.id] {
    end_mcp_call(c.mcp_calls, session, id);
    return json_response(200, cancelled_message(id));
  };
  auto answer = [&c, session, cancelled, call = std::move(call)] {
    json message = call.run([](const json&) {}, [cancelled] { return cancelled->load(); });
    end_mcp_call(c.mcp_calls, session, call.id);
    return json_response(200, *cancelled ? cancelled_message(call.id) : message);
  };
  if (pool == nullptr) return answer();
  HttpAnswer deferred = deferred_answer([&c, pool, queued, address, cancelled, answer, dropped](HttpRespond respond) {
    if (!queued) return pool->post([answer, respond] { respond(answer()); });
    // A BOM waits its turn behind the BOMs of other clients.
    c.bom_queue->add(BomWaiter{.address = address,
                               .gone = [cancelled] { return cancelled->load(); },
                               .left = [dropped, respond] { respond(dropped()); },
                               .job = [answer, respond] { respond(answer()); }});
  });
  deferred.client_gone = cancelled;
  return deferred;
}

std::string event(const json& message) { return "event: message\ndata: " + mcp_text(message) + "\n\n"; }

// The answer as an event stream: the call's notifications as they come, then its answer. A client
// that goes away or cancels the call gets no answer, and the call stops.
HttpAnswer event_stream_call(ServiceContext& c, const std::string& session, McpCall call, const std::string& address) {
  WorkerPool* pool = pool_for(c, call);
  const bool queued = call.long_running && c.bom_queue != nullptr;
  auto cancelled = begin_mcp_call(c.mcp_calls, session, call.id);
  auto dropped = [&c, session, id = call.id] { end_mcp_call(c.mcp_calls, session, id); };
  auto run = [&c, session, cancelled, call = std::move(call)](const HttpStreamWriter& writer) {
    auto stopped = [&] { return cancelled->load() || !writer.write(""); };
    json message = call.run(
        [&](const json& notification) {
          if (!cancelled->load() && !writer.write(event(notification))) *cancelled = true;
        },
        stopped);
    end_mcp_call(c.mcp_calls, session, call.id);
    if (!stopped()) writer.write(event(message));
    writer.end();
  };
  std::vector<HttpHeader> headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  return streamed_answer(200, std::move(headers), [&c, pool, queued, address, cancelled, dropped,
                                                   run = std::move(run)](HttpStreamWriter writer) {
    if (pool == nullptr) return run(writer);
    if (!queued) return pool->post([run, writer] { run(writer); });
    c.bom_queue->add(BomWaiter{.address = address,
                               .gone = [cancelled, writer] { return cancelled->load() || !writer.write(""); },
                               .left = dropped,
                               .job = [run, writer] { run(writer); }});
  });
}

}  // namespace

McpTools service_mcp_tools(ServiceContext& c) {
  McpTools tools;
  tools.backend = "serve on port " + std::to_string(c.port) + (c.demo ? " (demo catalogue)" : "");
  tools.search = [&c](const std::string& keyword, uint32_t limit, bool in_stock_only) {
    return looked_up(c.metrics, cached_search(c.digikey, c.cache, keyword, limit, in_stock_only));
  };
  tools.part = [&c](const std::string& part_number) {
    return looked_up(c.metrics, cached_part(c.digikey, c.cache, part_number));
  };
  tools.search_at_hand = [&c](const std::string& keyword, uint32_t limit, bool in_stock_only) {
    return fresh(c, search_key(keyword, limit, in_stock_only), McpTool::search);
  };
  tools.part_at_hand = [&c](const std::string& part_number) {
    return fresh(c, part_key(part_number), McpTool::part);
  };
  tools.health = [&c]() -> Result<McpAnswer> {
    HealthAnswer h = health_with_live_test(c);
    if (h.status != 200) return std::unexpected(h.body.value("error", std::string("backend not ok")));
    return McpAnswer{std::move(h.body), ""};
  };
  // Priced in place: a tools/call already runs on a worker, never on the serving loop.
  tools.bom = [&c](const nlohmann::json& body, const BomProgress& progress,
                   const std::function<bool()>& cancelled) -> Result<McpAnswer> {
    auto bom = price_bom_request(
        c, body,
        [&](std::size_t settled, std::size_t asked) {
          if (progress) progress(settled, asked);
        },
        cancelled);
    if (!bom) return std::unexpected(bom.error());
    return McpAnswer{priced_bom_json(*bom), ""};
  };
  return tools;
}

bool mcp_origin_allowed(const std::vector<HttpHeader>& headers) {
  auto origins = header_values(headers, "Origin");
  if (origins.empty()) return true;
  auto hosts = header_values(headers, "Host");
  if (hosts.size() != 1) return false;
  const std::string host = ascii_lower(hosts[0]);
  for (std::string_view text : origins) {
    auto origin = parse_web_origin(text);
    if (!origin) return false;
    const std::string name = ascii_lower(origin->host);
    const std::string port = origin->port.empty() ? (origin->scheme == "https" ? "443" : "80") : origin->port;
    const bool same = host == name + ":" + port || (host == name && port == (origin->scheme == "https" ? "443" : "80"));
    if (!same || !ip_literal_or_localhost(name)) return false;
  }
  return true;
}

HttpAnswer mcp_endpoint(ServiceContext& c, const HttpServerRequest& request) {
  if (request.method != "POST") {
    HttpAnswer answer = error_response(405, "POST JSON-RPC messages to /mcp; it opens no event stream");
    answer.headers.push_back({"Allow", "POST"});
    return answer;
  }
  if (!mcp_origin_allowed(request.headers))
    return refusal(403, rpc::INVALID_REQUEST, "Forbidden: the Origin is not this service");
  // The access token, when serve has one, was checked by the routes before this.
  for (std::string_view version : header_values(request.headers, "MCP-Protocol-Version"))
    if (!mcp_version_supported(version))
      return refusal(400, rpc::INVALID_REQUEST, "Bad Request: unsupported MCP-Protocol-Version");

  if (!c.mcp_tools.search) c.mcp_tools = service_mcp_tools(c);
  McpSession session{.stateless = true};
  McpOutcome outcome = handle_mcp_message(session, c.mcp_tools, request.body);
  const auto sessions = header_values(request.headers, "Mcp-Session-Id");
  const std::string session_id = sessions.size() == 1 ? std::string(sessions[0]) : "";
  if (auto* reply = std::get_if<McpReply>(&outcome)) {
    HttpAnswer answer = reply_answer(reply->message);
    // No session is kept: the id only names whose calls a later notifications/cancelled may stop.
    if (reply->answers_initialize && answer.status == 200 && !reply->message.contains("error"))
      answer.headers.push_back({"Mcp-Session-Id", new_mcp_session_id()});
    return answer;
  }
  if (auto* cancel = std::get_if<McpCancel>(&outcome)) {
    cancel_mcp_call(c.mcp_calls, session_id, cancel->request_id);
    return make_answer(202, {}, "");
  }
  auto* call = std::get_if<McpCall>(&outcome);
  if (!call) return make_answer(202, {}, "");  // a notification, or a response: accepted
  if (call->at_hand)
    if (auto answer = call->at_hand()) return json_response(200, std::move(*answer));
  if (call->sends_progress && accepts_event_stream(request.headers))
    return event_stream_call(c, session_id, std::move(*call), request.client_address);
  return json_call(c, session_id, std::move(*call), request.client_address);
}
