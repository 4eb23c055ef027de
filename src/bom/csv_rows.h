#pragma once
// CSV rows through libcsv, fed one physical line at a time so that each row knows the line it starts
// on, however many line breaks its quoted fields hold. A row that cannot be read is handed on with its
// reason, and the reading goes on at the next line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <csv.h>

struct CsvRow {
  uint64_t line = 0;  // where the row starts, 1-based
  std::vector<std::string> cells;
  std::string error;  // not empty: the row could not be read, and why ("quoted field not closed")
};

/// The physical line of `text` starting at `at`, with its line break (LF, CRLF or a lone CR, as
/// libcsv ends a row on each); empty at the end of the text.
std::string_view next_line(std::string_view text, std::size_t at);

class CsvRowReader {
 public:
  explicit CsvRowReader(char delimiter);
  ~CsvRowReader();
  CsvRowReader(const CsvRowReader&) = delete;
  CsvRowReader& operator=(const CsvRowReader&) = delete;

  /// Reads line `number`; the rows it completes, or the row it finds unreadable, are appended to `rows`.
  void feed(std::string_view line, uint64_t number, std::vector<CsvRow>& rows);
  /// The end of the text: the last row, if the text does not end with a line break.
  void finish(std::vector<CsvRow>& rows);

  /// The line the unfinished row starts on; 0 when no row is open.
  uint64_t open_row() const { return row_line_; }
  char delimiter() const { return delimiter_; }

 private:
  static void on_field(void* data, std::size_t size, void* self);
  static void on_row(int terminator, void* self);
  void start();

  char delimiter_;
  csv_parser parser_;
  uint64_t row_line_ = 0;
  std::vector<std::string> cells_;
  std::vector<CsvRow>* rows_ = nullptr;
};
