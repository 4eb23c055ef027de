/*
 * Converts priced BOMs to nlohmann JSON and reads them back. Writers pass each text through utf8
 * so bytes from a BOM cannot break the document, print amounts in the BOM's or the line's
 * currency, and write null price members for lines that are not priced. Readers go through
 * Members, which records the first failure instead of stopping, so each reader fills a whole
 * struct and then checks the error once. priced_bom_from_json reads the tail first (boards,
 * currency, skipped, totals), then each line, and refuses a priced line whose currency differs
 * from the BOM's. add_resolution writes the resolution members and read_resolution reads them
 * after the line's main members.
 */
#include "base/json_members.h"
#include "base/outside_text.h"
#include "base/money.h"
#include "base/utf8.h"
#include "digikey/locale.h"
#include "bom/priced_bom_json.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"

using json = nlohmann::json;

namespace {

// Texts from a BOM file may hold anything; a JSON document may not.
std::string utf8(const std::string& text) { return valid_utf8(text) ? text : replace_invalid_utf8(text); }

json skipped_json(const SkippedRow& row) {
  return {{"line", row.line}, {"reason", utf8(row.reason)}, {"unreadable", row.unreadable}};
}

// The "short" key holds short_of_stock. total_with_suggestions and lines_resolved are written only
// together, matching totals_from_json, which reads lines_resolved only when total_with_suggestions
// is present.
json totals_json(const BomTotals& t, const std::string& currency) {
  json out = {{"lines", t.lines},
          {"priced", t.priced},
          {"not_found", t.not_found},
          {"no_part_number", t.no_part_number},
          {"not_priced", t.not_priced},
          {"short", t.short_of_stock},
          {"lifecycle", t.lifecycle},
          {"marketplace", t.marketplace},
          {"stale", t.stale},
          {"total", format_micros(t.total, currency)},
          {"per_board", format_micros(t.per_board, currency)},
          {"longest_lead_time", utf8(t.longest_lead_time)}};
  if (t.total_with_suggestions) {
    out["total_with_suggestions"] = format_micros(*t.total_with_suggestions, currency);
    out["lines_resolved"] = t.lines_resolved;
  }
  return out;
}

// Reads the members of one object, keeping the first failure.
struct Members {
  // Held by reference, so a Members must not outlive the json it reads.
  const json& object;
  // Stays empty while every read succeeds; otherwise it holds the first failure, such as "\"line\"
  // is missing or not a whole number".
  std::string error;

  void fail(const char* name, const char* what) {
    // Later failures are dropped so the message names the first bad member.
    if (error.empty()) error = std::string("\"") + name + "\" " + what;
  }
  const json* find(const char* name) { return find_member(object, name); }
  uint64_t count(const char* name) {
    const json* m = find(name);
    auto n = m ? non_negative_integer(*m) : std::nullopt;
    if (!n) fail(name, "is missing or not a whole number");
    // Returns 0 on failure so the caller can go on filling its struct. Callers must check error
    // before trusting any value.
    return n.value_or(0);
  }
  std::optional<uint64_t> count_or_null(const char* name) {
    const json* m = find(name);
    // An absent or null member gives nullopt without error; only a present non-integer fails.
    if (!m || m->is_null()) return std::nullopt;
    auto n = non_negative_integer(*m);
    if (!n) fail(name, "is not a whole number");
    return n;
  }
  // A backend's texts are outside text: made inert here, before any writer or terminal sees them.
  std::string text(const char* name) {
    const json* m = find(name);
    if (m && m->is_string()) return inert_text(m->get_ref<const std::string&>());
    fail(name, "is missing or not a string");
    return "";
  }
  // An amount in `currency`; with none given, in the one the first amount read names, kept there.
  Micros amount(const char* name, std::string& currency, int max_decimals = 4) {
    const json* m = find(name);
    const std::string* text = m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
    // With an empty currency, the first amount read fixes it from its own text, falling back to
    // "USD" when the text names none. Later amounts in the same reader must then parse in that
    // currency.
    if (text && currency.empty()) currency = currency_of_text(*text).value_or("USD");
    auto micros = text ? micros_from_text(*text, max_decimals, currency) : std::nullopt;
    if (!micros) {
      // The example is 1'234'500 micros, shown as 1.2345 in the currency, matching the "-$1.2345"
      // example used for differences.
      const std::string example = format_micros(1'234'500, currency.empty() ? "USD" : currency);
      fail(name, ("is missing or not an amount such as \"" + example + "\"").c_str());
    }
    return micros.value_or(0);
  }
  bool flag(const char* name) {  // absent: false
    const json* m = find(name);
    if (m && !m->is_boolean()) fail(name, "is not true or false");
    // An absent member gives false without error; a non-boolean gives false and an error.
    return m && m->is_boolean() && m->get<bool>();
  }
  void absent(const char* name, const char* why) {
    const json* m = find(name);
    // An absent or null member passes; any other value fails with `why`.
    if (m && !m->is_null()) fail(name, why);
  }
  // Whole numbers; absent (a backend before merging said nothing): just `only`.
  std::vector<uint64_t> counts(const char* name, uint64_t only) {
    const json* m = find(name);
    // Absence gives {only}. priced_line_from_json passes the line number, so a missing
    // source_lines reads back as [line], the form priced_line_json writes for an empty list.
    if (!m) return {only};
    std::vector<uint64_t> out;
    if (!m->is_array()) fail(name, "is not an array");
    // A non-array is reported and then walked as an empty array.
    for (const json& item : m->is_array() ? *m : json::array()) {
      auto n = non_negative_integer(item);
      if (!n) {
        fail(name, "holds an element that is not a whole number");
        // A bad element gives {only}, not the partial list.
        return {only};
      }
      out.push_back(*n);
    }
    return out;
  }
  // Texts; absent: none.
  std::vector<std::string> optional_texts(const char* name) {
    // Only absence gives an empty list; a present non-array goes to texts and fails.
    return find(name) ? texts(name) : std::vector<std::string>{};
  }
  std::vector<std::string> texts(const char* name) {
    std::vector<std::string> out;
    const json* m = find(name);
    // Here the member is required, so absence is a failure.
    if (!m || !m->is_array()) {
      fail(name, "is missing or not an array");
      return out;
    }
    for (const json& item : *m) {
      if (!item.is_string()) {
        fail(name, "holds an element that is not a string");
        return out;
      }
      out.push_back(inert_text(item.get_ref<const std::string&>()));
    }
    return out;
  }
};

// A difference in price: "-$0.1200" cheaper, "$0.1200" dearer ("-EUR 0.1200" in euros).
std::string signed_money(Micros amount, const std::string& currency) {
  // The magnitude is formatted and a minus sign prefixed; a positive difference gets no sign.
  return amount < 0 ? "-" + format_micros(-amount, currency) : format_micros(amount, currency);
}

std::optional<Micros> signed_money_from_text(const std::string& text, const std::string& currency) {
  // The inverse of signed_money: "-" is stripped, the rest is parsed with at most 4 decimals, then
  // negated. "-$0.1200" reads as -120'000 micros.
  if (text.starts_with("-")) {
    auto amount = micros_from_text(std::string_view(text).substr(1), 4, currency);
    return amount ? std::optional(-*amount) : std::nullopt;
  }
  return micros_from_text(text, 4, currency);
}

json suggestion_json(const Suggestion& s, const std::string& currency) {
  // Stock and difference are null when empty; amounts are printed in the currency passed in.
  return {{"kind", utf8(s.kind)},
          {"digikey_pn", utf8(s.digikey_pn)},
          {"mpn", utf8(s.mpn)},
          {"manufacturer", utf8(s.manufacturer)},
          {"packaging", utf8(s.packaging)},
          {"order_quantity", s.order_quantity},
          {"unit_price", format_unit_micros(s.unit, currency)},
          {"extended_price", format_micros(s.extended, currency)},
          {"stock", s.stock ? json(*s.stock) : json(nullptr)},
          {"lifecycle", utf8(s.lifecycle)},
          {"lead_time", utf8(s.lead_time)},
          {"difference", s.difference ? json(signed_money(*s.difference, currency)) : json(nullptr)}};
}

// What resolving the line did, as members of its JSON; a line it did not touch gains none.
void add_resolution(json& out, const PricedLine& line) {
  // Each member is added only when its data is set, so a line that resolution did not touch gains
  // no keys.
  if (!line.source.alternates.empty()) {
    json alternates = json::array();
    for (const std::string& a : line.source.alternates) alternates.push_back(utf8(a));
    out["alternates"] = std::move(alternates);
  }
  if (line.alternate_used)
    out["alternate_used"] = {{"part", utf8(line.alternate_used->part)}, {"reason", utf8(line.alternate_used->reason)}};
  if (line.suggestions) {
    json suggestions = json::array();
    // Suggestions are priced in the line's currency, not the BOM's. An empty but present list is
    // written as [], which read_resolution reads back as an empty list rather than none.
    for (const Suggestion& s : *line.suggestions) suggestions.push_back(suggestion_json(s, line.currency));
    out["suggestions"] = std::move(suggestions);
  }
  if (!line.suggestions_note.empty()) out["suggestions_note"] = utf8(line.suggestions_note);
  if (const auto& was = line.substituted)
    out["substituted"] = {{"part", utf8(was->part)}, {"digikey_pn", utf8(was->digikey_pn)}, {"mpn", utf8(was->mpn)},
                          {"manufacturer", utf8(was->manufacturer)}, {"kind", utf8(was->kind)}};
}

Result<Suggestion> suggestion_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("a suggestion is not an object");
  Members m{value};
  std::string currency;  // the one the unit price names; the others must be in it too
  Suggestion s{.kind = m.text("kind"),
               .digikey_pn = m.text("digikey_pn"),
               .mpn = m.text("mpn"),
               .manufacturer = m.text("manufacturer"),
               .packaging = m.text("packaging"),
               .order_quantity = m.count("order_quantity"),
               .unit = m.amount("unit_price", currency, 6),
               .extended = m.amount("extended_price", currency),
               .stock = m.count_or_null("stock"),
               .lifecycle = m.text("lifecycle"),
               .lead_time = m.text("lead_time")};
  // An absent or null difference stays empty; a non-string or unreadable value fails.
  if (const json* d = m.find("difference"); d && !d->is_null()) {
    // Parsed in the currency that unit_price fixed, so all of a suggestion's amounts share one
    // currency.
    s.difference = d->is_string() ? signed_money_from_text(d->get<std::string>(), currency) : std::nullopt;
    if (!s.difference) m.fail("difference", "is not an amount such as \"-$1.2345\"");
  }
  if (!m.error.empty()) return std::unexpected("suggestion: " + m.error);
  return s;
}

// Reads back what add_resolution wrote; a backend that wrote none of it leaves the line as it was.
std::string read_resolution(const json& value, PricedLine& line) {
  Members m{value};
  // Absence gives an empty list.
  line.source.alternates = m.optional_texts("alternates");
  // alternate_used is read only when it is an object; another kind of value is ignored without
  // error, as are a non-array suggestions and a non-object substituted.
  if (const json* used = m.find("alternate_used"); used && used->is_object()) {
    Members u{*used};
    line.alternate_used = AlternateUsed{.part = u.text("part"), .reason = u.text("reason")};
    // A nested error is returned with its member as prefix, before any later member is read.
    if (!u.error.empty()) return "alternate_used: " + u.error;
  }
  if (const json* list = m.find("suggestions"); list && list->is_array()) {
    line.suggestions.emplace();
    for (const json& item : *list) {
      auto s = suggestion_from_json(item);
      // The first bad suggestion ends the read; the caller then drops the whole line.
      if (!s) return s.error();
      line.suggestions->push_back(std::move(*s));
    }
  }
  // Optional, but when present it must be a string.
  if (m.find("suggestions_note")) line.suggestions_note = m.text("suggestions_note");
  if (const json* was = m.find("substituted"); was && was->is_object()) {
    Members w{*was};
    line.substituted = Substituted{.part = w.text("part"), .digikey_pn = w.text("digikey_pn"), .mpn = w.text("mpn"),
                                   .manufacturer = w.text("manufacturer"), .kind = w.text("kind")};
    if (!w.error.empty()) return "substituted: " + w.error;
  }
  // Empty on success; failures from optional_texts or suggestions_note land in m.error.
  return m.error;
}

// currency is taken by value. When it is empty, the total's text fixes it for per_board and
// total_with_suggestions only; bom.currency is not changed.
Result<BomTotals> totals_from_json(const json& value, std::string currency) {
  if (!value.is_object()) return std::unexpected("\"totals\" is missing or not an object");
  Members m{value};
  BomTotals t{.lines = m.count("lines"),
              .priced = m.count("priced"),
              .not_found = m.count("not_found"),
              .no_part_number = m.count("no_part_number"),
              .not_priced = m.count("not_priced"),
              .short_of_stock = m.count("short"),
              .lifecycle = m.count("lifecycle"),
              .marketplace = m.count("marketplace"),
              .stale = m.count("stale"),
              .total = m.amount("total", currency),
              .per_board = m.amount("per_board", currency),
              .longest_lead_time = m.text("longest_lead_time")};
  // When the key is present, both the amount and lines_resolved are required.
  if (m.find("total_with_suggestions")) {
    t.total_with_suggestions = m.amount("total_with_suggestions", currency);
    t.lines_resolved = m.count("lines_resolved");
  }
  if (!m.error.empty()) return std::unexpected("totals: " + m.error);
  return t;
}

}  // namespace

json priced_line_json(const PricedLine& line) {
  const bool priced = line.status == LineStatus::priced;
  // Members that only a priced line has are written as null otherwise; the reader accepts null or
  // absence for them.
  auto when_priced = [priced](json value) { return priced ? std::move(value) : json(nullptr); };
  json warnings = json::array();
  for (const std::string& w : line.warnings) warnings.push_back(utf8(w));
  json source_lines = line.source.source_lines.empty() ? json::array({line.source.line}) : json(line.source.source_lines);
  json out = {{"line", line.source.line},
              {"source_lines", std::move(source_lines)},
              {"references", utf8(line.source.references)},
              {"quantity", line.source.quantity},
              {"need", line.need},
              {"part", utf8(line.part)},
              {"mpn", utf8(line.mpn)},
              {"manufacturer", utf8(line.manufacturer)},
              {"value", utf8(line.source.value)},
              {"footprint", utf8(line.source.footprint)},
              {"description", utf8(line.source.description)},
              {"status", line_status_name(line.status)},
              {"digikey_pn", when_priced(utf8(line.digikey_pn))},
              {"packaging", when_priced(utf8(line.packaging))},
              {"order_quantity", when_priced(line.order_quantity)},
              {"unit_price", when_priced(format_unit_micros(line.unit, line.currency))},
              {"extended_price", when_priced(format_micros(line.extended, line.currency))},
              {"stock", priced && line.stock ? json(*line.stock) : json(nullptr)},
              {"lifecycle", utf8(line.lifecycle)},
              {"lead_time", utf8(line.lead_time)},
              {"short_of_stock", line.short_of_stock},
              {"marketplace", line.marketplace},
              {"stale", line.stale},
              {"lifecycle_warning", line.lifecycle_warning},
              {"warnings", std::move(warnings)}};
  // reason is written only for not_priced, the only status for which priced_line_from_json reads
  // it.
  if (line.status == LineStatus::not_priced) out["reason"] = utf8(line.reason);
  add_resolution(out, line);
  return out;
}

// Everything but "lines": the last line of a streamed answer.
json priced_bom_tail_json(const PricedBom& bom) {
  json skipped = json::array();
  for (const SkippedRow& row : bom.skipped) skipped.push_back(skipped_json(row));
  json notes = json::array();
  for (const std::string& note : bom.notes) notes.push_back(utf8(note));
  return {{"boards", bom.order.boards},
          {"notes", std::move(notes)},
          {"spares_percent", bom.order.spares_percent},
          {"skipped", std::move(skipped)},
          {"totals", totals_json(bom.totals, bom.currency)},
          {"currency", bom.currency}};
}

// The full document is the tail with its lines added.
json priced_bom_json(const PricedBom& bom) {
  json out = priced_bom_tail_json(bom);
  json lines = json::array();
  for (const PricedLine& line : bom.lines) lines.push_back(priced_line_json(line));
  out["lines"] = std::move(lines);
  return out;
}

Result<PricedLine> priced_line_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("a priced line is not an object");
  Members m{value};
  PricedLine line;
  line.source.line = m.count("line");
  // The default for a missing source_lines is the line number just read.
  line.source.source_lines = m.counts("source_lines", line.source.line);
  line.source.references = m.text("references");
  line.source.quantity = m.count("quantity");
  line.need = m.count("need");
  line.part = m.text("part");
  // mpn and manufacturer are kept both on the line and on its source.
  line.mpn = line.source.mpn = m.text("mpn");
  line.manufacturer = line.source.manufacturer = m.text("manufacturer");
  line.source.value = m.text("value");
  line.source.footprint = m.text("footprint");
  line.source.description = m.text("description");
  const std::string status = m.text("status");
  const std::optional<LineStatus> known = line_status_from_name(status);
  // An unknown status becomes not_priced only so reading can go on; the `known` checks below still
  // report it.
  line.status = known.value_or(LineStatus::not_priced);
  line.lifecycle = m.text("lifecycle");
  line.lead_time = m.text("lead_time");
  line.short_of_stock = m.flag("short_of_stock");
  line.marketplace = m.flag("marketplace");
  line.stale = m.flag("stale");
  line.lifecycle_warning = m.flag("lifecycle_warning");
  line.warnings = m.texts("warnings");
  // Only a priced line must carry price members.
  if (known == LineStatus::priced) {
    line.digikey_pn = m.text("digikey_pn");
    line.packaging = m.text("packaging");
    line.order_quantity = m.count("order_quantity");
    // Cleared so that the unit price's text sets it and the extended price must parse in that same
    // currency.
    line.currency.clear();  // the one the unit price names; the extended price must be in it too
    line.unit = m.amount("unit_price", line.currency, 6);
    line.extended = m.amount("extended_price", line.currency);
    line.stock = m.count_or_null("stock");
  } else if (known) {
    for (const char* name : {"digikey_pn", "packaging", "order_quantity", "unit_price", "extended_price", "stock"})
      m.absent(name, "is given for a line that is not priced");
    if (line.status == LineStatus::not_priced) line.reason = m.text("reason");
  } else if (m.error.empty()) {
    return std::unexpected("\"status\" is not one of priced, not_found, no_part_number, not_priced");
  }
  if (!m.error.empty()) return std::unexpected(m.error);
  // Resolution members are read last, only once the main members are valid.
  if (std::string error = read_resolution(value, line); !error.empty()) return std::unexpected(error);
  return line;
}

Result<PricedBom> priced_bom_tail_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("the priced BOM is not an object");
  Members m{value};
  PricedBom bom;
  bom.order.boards = m.count("boards");
  bom.order.spares_percent = m.count("spares_percent");
  bom.notes = m.optional_texts("notes");
  if (!m.error.empty()) return std::unexpected(m.error);
  // A backend from before currencies priced in dollars alone and did not say so.
  if (const json* currency = find_member(value, "currency")) {
    const std::string* text = currency->is_string() ? currency->get_ptr<const std::string*>() : nullptr;
    // The currency must be a string that checked_currency accepts and returns unchanged. An absent
    // member leaves bom.currency at its default.
    if (!text || !checked_currency(*text) || *checked_currency(*text) != *text)
      return std::unexpected("\"currency\" is not one DigiKey prices in");
    bom.currency = *text;
  }
  const json* skipped = find_member(value, "skipped");
  if (!skipped || !skipped->is_array()) return std::unexpected("\"skipped\" is missing or not an array");
  for (size_t i = 0; i < skipped->size(); ++i) {
    const json& row = (*skipped)[i];
    // Errors name the index, for example "skipped[2]: \"line\" is missing or not a whole number".
    const std::string where = "skipped[" + std::to_string(i) + "]: ";
    if (!row.is_object()) return std::unexpected(where + "not an object");
    Members r{row};
    SkippedRow read{.line = r.count("line"), .reason = r.text("reason"), .unreadable = r.flag("unreadable")};
    if (!r.error.empty()) return std::unexpected(where + r.error);
    bom.skipped.push_back(std::move(read));
  }
  const json* totals_member = find_member(value, "totals");
  // A missing totals member is passed as a null json, which totals_from_json refuses with its
  // "missing" message.
  auto totals = totals_from_json(totals_member ? *totals_member : json(), bom.currency);
  if (!totals) return std::unexpected(totals.error());
  bom.totals = std::move(*totals);
  return bom;
}

std::optional<std::string> currency_mismatch(const PricedLine& line, const std::string& currency) {
  // Only priced lines can mismatch; a line's currency is the one its unit price named.
  if (line.status != LineStatus::priced || line.currency == currency) return std::nullopt;
  return "priced in " + line.currency + ", the BOM in " + currency;
}

Result<PricedBom> priced_bom_from_json(const json& value) {
  auto bom = priced_bom_tail_from_json(value);
  // The tail is read first, so bom->currency is known before any line is checked against it.
  if (!bom) return bom;
  const json* lines = find_member(value, "lines");
  if (!lines || !lines->is_array()) return std::unexpected("\"lines\" is missing or not an array");
  for (size_t i = 0; i < lines->size(); ++i) {
    auto line = priced_line_from_json((*lines)[i]);
    if (!line) return std::unexpected("lines[" + std::to_string(i) + "]: " + line.error());
    // Reading stops at the first line in another currency.
    if (auto mixed = currency_mismatch(*line, bom->currency))
      return std::unexpected("lines[" + std::to_string(i) + "]: " + *mixed);
    bom->lines.push_back(std::move(*line));
  }
  return bom;
}
