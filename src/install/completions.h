#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "install/completion_model.h"

/// The completion script for {shell} (bash, elvish, fish, powershell or zsh), generated from the tree.
Result<std::string> completion_script(const CommandTreeView& tree, std::string_view shell);
