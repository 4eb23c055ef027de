#pragma once
#include <string>
#include <string_view>

#include "main/command_tree.h"
#include "base/result.h"

/// The completion script for {shell} (bash, elvish, fish, powershell or zsh), generated from the tree.
Result<std::string> completion_script(const CommandTree& tree, std::string_view shell);
