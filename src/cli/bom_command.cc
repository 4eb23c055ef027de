/*
 * Runs the bom command. It reads the BOM text and builds a request, then prices it through a
 * backend's streamed answer or directly against DigiKey. It prints the priced BOM in the chosen
 * format, then warns about lines worth a look and prints a verdict. price_through_backend feeds
 * each streamed line into a PricedBomStream, while price_directly hands price_bom a lookup and the
 * direct Resolving. A ProgressBar, shared by lookup callbacks and the main thread, redraws on
 * standard error. failing_lines and bom_verdict read the finished lines and totals to choose the
 * exit status and the summary.
 */
#include "cli/bom_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include <algorithm>

#include "base/console.h"
#include "base/outside_text.h"
#include "bom/bom_lookup.h"
#include "bom/price_bom.h"
#include "bom/priced_bom_json.h"
#include "bom/priced_bom_text.h"
#include "bom/priced_bom_stream.h"
#include "cli/command_locale.h"
#include "client/backend.h"
#include "digikey/requests.h"

namespace {

// Printed just before pricing falls back to direct calls, when neither --api nor the default
// backend answered.
const std::string DIRECT_NOTICE = "No backend at " + std::string(DEFAULT_BACKEND) +
                                  " and no --api / DIGIKEY_API set; calling DigiKey API directly.";

// The whole file, or standard input, refused past MAX_BOM_BYTES without reading the rest.
Result<std::string> read_bom_text(const std::string& file, const std::string& shown) {
  std::string text;
  char buf[65536];
  // "-" reads standard input, which is never closed here; O_CLOEXEC keeps an opened file out of
  // child processes.
  int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + shown + ": " + std::strerror(errno));
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried instead of failing the command.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      if (fd != STDIN_FILENO) ::close(fd);
      return std::unexpected("read " + shown + ": " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The size is checked after each chunk, so at most one 64 KiB buffer past the limit is read
    // before the refusal.
    if (text.size() > MAX_BOM_BYTES) {
      if (fd != STDIN_FILENO) ::close(fd);
      return std::unexpected(shown + ": larger than 2 MiB");
    }
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return text;
}

// "looked up 23 of 60" and a bar, redrawn in place on a terminal's standard error.
struct ProgressBar {
  std::mutex lock;
  bool shown = false;

  void show(std::size_t done, std::size_t total) {
    std::lock_guard guard(lock);
    constexpr std::size_t WIDTH = 30;
    // Done is capped at total, and a zero total draws a full bar. For example, 23 of 60 fills
    // 23*30/60 = 11 of the 30 cells.
    const std::size_t filled = total ? std::min(done, total) * WIDTH / total : WIDTH;
    // The leading carriage return draws over the previous bar on the same line.
    std::string bar = "\r[" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] looked up " +
                      std::to_string(done) + " of " + std::to_string(total);
    write_stream(STDERR_FILENO, bar);
    shown = true;
  }
  void clear() {
    std::lock_guard guard(lock);
    // The whole line is erased only if a bar was drawn, so later output starts on a clean line.
    if (shown) write_stream(STDERR_FILENO, "\r\x1b[2K");
    shown = false;
  }
};

}  // namespace

Result<PricedBom> price_through_backend(const Backend& backend, const nlohmann::json& body,
                                        const LookUpProgress& on_looked_up, const std::function<bool()>& cancelled) {
  PricedBomStream stream;
  // Progress is reported only when a line moved the settled count. Returning false ends the
  // exchange, on cancellation or once stream_goes_on says the stream is over.
  auto refusal = post_action_lines(backend, body, [&](std::string_view text) {
    if (cancelled && cancelled()) return false;
    const uint64_t settled = stream.looked_up;
    read_streamed_line(stream, text);
    if (on_looked_up && stream.looked_up != settled) on_looked_up(stream.looked_up, stream.to_look_up);
    return stream_goes_on(stream);
  });
  // The outer error is a failed exchange. A value inside means the backend answered with one whole
  // JSON document instead of streamed lines.
  if (!refusal) return std::unexpected(refusal.error());
  if (*refusal) {
    // An error answer is checked before the body is read as a priced BOM, so a refusal is reported
    // as itself.
    if (auto error = answer_error(**refusal)) return std::unexpected(*error);
    // A backend (or a proxy) that answers the whole document at once.
    auto whole = priced_bom_from_json(**refusal);
    if (!whole) return std::unexpected("response parse: " + outside_text(whole.error()));
    return whole;
  }
  // Cancellation without a stream fault is reported as "cancelled"; otherwise streamed_bom puts
  // together whatever the stream holds.
  if (stream.fault.empty() && cancelled && cancelled()) return std::unexpected("cancelled");
  return streamed_bom(std::move(stream));
}

Resolving direct_resolving(DigikeyClient& client, unsigned suggest, bool take_direct, const DigikeyLocale& locale) {
  return Resolving{
      .suggest = suggest,
      .take_direct = take_direct,
      .substitutes = [&client, locale](const std::string& part) {
        return candidate_lookup(product_substitutions(client, part, locale));
      },
      .close_matches = [&client, locale](const std::string& mpn) {
        return close_match_candidates(keyword_search(client, mpn, CLOSE_MATCH_RESULTS, true, locale));
      }};
}

PricedBom price_directly(DigikeyClient& client, const BomSheet& sheet, const BomRequest& request,
                         const DigikeyLocale& locale, const LookUpProgress& on_looked_up,
                         const std::function<bool()>& cancelled) {
  LineLookupFn lookup = [&client, &locale](const std::string& part) {
    return line_lookup(part_offer_lookup(client, part, locale));
  };
  BomOrder order = request.order;
  // The order takes its currency from the locale the lookups use, so prices and totals share one
  // currency.
  order.currency = locale.currency;
  return price_bom(sheet, order, lookup, request.jobs, {}, cancelled, on_looked_up,
                   direct_resolving(client, request.suggest, request.take_direct, locale));
}

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The lines worth a look, one WARN line each.
void warn_lines(const PricedBom& bom) {
  for (const PricedLine& line : bom.lines) {
    std::string what;
    if (line.status == LineStatus::not_priced) what = "not priced: " + line.reason;
    for (const std::string& warning : line.warnings) {
      // A not-priced line starts with its reason, and the warnings are joined with "; " after it.
      if (warning.starts_with("ordering ")) continue;  // a saving, not a problem
      if (line.status == LineStatus::not_priced && warning == line.reason) continue;  // said once, above
      what += (what.empty() ? "" : "; ") + warning;
    }
    if (what.empty()) continue;
    // A line without a part number is named by its references.
    std::string who = line.part.empty() ? line.source.references : line.part;
    warn_line("line " + std::to_string(line.source.line) + " (" + who + "): " + what);
  }
}

}  // namespace

const std::vector<std::string>& fail_on_choices() {
  // These are the only names failing_lines checks; any other name matches nothing.
  static const std::vector<std::string> choices = {"not-found", "no-part-number", "short", "lifecycle", "stale",
                                                    "skipped"};
  return choices;
}

std::size_t failing_lines(const PricedBom& bom, const std::vector<std::string>& fail_on) {
  auto wants = [&fail_on](const char* name) { return std::find(fail_on.begin(), fail_on.end(), name) != fail_on.end(); };
  std::size_t n = 0;
  for (const PricedLine& line : bom.lines) {
    // A line adds at most 1 even when it matches several chosen values, such as a line that is
    // both short and stale.
    if ((wants("not-found") && line.status == LineStatus::not_found) ||
        (wants("no-part-number") && line.status == LineStatus::no_part_number) ||
        (wants("short") && line.short_of_stock) || (wants("lifecycle") && line.lifecycle_warning) ||
        (wants("stale") && line.stale))
      ++n;
  }
  // Unreadable skipped rows add to the count on top of the failing lines.
  if (wants("skipped")) n += unreadable_rows(bom.skipped);
  return n;
}

std::string bom_verdict(const PricedBom& bom) {
  const BomTotals& t = bom.totals;
  std::string text;
  // Every line counts as priced that got an answer (found or not); only lines DigiKey was not asked about are not.
  text += t.not_priced == 0 ? plural(t.lines, "line", "lines")
                            : std::to_string(t.lines - t.not_priced) + " of " + plural(t.lines, "line", "lines");
  text += " priced for " + plural(bom.order.boards, "board", "boards") + ": " + format_micros(t.total, bom.currency) + " (" +
          format_micros(t.per_board, bom.currency) + " a board)";
  std::vector<std::string> notes;
  if (t.not_found) notes.push_back(std::to_string(t.not_found) + " not found");
  if (t.no_part_number) notes.push_back(std::to_string(t.no_part_number) + " without part number");
  if (t.short_of_stock) notes.push_back(std::to_string(t.short_of_stock) + " short of stock");
  if (t.lifecycle) notes.push_back(std::to_string(t.lifecycle) + " not active");
  if (t.marketplace) notes.push_back(std::to_string(t.marketplace) + " from a marketplace seller");
  if (t.stale) notes.push_back(std::to_string(t.stale) + " at stale prices");
  // Only the first not-priced line's reason is quoted, whatever the others say.
  if (t.not_priced) {
    std::string reason;
    for (const PricedLine& line : bom.lines)
      if (line.status == LineStatus::not_priced) {
        reason = line.reason;
        break;
      }
    notes.push_back(std::to_string(t.not_priced) + " not priced (" + reason + ")");
  }
  // The first note follows a semicolon and the rest follow commas: "; 2 not found, 1 short of
  // stock".
  for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? "; " : ", ") + notes[i];
  if (const std::size_t unread = unreadable_rows(bom.skipped))
    text += "; " + plural(unread, "row", "rows") + " skipped: see skipped";
  std::size_t alternates = 0, substituted = 0;
  for (const PricedLine& line : bom.lines) {
    alternates += line.alternate_used.has_value();
    substituted += line.substituted.has_value();
  }
  if (alternates) text += "; " + plural(alternates, "line", "lines") + " on an approved alternate";
  if (substituted) text += "; " + plural(substituted, "line", "lines") + " substituted";
  // The total with suggestions is shown only when it exists and at least one line was resolved.
  if (t.total_with_suggestions && t.lines_resolved)
    text += "; " + plural(t.lines_resolved, "line", "lines") + " with suggestions (" +
            format_micros(*t.total_with_suggestions, bom.currency) + " with the first of each)";
  for (const std::string& note : bom.notes) text += "; " + note;
  return text;
}

Result<int> run_bom(const BomArgs& args) {
  const std::string shown = args.file == "-" ? "<stdin>" : args.file;
  auto text = read_bom_text(args.file, shown);
  if (!text) return std::unexpected(text.error());

  // take_direct holds only for the exact text "direct"; any other --take value leaves it false.
  BomRequest request{.csv = std::move(*text),
                     .name = shown,
                     .order = {args.boards, args.spares},
                     .jobs = args.jobs,
                     .strict = args.strict,
                     .suggest = args.suggest,
                     .take_direct = args.take == "direct"};
  for (const std::string& column : args.columns) {
    auto option = parse_column_option(column);
    // A malformed --column value fails the command before any lookup is made.
    if (!option) return std::unexpected(option.error());
    request.columns.emplace(option->first, option->second);
  }
  // Read here first, so that a file that does not read says so with its own name and line, whoever prices it.
  auto sheet = bom_request_sheet(request);
  if (!sheet) return std::unexpected(sheet.error());

  ProgressBar bar;
  LookUpProgress on_looked_up;
  // The bar is drawn only when standard error is a terminal, so redirected output gets no carriage
  // returns.
  if (stderr_is_tty()) on_looked_up = [&bar](uint64_t done, uint64_t total) { bar.show(done, total); };
  auto locale = command_locale(args.locale);
  if (!locale) return std::unexpected(locale.error());
  const auto token = api_token_setting();
  Result<PricedBom> bom = [&]() -> Result<PricedBom> {
    // A reachable backend gets the request as JSON plus the locale. Otherwise direct pricing uses
    // the sheet already read here.
    if (auto base = resolve_backend(args.api, http_send, {}, token)) {
      nlohmann::json body = bom_request_json(request);
      add_locale(body, *locale);
      return price_through_backend(Backend{.base = *base, .token = token}, body, on_looked_up);
    }
    warn_line(DIRECT_NOTICE);
    DigikeyClient client = digikey_client_from_env();
    return price_directly(client, *sheet, request, *chosen_locale({}, *locale), on_looked_up);
  }();
  // The bar is cleared before any error or output is written, so neither lands on a half-drawn
  // bar.
  bar.clear();
  if (!bom) return std::unexpected(bom.error());

  const BomTotals& totals = bom->totals;
  // When every line is left unpriced, the command fails with the first line's reason instead of
  // printing prices.
  if (totals.lines > 0 && totals.not_priced == totals.lines) {
    return std::unexpected("no line priced: " + bom->lines.front().reason);
  }
  if (args.format == "csv")
    write_stream(STDOUT_FILENO, priced_bom_csv(*bom));
  else if (args.format == "table")
    write_stream(STDOUT_FILENO, priced_bom_table(*bom));
  else
    print_json(priced_bom_json(*bom));
  // The verdict only once the data is out: a failed write is the command's failure, not an OK.
  if (auto failure = write_failure()) return std::unexpected(*failure);

  warn_lines(*bom);
  verdict_line(bom_verdict(*bom));
  // Errors have already returned above; here the status is 3 when any line matches --fail-on, else
  // 0.
  return failing_lines(*bom, args.fail_on) > 0 ? BOM_FAIL_ON_STATUS : 0;
}
