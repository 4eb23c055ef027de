#include "digikey/client.h"

#include "base/env_text.h"

bool has_credentials(const DigikeyCredentials& credentials) {
  return !credentials.client_id.empty() && !credentials.client_secret.empty();
}

DigikeyClient digikey_client_from_env() {
  return DigikeyClient{
      .credentials = {env_text("DIGIKEY_CLIENT_ID").value_or(""), env_text("DIGIKEY_CLIENT_SECRET").value_or("")},
      .origin = api_origin_from_env(),
  };
}
