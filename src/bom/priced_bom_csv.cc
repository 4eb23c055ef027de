/*
 * Renders a PricedBom as CSV text: a header row, one row per BOM line, then a closing total row.
 * cell quotes by RFC 4180 and guards outside text against a formula start, own writes this code's
 * own numbers and amounts without that guard, and row joins cells with commas. When the totals
 * carry total_with_suggestions, four suggestion columns are added to the header, to every line row
 * and to the total row, so all rows keep the same column count.
 */
#include "bom/priced_bom_text.h"
#include "bom/pricing.h"
#include "bom/priced_bom.h"

namespace {

// A cell as RFC 4180 writes it. A text from outside (the BOM, DigiKey, an error) that a spreadsheet
// would run as a formula gets a leading apostrophe, which spreadsheets show as plain text.
std::string cell(std::string_view text, bool outside = true) {
  std::string value;
  // The guard is added before quoting, so "=SUM(A1)" becomes "'=SUM(A1)". own() turns it off so a
  // written amount keeps its exact first character.
  if (outside && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    value = "'";
  value += text;
  // A value without a comma, quote, CR or LF is written bare; any other value is wrapped in
  // quotes.
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    // Each quote is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Numbers and amounts written here need no guard.
std::string own(std::string_view text) { return cell(text, false); }
std::string own(uint64_t n) { return std::to_string(n); }

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  // An empty vector gives an empty cell; texts are separated by "; ".
  for (const std::string& t : texts) out += (out.empty() ? "" : "; ") + t;
  return out;
}

void row(std::string& out, const std::vector<std::string>& cells) {
  // No trailing comma; each row ends with a single LF.
  for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
  out += '\n';
}

}  // namespace

std::string priced_bom_csv(const PricedBom& bom) {
  // With suggestions asked for, each line also gives its first suggestion.
  const bool suggested = bom.totals.total_with_suggestions.has_value();
  std::string out;
  std::vector<std::string> header = {"line", "references", "quantity", "need", "part", "mpn", "manufacturer", "value",
                                     "status", "digikey_pn", "packaging", "order_quantity", "unit_price",
                                     "extended_price", "stock", "lifecycle", "lead_time", "warnings"};
  if (suggested)
    header.insert(header.end(), {"suggestion_digikey_pn", "suggestion_mpn", "suggestion_kind", "suggestion_extended_price"});
  row(out, header);
  for (const PricedLine& line : bom.lines) {
    // digikey_pn through stock are filled only for priced lines and are empty for any other
    // status. Lifecycle, lead time and warnings are written for every line.
    const bool priced = line.status == LineStatus::priced;
    std::vector<std::string> cells = {
        own(line.source.line), cell(line.source.references), own(line.source.quantity), own(line.need),
        cell(line.part), cell(line.mpn), cell(line.manufacturer), cell(line.source.value),
        cell(std::string(line_status_name(line.status))), priced ? cell(line.digikey_pn) : "",
        priced ? cell(line.packaging) : "", priced ? own(line.order_quantity) : "",
        priced ? own(format_unit_micros(line.unit, bom.currency)) : "", priced ? own(format_micros(line.extended, bom.currency)) : "",
        priced && line.stock ? own(*line.stock) : "", cell(line.lifecycle), cell(line.lead_time),
        cell(joined(line.warnings))};
    if (suggested) {
      // A line with no suggestion list, or an empty one, gets four empty cells so its row stays
      // aligned with the header.
      const Suggestion* first = line.suggestions && !line.suggestions->empty() ? &line.suggestions->front() : nullptr;
      cells.insert(cells.end(), {first ? cell(first->digikey_pn) : "", first ? cell(first->mpn) : "",
                                 first ? cell(first->kind) : "", first ? own(format_micros(first->extended, bom.currency)) : ""});
    }
    row(out, cells);
  }
  // Of the 18 base columns, the total amount falls under extended_price (the 14th), the longest
  // lead time under lead_time and the summary under warnings.
  std::vector<std::string> total = {own("total"), "", "", "", "", "", "", "", "", "", "", "", "",
                                    own(format_micros(bom.totals.total, bom.currency)), "", "", cell(bom.totals.longest_lead_time),
                                    cell(totals_summary(bom))};
  // Three blanks, then the suggested total under suggestion_extended_price.
  if (suggested) total.insert(total.end(), {"", "", "", own(format_micros(*bom.totals.total_with_suggestions, bom.currency))});
  row(out, total);
  return out;
}
