#pragma once
#include <cstdint>

#include "result.h"

/// Runs the backend service on 0.0.0.0:{port} until the server stops; with `demo`, answers
/// come from the built-in catalogue and the credentials are not read.
Result<Ok> run_serve(uint16_t port, bool demo);
