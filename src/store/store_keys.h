#pragma once
// Names under which shared stores keep things, the same in every instance and every build.
#include <optional>
#include <string>
#include <string_view>

#include "digikey/locale.h"

/// 16 hex digits (FNV-1a), stable across builds and machines: names a key without showing what it names.
std::string key_hash(std::string_view text);

/// The start of a key for answers of one kind ("s", "p", "o"): "s:" in DigiKey's default locale, as keys
/// have always been, so that stored answers outlive an upgrade; "s@DE/de/EUR:" in any other, so that an
/// answer in one locale never answers a request in another, whatever the rest of the key holds.
std::string key_prefix(std::string_view kind, const DigikeyLocale& locale);

/// Whose answers a store keeps: the demo's invented ones (no origin), or DigiKey's at one API origin, since
/// production and the sandbox answer the same question differently and instances of both may share a store.
std::string answer_kind(const std::optional<std::string>& api_origin);
