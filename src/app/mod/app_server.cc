#include "app/mod/app_server.h"

Result<Ok> run_app(const AppArgs&) { return std::unexpected("not implemented yet"); }
