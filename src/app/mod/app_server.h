#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

struct AppArgs {
  uint16_t port = 8891;
  std::optional<std::string> api;
  std::string tab_name = "DigiKey Search";
  bool no_tab = false;
  bool dev = false;
};

/// Runs the local app server until shutdown.
Result<Ok> run_app(const AppArgs& args);
