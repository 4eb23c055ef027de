#pragma once
// Errors are values: a function that can fail returns Result<T>, its error a
// short message that callers pass up unchanged or behind a "context: " prefix.
#include <expected>
#include <string>
#if !defined(__cpp_lib_expected)
#include "base/expected_compat.h"
#endif

template <class T>
using Result = std::expected<T, std::string>;

/// The value of a Result that carries nothing.
struct Ok {};
