#pragma once
// Shows the app's page as a tab of the workspace application, through orvane-cli.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tab/process.h"
#include "base/result.h"

inline constexpr std::string_view TAB_PANEL_TYPE = "orvane/a1b2c3d4-0031-4000-a000-000000000031";

/// A leaf panel of the workspace layout; one holding a marked tab is passed over when possible.
struct LeafPanel {
  std::string id;
  bool has_marked_tab = false;
  bool operator==(const LeafPanel&) const = default;
};

/// The URL the tab opens for the app listening on {port}.
std::string tab_url(uint16_t port);

/// The leaf panels of a layout, depth first, object members in name order.
std::vector<LeafPanel> collect_leaf_panels(const nlohmann::json& layout);

/// The panel the tab goes to.
Result<std::string> choose_panel(const nlohmann::json& layout);

/// "data:image/svg+xml;base64,..." of the icon document.
std::string icon_data_uri(std::string_view icon);

/// Adds the tab to a panel of the current workspace.
Result<Ok> open_tab(const std::string& name, const std::string& url, std::string_view icon,
                    const ProcessRunner& run = run_process);

/// Removes the tab with this display name.
Result<Ok> remove_tab(const std::string& name, const ProcessRunner& run = run_process);
