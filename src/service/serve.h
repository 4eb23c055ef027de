#pragma once
#include <cstdint>

#include "base/result.h"

struct ServeArgs {
  uint16_t port = 8777;
};

/// Runs the backend service on 0.0.0.0:{port} until the server stops.
Result<Ok> run_serve(const ServeArgs& args);
