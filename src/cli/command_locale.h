#pragma once
// The locale a one-shot command asks for: its flags over DIGIKEY_LOCALE_*, checked before anything is asked.
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "digikey/locale.h"

/// The values the flags or the environment name, each checked and spelled as DigiKey spells it; the
/// ones neither names stay unset, for the backend's own setting to fill.
Result<LocaleChoice> command_locale(const LocaleChoice& flags);

/// Adds the named values to a backend action as its members `site`, `language` and `currency`; an action
/// that names none is left as it was.
void add_locale(nlohmann::json& action, const LocaleChoice& choice);
