#include "cli/commands.h"

Result<Ok> run_search(const SearchArgs&) { return std::unexpected("not implemented yet"); }
Result<Ok> run_part(const PartArgs&) { return std::unexpected("not implemented yet"); }
Result<Ok> run_health(const HealthArgs&) { return std::unexpected("not implemented yet"); }
