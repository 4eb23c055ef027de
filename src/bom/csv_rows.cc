#include "bom/csv_rows.h"

#include <algorithm>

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

CsvRowReader::CsvRowReader(char delimiter, std::string name) : delimiter_(delimiter), name_(std::move(name)) {
  // Strict: a quote inside an unquoted field, or text after a closing quote, is an error rather than a guess;
  // so is a quoted field still open at the end.
  csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI);
  csv_set_delim(&parser_, static_cast<unsigned char>(delimiter));
}

CsvRowReader::~CsvRowReader() { csv_free(&parser_); }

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
  reader->rows_->push_back({reader->row_line_, std::move(reader->cells_)});
  reader->cells_.clear();
  reader->row_line_ = 0;
}

Result<Ok> CsvRowReader::feed(std::string_view line, uint64_t number, std::vector<CsvRow>& rows) {
  // libcsv starts no row on a line of blanks alone (the delimiter aside), and reports no empty line.
  if (row_line_ == 0 && std::ranges::any_of(line, [&](char c) {
        return c == delimiter_ || (c != ' ' && c != '\t' && c != '\r' && c != '\n');
      })) {
    row_line_ = number;
  }
  rows_ = &rows;
  const std::size_t read = csv_parse(&parser_, line.data(), line.size(), on_field, on_row, this);
  rows_ = nullptr;
  if (read == line.size()) return Ok{};
  if (csv_error(&parser_) == CSV_EPARSE) {
    return std::unexpected(name_ + ":" + std::to_string(number) +
                           ": stray quote (a field holding a quote must be quoted whole, each quote doubled)");
  }
  return std::unexpected(name_ + ":" + std::to_string(number) + ": " + csv_strerror(csv_error(&parser_)));
}

Result<Ok> CsvRowReader::finish(std::vector<CsvRow>& rows) {
  const uint64_t open = row_line_;
  rows_ = &rows;
  const int status = csv_fini(&parser_, on_field, on_row, this);
  rows_ = nullptr;
  if (status != 0) return std::unexpected(name_ + ":" + std::to_string(open) + ": quoted field not closed");
  return Ok{};
}
