#pragma once
#include "main/args.h"
#include "base/result.h"

/// Runs the local app server until shutdown.
Result<Ok> run_app(const AppArgs& args);
