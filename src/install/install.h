#pragma once
#include "base/result.h"

/// Writes the skill documents and the bash completions below $HOME and hooks them into .bashrc.
Result<Ok> run_install();
