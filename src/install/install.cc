#include "install/install.h"

Result<Ok> run_install() { return std::unexpected("not implemented yet"); }
