#include "service/mcp_endpoint.h"

#include "base/outside_text.h"
#include "base/utf8.h"
#include "mcp/mcp_protocol.h"
#include "service/bom_queue.h"
#include "service/mcp_calls.h"
#include "service/mcp_origin.h"
#include "service/mcp_refusal.h"
#include "service/mcp_service_tools.h"

using nlohmann::json;

namespace {

HttpAnswer reply_answer(const json& message) {
  // A message that could not be read at all is the request's fault; any other answer is 200.
  const json* error = message.is_object() && message.contains("error") ? &message["error"] : nullptr;
  const bool unread = error && message["id"].is_null() &&
                      ((*error)["code"] == rpc::PARSE_ERROR || (*error)["code"] == rpc::INVALID_REQUEST);
  return json_response(unread ? 400 : 200, message);
}

bool accepts_event_stream(const std::vector<HttpHeader>& headers) {
  for (std::string_view accept : find_headers(headers, "Accept"))
    if (ascii_lower(accept).find("text/event-stream") != std::string::npos) return true;
  return false;
}

// Where a call waits: a BOM on the BOM drivers (through the BOM queue when there is one), anything else
// on the upstream workers; null (tests without a server): here.
WorkerPool* pool_for(ServiceContext& c, const McpCall& call) { return call.long_running ? c.bom_drivers : c.upstream; }

// A call the client cancelled is answered by no result; over HTTP a request still needs an answer,
// and this error is it (the code JSON-RPC peers such as LSP use for a cancelled request).
json cancelled_message(const json& id) { return rpc_error(id, -32800, "Request cancelled"); }

// Runs `job` where the call waits. A client that goes does not stop a call that has begun: its
// look-ups fill the store, so the client's retry is answered at once. A call still waiting for its
// turn when its client goes (or cancels it) never begins; `left` ends it then.
void start_call(ServiceContext& c, WorkerPool* pool, bool queued, const std::string& address,
                const std::function<bool()>& waited_in_vain, std::function<void()> job, std::function<void()> left) {
  if (!queued) return pool->post([waited_in_vain, job, left] { waited_in_vain() ? left() : job(); });
  // A BOM waits its turn behind the BOMs of other clients.
  c.bom_queue->add(BomWaiter{.address = address, .gone = waited_in_vain, .left = left, .job = job});
}

// The answer as application/json, once the call is done.
HttpAnswer json_call(ServiceContext& c, const std::string& session, McpCall call, const std::string& address) {
  WorkerPool* pool = pool_for(c, call);
  const bool queued = call.long_running && c.bom_queue != nullptr;
  const json id = call.id;
  auto cancelled = begin_mcp_call(c.mcp_calls, session, id);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto answer = [&c, session, cancelled, call = std::move(call)] {
    json message = call.run([](const json&) {}, [cancelled] { return cancelled->load(); });
    end_mcp_call(c.mcp_calls, session, call.id);
    return json_response(200, *cancelled ? cancelled_message(call.id) : message);
  };
  if (pool == nullptr) return answer();
  auto dropped = [&c, session, id] {
    end_mcp_call(c.mcp_calls, session, id);
    return json_response(200, cancelled_message(id));
  };
  HttpAnswer deferred =
      deferred_answer([&c, pool, queued, address, gone, cancelled, answer, dropped](HttpRespond respond) {
        start_call(
            c, pool, queued, address, [gone, cancelled] { return gone->load() || cancelled->load(); },
            [answer, respond] { respond(answer()); }, [dropped, respond] { respond(dropped()); });
      });
  deferred.client_gone = gone;
  return deferred;
}

std::string event(const json& message) { return "event: message\ndata: " + mcp_text(message) + "\n\n"; }

// The answer as an event stream: the call's notifications as they come, then its answer. A call the
// client cancels stops and sends no answer; a client that goes is written to no more, but its call
// runs on (see start_call).
HttpAnswer event_stream_call(ServiceContext& c, const std::string& session, McpCall call, const std::string& address) {
  WorkerPool* pool = pool_for(c, call);
  const bool queued = call.long_running && c.bom_queue != nullptr;
  auto cancelled = begin_mcp_call(c.mcp_calls, session, call.id);
  auto dropped = [&c, session, id = call.id] { end_mcp_call(c.mcp_calls, session, id); };
  auto run = [&c, session, cancelled, call = std::move(call)](const HttpStreamWriter& writer) {
    auto listening = std::make_shared<std::atomic<bool>>(true);
    auto send = [&](const json& message) {
      if (*listening && !cancelled->load() && !writer.write(event(message))) *listening = false;
    };
    json message = call.run(send, [cancelled] { return cancelled->load(); });
    end_mcp_call(c.mcp_calls, session, call.id);
    send(message);
    writer.end();
  };
  std::vector<HttpHeader> headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  return streamed_answer(200, std::move(headers), [&c, pool, queued, address, cancelled, dropped,
                                                   run = std::move(run)](HttpStreamWriter writer) {
    if (pool == nullptr) return run(writer);
    start_call(
        c, pool, queued, address, [cancelled, writer] { return cancelled->load() || !writer.write(""); },
        [run, writer] { run(writer); }, [dropped, writer] {
          dropped();
          writer.end();
        });
  });
}

// 2025-03-26 allows batches; later versions do not. Over HTTP the header names the version, and a
// client that sends none speaks 2025-03-26.
bool batches_allowed(const std::vector<HttpHeader>& headers) {
  auto versions = find_headers(headers, "MCP-Protocol-Version");
  return versions.empty() || versions[0] == "2025-03-26";
}

// One message's answer as the text to send, running its call here: a batch is answered as one.
std::optional<std::string> answered_here(ServiceContext& c, const std::string& session, McpOutcome& outcome) {
  if (auto* reply = std::get_if<McpReply>(&outcome)) return mcp_text(reply->message);
  if (auto* cancel = std::get_if<McpCancel>(&outcome)) {
    cancel_mcp_call(c.mcp_calls, session, cancel->request_id);
    return std::nullopt;
  }
  auto* call = std::get_if<McpCall>(&outcome);
  if (!call) return std::nullopt;
  if (call->at_hand)
    if (auto answer = call->at_hand()) return answer;
  auto cancelled = begin_mcp_call(c.mcp_calls, session, call->id);
  json message = call->run([](const json&) {}, [cancelled] { return cancelled->load(); });
  end_mcp_call(c.mcp_calls, session, call->id);
  return mcp_text(*cancelled ? cancelled_message(call->id) : message);
}

// A batch: its messages handled in order on a worker, their answers sent together as one array.
HttpAnswer batch_answer(ServiceContext& c, const std::string& session, const json& batch) {
  McpSession state{.stateless = true};
  auto outcomes = std::make_shared<std::vector<McpOutcome>>(handle_mcp_batch(state, c.mcp_tools, batch));
  bool waits = false, long_running = false;
  for (const McpOutcome& o : *outcomes)
    if (auto* call = std::get_if<McpCall>(&o)) waits = true, long_running = long_running || call->long_running;
  auto answer = [&c, session, outcomes] {
    std::vector<std::string> answers;
    for (McpOutcome& o : *outcomes)
      if (auto text = answered_here(c, session, o)) answers.push_back(std::move(*text));
    auto text = mcp_batch_text(answers);
    return text ? json_response(200, std::move(*text)) : make_answer(202, {}, "");
  };
  WorkerPool* pool = long_running ? c.bom_drivers : c.upstream;
  if (!waits || pool == nullptr) return answer();
  return deferred_answer([pool, answer](HttpRespond respond) { pool->post([answer, respond] { respond(answer()); }); });
}

HttpAnswer mcp_answer(ServiceContext& c, const HttpServerRequest& request) {
  if (request.method != "POST") {
    HttpAnswer answer = mcp_refusal(405, "Method Not Allowed: POST JSON-RPC messages to /mcp; it opens no event stream");
    answer.headers.push_back({"Allow", "POST, OPTIONS"});
    return answer;
  }
  if (!mcp_origin_allowed(request.headers)) return mcp_refusal(403, "Forbidden: the Origin is not this service");
  // The access token, when serve has one, was checked by the routes before this.
  for (std::string_view version : find_headers(request.headers, "MCP-Protocol-Version"))
    if (!mcp_version_supported(version))
      return mcp_refusal(400, "Bad Request: unsupported MCP-Protocol-Version '" + outside_text(std::string(version.substr(0, 64))) + "'");

  if (!c.mcp_tools.search) c.mcp_tools = service_mcp_tools(c);
  const auto sessions = find_headers(request.headers, "Mcp-Session-Id");
  const std::string session_id = sessions.size() == 1 ? std::string(sessions[0]) : "";
  auto read = read_mcp_message(request.body);
  if (auto* refused = std::get_if<McpReply>(&read)) return reply_answer(refused->message);
  const json& message = std::get<json>(read);
  if (message.is_array() && !message.empty() && batches_allowed(request.headers)) return batch_answer(c, session_id, message);

  McpSession session{.stateless = true};
  McpOutcome outcome = handle_mcp_json(session, c.mcp_tools, message);
  if (auto* reply = std::get_if<McpReply>(&outcome)) {
    HttpAnswer answer = reply_answer(reply->message);
    // No session is kept: the id only names whose calls a later notifications/cancelled may stop.
    if (reply->answers_initialize && answer.status == 200 && !reply->message.contains("error"))
      answer.headers.push_back({"Mcp-Session-Id", issue_mcp_session(c.mcp_calls)});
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

}  // namespace

HttpAnswer mcp_endpoint(ServiceContext& c, const HttpServerRequest& request) {
  if (request.method == "OPTIONS") return mcp_preflight(request);
  HttpAnswer answer = mcp_answer(c, request);
  mcp_cors_headers(request.headers, answer.headers);
  return answer;
}
