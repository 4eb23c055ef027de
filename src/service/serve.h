#pragma once
#include <cstdint>

#include "base/result.h"

/// Runs the backend service on 0.0.0.0:{port} until the server stops.
Result<Ok> run_serve(uint16_t port);
