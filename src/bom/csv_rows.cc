#include "bom/csv_rows.h"

#include <algorithm>

namespace {

// Strict, so that text after a closing quote or a quoted field open at the end is an error rather than
// a guess; a quote inside an unquoted field is let through by hand (see feed).
constexpr unsigned char STRICT = CSV_STRICT | CSV_STRICT_FINI;

}  // namespace

std::string_view next_line(std::string_view text, std::size_t at) {
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\n') return text.substr(at, i + 1 - at);
    if (text[i] == '\r') {
      const std::size_t end = i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
      return text.substr(at, end - at);
    }
  }
  return text.substr(std::min(at, text.size()));
}

CsvRowReader::CsvRowReader(char delimiter) : delimiter_(delimiter) { start(); }

CsvRowReader::~CsvRowReader() { csv_free(&parser_); }

void CsvRowReader::start() {
  csv_init(&parser_, STRICT);
  csv_set_delim(&parser_, static_cast<unsigned char>(delimiter_));
}

void CsvRowReader::on_field(void* data, std::size_t size, void* self) {
  auto* reader = static_cast<CsvRowReader*>(self);
  if (size == 0) {
    reader->cells_.emplace_back();
  } else {
    reader->cells_.emplace_back(static_cast<const char*>(data), size);
  }
}

void CsvRowReader::on_row(int, void* self) {
  auto* reader = static_cast<CsvRowReader*>(self);
  reader->rows_->push_back({reader->row_line_, std::move(reader->cells_), {}});
  reader->cells_.clear();
  reader->row_line_ = 0;
}

void CsvRowReader::feed(std::string_view line, uint64_t number, std::vector<CsvRow>& rows) {
  // libcsv starts no row on a line of blanks alone (the delimiter aside), and reports no empty line.
  if (row_line_ == 0 && std::ranges::any_of(line, [&](char c) {
        return c == delimiter_ || (c != ' ' && c != '\t' && c != '\r' && c != '\n');
      })) {
    row_line_ = number;
  }
  rows_ = &rows;
  std::size_t at = 0;
  while (at < line.size()) {
    at += csv_parse(&parser_, line.data() + at, line.size() - at, on_field, on_row, this);
    if (at == line.size()) break;
    if (csv_error(&parser_) == CSV_EPARSE && line[at] == '"' && !parser_.quoted) {
      // An inch mark in an unquoted field ("0.1\"", "1/4\""): the strict parser stops on it, so it is
      // handed over alone without strictness and the reading goes on.
      parser_.status = 0;
      csv_set_opts(&parser_, CSV_STRICT_FINI);
      csv_parse(&parser_, line.data() + at, 1, on_field, on_row, this);
      csv_set_opts(&parser_, STRICT);
      ++at;
      continue;
    }
    rows.push_back({row_line_ == 0 ? number : row_line_, {},
                    csv_error(&parser_) == CSV_EPARSE
                        ? "stray quote (a field holding a quote must be quoted whole, each quote doubled)"
                        : csv_strerror(csv_error(&parser_))});
    // The rest of the line goes with the row; the next line starts afresh.
    csv_free(&parser_);
    start();
    cells_.clear();
    row_line_ = 0;
    break;
  }
  rows_ = nullptr;
}

void CsvRowReader::finish(std::vector<CsvRow>& rows) {
  const uint64_t open = row_line_;
  rows_ = &rows;
  const int status = csv_fini(&parser_, on_field, on_row, this);
  rows_ = nullptr;
  if (status != 0) {
    rows.push_back({open, {}, "quoted field not closed"});
    cells_.clear();
    row_line_ = 0;
  }
}
