#pragma once
// Lines that need attention (short of stock, not Active, sold only by a marketplace seller, not found),
// resolved where they can be: with the team's approved alternates first, then with DigiKey's substitutes
// offered as suggestions, each priced at the line's need by the same rule as the line.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bom/pricing.h"
#include "digikey/substitute.h"

/// What asking for candidates gave: the candidates, or why there are none.
struct CandidateLookup {
  std::vector<Substitute> candidates;
  std::string error;          // the ask failed: the text the faces print
  bool rate_limited = false;  // ... because DigiKey limits the rate: ask no more
};

/// Candidates for one part number; called from several threads at once.
using CandidateLookupFn = std::function<CandidateLookup(const std::string& part)>;

/// Suggestions per line by default, and at most.
inline constexpr unsigned DEFAULT_SUGGESTIONS = 3;
inline constexpr unsigned MAX_SUGGESTIONS = 10;

/// How lines needing attention are resolved beyond their alternates, which are always tried.
struct Resolving {
  unsigned suggest = 0;      // candidates offered per line; 0 asks DigiKey for none
  bool take_direct = false;  // a line needing one takes DigiKey's "Direct" substitute
  CandidateLookupFn substitutes;    // DigiKey's substitutions of a product
  CandidateLookupFn close_matches;  // a keyword search on a part number DigiKey does not know
};

/// DigiKey as the resolving steps ask it. Each call gives nothing once asking has stopped (a cancel, a
/// rate limit), and then `stopped` says why.
struct Asker {
  std::function<std::optional<LineLookup>(const std::string& part)> lookup;
  std::function<std::optional<CandidateLookup>(const std::string& part, bool close_match)> candidates;
  std::function<std::string()> stopped;
};

/// Why a line needs attention, said of its primary part: "primary short of stock"; empty when it does not.
std::string attention_reason(const PricedLine& line);

/// A line that is not plainly priced takes its first approved alternate that is, looked up in file order
/// until one is; otherwise it stays as it is.
void use_alternate(PricedLine& line, const BomOrder& order, const Asker& ask);

/// Up to `suggest` candidates for a line that still needs attention, from DigiKey's substitutions of the
/// product `primary` found, or from a keyword search on the line's MPN when it found none. The first
/// `suggest` candidates in rank order (those stock cannot cover left out unasked) are looked up at once;
/// those Active and covered by stock are offered, "Direct" first, then DigiKey's other kinds in its order,
/// then close matches, each kind by extended price.
/// With `even_if_priced`, a plainly priced line gets candidates too.
void suggest(PricedLine& line, const LineLookup& primary, const BomOrder& order, unsigned suggest, const Asker& ask,
             bool even_if_priced = false);

/// A line needing attention with a "Direct" suggestion takes it, keeping what it had in `substituted`.
void take_direct(PricedLine& line);

/// The line takes its suggestion `index` (a person chose it), keeping what it had in `substituted`; a line
/// that took one already, or an index it has not, stays as it is.
void take_suggestion(PricedLine& line, std::size_t index);

/// "LM358", "lm-358 " and "LM 358" alike: letters lower-cased, blanks and dashes left out.
std::string part_stem(std::string_view part);
