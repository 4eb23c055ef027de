#include "service/serve.h"

Result<Ok> run_serve(uint16_t) { return std::unexpected("not implemented yet"); }
