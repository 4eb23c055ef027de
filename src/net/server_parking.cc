#include "net/server_parking.h"

#include <functional>

#include "net/server_response.h"
#include "net/server_stream.h"
#include "net/tcp_counters.h"

namespace httpd {
namespace {

// Shared by every copy of one respond function. The connection stays suspended, and so
// its context alive, until this resumes it; a respond function dropped unanswered still
// resumes it with a 500, so no client waits forever on a lost job.
struct Parking {
  HttpServerState* state;
  MHD_Connection* connection;
  std::shared_ptr<Parked> parked;
  std::shared_ptr<const Doorbell> doorbell;  // rung after the loop may already have served the answer

  Parking(HttpServerState* s, MHD_Connection* c, std::shared_ptr<Parked> p)
      : state(s), connection(c), parked(std::move(p)), doorbell(s->doorbell) {}
  Parking(const Parking&) = delete;

  void answer(HttpAnswer answer) {
    {
      std::lock_guard hold(parked->lock);
      if (parked->answer) return;
      parked->answer = std::move(answer);
    }
    mhd().resume_connection(connection);
    // The library only notices a resume when it next runs; make sure it does.
    doorbell->ring();
  }
  ~Parking() {
    bool answered;
    {
      std::lock_guard hold(parked->lock);
      answered = parked->answer.has_value();
    }
    if (!answered) {
      try {
        answer(state->limits.refusal(500, "internal error", ""));
      } catch (...) {
        answer(HttpAnswer{500});
      }
    }
  }
};

// Suspends the connection and lets the answer's `later` finish it from wherever it likes.
MHD_Result park(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx,
                std::function<void(HttpRespond)> later, std::shared_ptr<std::atomic<bool>> client_gone) {
  ctx.parked = std::make_shared<Parked>();
  ctx.client_gone = std::move(client_gone);
  // Waiting on our own work, not on the client: no deadline of ours applies.
  ctx.stage = Stage::answering;
  mhd().suspend_connection(connection);
  ++state.parked;
  auto parking = std::make_shared<Parking>(&state, connection, ctx.parked);
  try {
    later([parking](HttpAnswer answer) { parking->answer(std::move(answer)); });
  } catch (...) {
    // Dropping the last respond function answers 500.
  }
  return MHD_YES;
}

}  // namespace

MHD_Result deliver(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer) {
  if (answer.later) return park(state, connection, ctx, std::move(answer.later), std::move(answer.client_gone));
  if (answer.stream) return start_stream(state, connection, ctx, std::move(answer));
  return send_answer(state, connection, ctx, std::move(answer));
}

MHD_Result resume_call(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx) {
  std::optional<HttpAnswer> answer;
  {
    std::lock_guard hold(ctx.parked->lock);
    answer = std::move(ctx.parked->answer);
  }
  --state.parked;
  ctx.parked.reset();
  ctx.client_gone.reset();
  if (!answer) return MHD_NO;
  return deliver(state, connection, ctx, std::move(*answer));
}

void mark_parked_clients_gone(HttpServerState& state) {
  for (auto& [connection, watch] : state.connections) {
    RequestContext* ctx = watch.request;
    if (ctx == nullptr || !ctx->parked || !ctx->client_gone || *ctx->client_gone || watch.fd < 0) continue;
    if (peer_closed(watch.fd)) *ctx->client_gone = true;
  }
}

}  // namespace httpd
