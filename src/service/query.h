#pragma once
// Query strings of GET requests.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

/// Decodes one key or value: '+' is a space, "%hh" a byte, any other '%' stays;
/// the bytes are then read as UTF-8 with U+FFFD for ill-formed sequences.
std::string percent_decode(std::string_view text);

/// The pairs after the first '?' of a request target; pieces without '=' are
/// skipped and the last of repeated keys wins.
std::map<std::string, std::string> parse_query(std::string_view target);

/// A query limit by the program's one decimal rule (optional '+', digits only, up to 4294967295); else 10.
uint32_t parse_limit(std::string_view text);
