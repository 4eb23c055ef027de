#pragma once
// Keeps the client secret out of every message the client hands back.
#include <string>
#include <string_view>

/// Replaces each occurrence of the secret, as is, in its form-, percent- (hex digits in
/// either case) or JSON-escaped spelling, or Base64-encoded, with "***".
std::string redact_secret(std::string text, std::string_view secret);

/// Outside text (an error body, a transport error) as a message may carry it: the secret
/// masked first, so a cut cannot leave part of it, then bounded and made inert (outside_text).
std::string redacted_outside_text(std::string text, std::string_view secret);
