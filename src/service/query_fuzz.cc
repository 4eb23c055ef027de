// Request targets as any client may send them: the routing path, the query pairs and
// their percent-decoding, the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "service/query.h"
#include "service/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);

  std::string path = route_path(target);
  if (path.empty() || path.size() > std::max<size_t>(target.size(), 1) || (path != "/" && path.back() == '/')) {
    std::fprintf(stderr, "bad route path\n");
    std::abort();
  }
  for (const auto& [key, value] : parse_query(target)) {
    if (!valid_utf8(key) || !valid_utf8(value)) {
      std::fprintf(stderr, "decoded query text is not UTF-8\n");
      std::abort();
    }
    (void)parse_limit(value);
  }
  (void)parse_limit(target);
  return 0;
}
