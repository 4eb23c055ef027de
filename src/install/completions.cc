#include "install/completions.h"

Result<std::string> completion_script(const CommandTree&, std::string_view) {
  return std::unexpected("not implemented yet");
}
