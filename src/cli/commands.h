#pragma once
// The one-shot commands for shells, scripts and agents.
#include <nlohmann/json.hpp>

#include "digikey/component.h"
#include "main/args.h"
#include "result.h"

/// A backend's answer to search or part: its string `error` member is the failure
/// (made inert, as every outside text), otherwise it must read as a SearchResult.
Result<SearchResult> read_backend_answer(const nlohmann::json& answer);

Result<Ok> run_search(const SearchArgs& args);
Result<Ok> run_part(const PartArgs& args);
Result<Ok> run_health(const HealthArgs& args);
