#include "net/http_client.h"

Result<HttpResponse> http_send(const HttpRequest&) { return std::unexpected("not implemented yet"); }
