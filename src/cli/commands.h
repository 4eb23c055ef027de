#pragma once
// The one-shot commands for shells, scripts and agents.
#include "main/args.h"
#include "base/result.h"

Result<Ok> run_search(const SearchArgs& args);
Result<Ok> run_part(const PartArgs& args);
Result<Ok> run_health(const HealthArgs& args);
