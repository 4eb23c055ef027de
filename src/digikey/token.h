#pragma once
// The OAuth2 bearer token every product request carries, kept in the client's slot.
#include <string>

#include "digikey/client.h"

/// The client's token while 80 % of its lifetime has not passed, else a new one from DigiKey's
/// token endpoint (client-credentials grant).
DigikeyResult<std::string> get_access_token(DigikeyClient& client);
