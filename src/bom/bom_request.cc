/*
 * Turns a "bom" request body into a BomRequest and back, and gives the lines a request asks to
 * price. bom_request_from_json checks the members in a fixed order and returns the first failure
 * as the text the faces show. A "lines" array goes through given_lines, which checks each item and
 * merges items naming one part. bom_request_json decodes csv bytes to UTF-8 before sending them
 * and notes a Windows-1252 read, so that bom_request_sheet yields the same lines at client and
 * backend.
 */
#include "bom/bom_request.h"

#include <unordered_map>

#include "base/json_members.h"
#include "base/outside_text.h"
#include "base/utf8.h"
#include "bom/bom_text.h"

using nlohmann::json;

namespace {

// A whole number member in 0..max, or the default when absent; anything else is an error naming it.
Result<uint64_t> count_member(const json& body, const char* name, uint64_t fallback, uint64_t min, uint64_t max) {
  // Absent or null gives the fallback with no range check, so the fallback need not lie within
  // min..max; any other value outside min..max gives the error, e.g. "boards must be a whole
  // number from 1 to 1000000".
  const json* value = find_member(body, name);
  if (!value || value->is_null()) return fallback;
  auto n = whole_number_member(body, name);
  if (!n || *n < min || *n > max)
    return std::unexpected(std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
                           std::to_string(max));
  return *n;
}

// `what` names where the value sits, e.g. "lines[2].part", so each error points at its member; the
// string is returned as a copy.
Result<std::string> text_member(const json& value, const std::string& what) {
  if (!value.is_string()) return std::unexpected(what + " must be a string");
  const auto& text = value.get_ref<const std::string&>();
  if (!valid_utf8(text)) return std::unexpected(what + " is not valid UTF-8");
  return text;
}

// Checks an array of 1 to MAX_BOM_LINES items, stopping at the first bad one.
Result<BomSheet> given_lines(const json& lines) {
  if (!lines.is_array()) return std::unexpected("lines must be an array of {part, quantity, references}");
  if (lines.empty()) return std::unexpected("lines is empty");
  if (lines.size() > MAX_BOM_LINES)
    return std::unexpected("more than " + std::to_string(MAX_BOM_LINES) + " lines");
  BomSheet sheet;
  std::unordered_map<std::string, std::size_t> parts;  // part, in lower case -> index in sheet.lines
  uint64_t number = 0;
  for (const json& item : lines) {
    ++number;
    const std::string where = "lines[" + std::to_string(number - 1) + "]";
    if (!item.is_object()) return std::unexpected(where + " must be an object");
    const json* part = find_member(item, "part");
    if (!part) return std::unexpected(where + ": part is required");
    auto part_text = text_member(*part, where + ".part");
    if (!part_text) return std::unexpected(part_text.error());
    // An absent quantity comes back as the fallback 0 without a range check, so the next line also
    // rejects 0, with one message for absent, zero and out-of-range quantities.
    auto quantity = count_member(item, "quantity", 0, 1, 10'000'000);
    if (!quantity || *quantity == 0) return std::unexpected(where + ": quantity must be a whole number from 1 to 10000000");
    BomLine line{.line = number, .quantity = *quantity, .source_lines = {number}};
    // DigiKey's own part numbers end in "-ND"; anything else is taken for the manufacturer's.
    std::string part_number = inert_text(trim_white_space(*part_text));
    // Trimming comes before this check, so a part of spaces alone counts as empty.
    if (part_number.empty()) return std::unexpected(where + ": part is empty");
    if (part_number.size() > 1024) return std::unexpected(where + ": part is longer than 1024 bytes");
    (ascii_lower(part_number).ends_with("-nd") ? line.digikey_pn : line.mpn) = std::move(part_number);
    // References are optional, null counting as absent, and unlike the part they are not trimmed.
    if (const json* refs = find_member(item, "references"); refs && !refs->is_null()) {
      auto text = text_member(*refs, where + ".references");
      if (!text) return std::unexpected(text.error());
      line.references = inert_text(*text);
    }
    if (const json* alternates = find_member(item, "alternates"); alternates && !alternates->is_null()) {
      if (!alternates->is_array() || alternates->size() > 20)
        return std::unexpected(where + ".alternates must be an array of at most 20 part numbers");
      for (const json& alternate : *alternates) {
        auto text = text_member(alternate, where + ".alternates[]");
        if (!text) return std::unexpected(text.error());
        std::string kept = inert_text(trim_white_space(*text));
        // An alternate left empty by trimming, or over 1024 bytes, is dropped rather than
        // rejected, unlike the part.
        if (!kept.empty() && kept.size() <= 1024) line.alternates.push_back(std::move(kept));
      }
    }
    // Lines naming one part are one line, as rows of a file are; price_bom merges the rest by product.
    auto [found, added] = parts.try_emplace(ascii_lower(lookup_part(line)), sheet.lines.size());
    if (added) {
      sheet.lines.push_back(std::move(line));
      continue;
    }
    join_line(sheet.lines[found->second], line);
  }
  return sheet;
}

}  // namespace

// Any failure returns at once, leaving the remaining members unchecked.
Result<BomRequest> bom_request_from_json(const json& body) {
  if (!body.is_object()) return std::unexpected("a BOM request must be a JSON object");
  BomRequest request;
  const json* csv = find_member(body, "csv");
  const json* lines = find_member(body, "lines");
  // Presence is by member, not value: both or neither is an error, and "csv": null counts as
  // given, then fails as not a string.
  if ((csv != nullptr) == (lines != nullptr)) return std::unexpected("give either csv (the BOM text) or lines");
  if (csv) {
    auto text = text_member(*csv, "csv");
    if (!text) return std::unexpected(text.error());
    // The size limit is MAX_BOM_BYTES, 2 * 1024 * 1024, matching the message.
    if (text->size() > MAX_BOM_BYTES) return std::unexpected("csv is larger than 2 MiB");
    request.csv = std::move(*text);
  } else {
    auto sheet = given_lines(*lines);
    if (!sheet) return std::unexpected(sheet.error());
    request.given = std::move(*sheet);
  }
  if (const json* name = find_member(body, "name"); name && !name->is_null()) {
    auto text = text_member(*name, "name");
    if (!text) return std::unexpected(text.error());
    // An empty name keeps the default "BOM"; any other is kept up to its first 256 bytes.
    if (!text->empty()) request.name = text->substr(0, 256);
  }
  if (const json* columns = find_member(body, "columns"); columns && !columns->is_null()) {
    if (!columns->is_object()) return std::unexpected("columns must be an object of role: header");
    for (const auto& [role, given] : columns->items()) {
      // Only "alternate" may name several columns.
      const json headers = given.is_array() && role == "alternate" ? given : json::array({given});
      for (const json& header : headers) {
        auto text = text_member(header, "columns." + role);
        if (!text) return std::unexpected(text.error());
        // The role is checked by parse_column_option, fed "ROLE=HEADER": {"mpn": "Part No"} reads
        // as "mpn=Part No".
        auto option = parse_column_option(role + "=" + *text);
        if (!option) return std::unexpected(option.error());
        // columns is a multimap, so each "alternate" header is kept alongside the others.
        request.columns.emplace(option->first, option->second);
      }
    }
  }
  // boards defaults to 1 and spares, a percent, to 0.
  auto boards = count_member(body, "boards", 1, 1, MAX_BOARDS);
  if (!boards) return std::unexpected(boards.error());
  auto spares = count_member(body, "spares", 0, 0, MAX_SPARES_PERCENT);
  if (!spares) return std::unexpected(spares.error());
  auto jobs = count_member(body, "jobs", DEFAULT_BOM_JOBS, 1, MAX_BOM_JOBS);
  if (!jobs) return std::unexpected(jobs.error());
  // Only this exact value sets the flag; absent or anything else leaves it false.
  request.read_as_windows_1252 = string_member(body, "csv_encoding") == "Windows-1252";
  if (const json* strict = find_member(body, "strict"); strict && !strict->is_null()) {
    if (!strict->is_boolean()) return std::unexpected("strict must be true or false");
    request.strict = strict->get<bool>();
  }
  // suggest may be 0, unlike jobs.
  auto suggest = count_member(body, "suggest", DEFAULT_SUGGESTIONS, 0, MAX_SUGGESTIONS);
  if (!suggest) return std::unexpected(suggest.error());
  request.suggest = static_cast<unsigned>(*suggest);
  if (const json* take = find_member(body, "take"); take && !take->is_null()) {
    // "none" is accepted but leaves take_direct false, as when take is absent.
    if (!take->is_string() || (*take != "direct" && *take != "none")) return std::unexpected("take must be \"direct\" or \"none\"");
    request.take_direct = *take == "direct";
  }
  // order and jobs are set only here, after every member has passed.
  request.order = BomOrder{.boards = *boards, .spares_percent = *spares};
  request.jobs = static_cast<unsigned>(*jobs);
  return request;
}

// boards, spares, name and jobs are always written; the rest only when they differ from what
// bom_request_from_json assumes when absent.
json bom_request_json(const BomRequest& request) {
  json body = {{"action", "bom"},
               {"boards", request.order.boards},
               {"spares", request.order.spares_percent},
               {"name", request.name},
               {"jobs", request.jobs}};
  if (request.csv) {
    // JSON carries only UTF-8: a file in UTF-16 or Windows-1252 goes decoded, and says how it was read.
    auto decoded = decode_bom_text(*request.csv, request.name);
    // When decoding fails, the bytes go as they are.
    body["csv"] = decoded ? decoded->text : *request.csv;
    // Set also when the request was already marked, so a request read and sent again keeps the
    // mark.
    if ((decoded && decoded->windows_1252) || request.read_as_windows_1252) body["csv_encoding"] = "Windows-1252";
  } else {
    json lines = json::array();
    for (const BomLine& line : request.given.lines) {
      // The part sent is lookup_part, so a line holding both numbers sends only one; the receiver
      // files it again by its "-nd" suffix.
      json item = {{"part", lookup_part(line)}, {"quantity", line.quantity}, {"references", line.references}};
      if (!line.alternates.empty()) item["alternates"] = line.alternates;
      lines.push_back(std::move(item));
    }
    body["lines"] = std::move(lines);
  }
  if (!request.columns.empty()) {
    json columns = json::object();
    for (const auto& [role, header] : request.columns) {
      // Alternates go as an array, the one form the reader accepts for several headers; any other
      // role repeated keeps its last header.
      if (role != "alternate") columns[role] = header;
      else columns[role].push_back(header);
    }
    body["columns"] = std::move(columns);
  }
  if (request.suggest != DEFAULT_SUGGESTIONS) body["suggest"] = request.suggest;
  if (request.take_direct) body["take"] = "direct";
  if (request.strict) body["strict"] = true;
  return body;
}

// The csv is read here rather than when the request is parsed, so its line count is known only
// after read_bom.
Result<BomSheet> bom_request_sheet(const BomRequest& request) {
  if (!request.csv) return request.given;
  auto sheet = read_bom(*request.csv, request.name, request.columns, request.strict);
  if (!sheet) return std::unexpected(sheet.error());
  // At the backend the csv is already UTF-8, so read_bom adds no note; this gives back the one the
  // client's read made, only when read_bom added none.
  if (request.read_as_windows_1252 && sheet->notes.empty()) sheet->notes.push_back("read as Windows-1252");
  if (sheet->lines.size() > MAX_BOM_LINES)
    return std::unexpected(request.name + ": more than " + std::to_string(MAX_BOM_LINES) + " lines");
  return sheet;
}
