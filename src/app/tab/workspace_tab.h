#pragma once
// Shows the app's page as a tab of the workspace application, through orvane-cli.
#include <cstdint>
#include <string>

/// The URL the tab opens for the app listening on {port}.
std::string tab_url(uint16_t port);
