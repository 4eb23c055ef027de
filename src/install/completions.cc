/*
 * Builds the model once and dispatches on the exact shell name; any other name, including an empty
 * one, yields an error naming it.
 */
#include "install/completions.h"

Result<std::string> completion_script(const CommandTreeView& tree, std::string_view shell) {
  auto model = completion_model(tree);
  if (shell == "bash") return bash_script(model);
  if (shell == "elvish") return elvish_script(model);
  if (shell == "fish") return fish_script(model);
  if (shell == "powershell") return powershell_script(model);
  if (shell == "zsh") return zsh_script(model);
  return std::unexpected("no completion script for shell '" + std::string(shell) + "'");
}
