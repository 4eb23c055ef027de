#pragma once
#include "base/result.h"
#include "install/completion_model.h"

/// Writes the skill documents and the bash completions of the command tree below $HOME and
/// hooks them into .bashrc.
Result<Ok> run_install(const CommandTreeView& tree);
