#pragma once
// Keeps the client secret out of every message the client hands back.
#include <string>
#include <string_view>

/// Replaces each occurrence of the secret, as is or in its form-, percent- or
/// JSON-escaped spelling, with "***".
std::string redact_secret(std::string text, std::string_view secret);
