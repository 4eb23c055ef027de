#include "app/tab/workspace_tab.h"

std::string tab_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
