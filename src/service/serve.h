#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "digikey/locale.h"

struct ServeArgs {
  uint16_t port = 8777;
  bool demo = false;              // answer from the built-in catalogue instead of DigiKey
  std::string cache = "memory:";  // where answers are kept: "memory:", "sqlite:PATH" or a redis:// URL
  std::optional<std::string> token_file;  // --token-file: its first line is the access token
  LocaleChoice locale;  // --site, --language, --currency: over DIGIKEY_LOCALE_*
};

/// Runs the backend service on 0.0.0.0:{port} until the server stops; with `demo`, answers
/// come from the built-in catalogue and the credentials are not read. With an access token
/// (--token-file or ORVANE_SERVE_TOKEN) clients must send it.
Result<Ok> run_serve(const ServeArgs& args);
