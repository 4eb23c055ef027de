/*
 * Checks read_quantity against a table of cells and is the behaviour contract for quantity
 * parsing. Each case gives the file's decimal mark, the cell as written and the expected outcome.
 * The outcome is the count, "DNP", or the exact error text, so one string comparison covers
 * success, do-not-populate and failure alike. Every case is read with the same maximum of
 * 10000000, which the "is more than" errors name.
 */
#include "bom/bom_quantity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadQuantity, AsPeopleAndSpreadsheetsWriteIt) {
  struct Case {
    char mark;  // the file's decimal mark
    std::string cell;
    std::string expected;  // the count, "DNP", or the error
  };
  // Under '.', commas followed by three-digit groups are thousands separators. A comma without
  // such a group ("1,00", "1,0000") falls back to being the decimal mark. Mixed or irregular
  // grouping ("10,00,000", "1,000 000") is refused rather than guessed. The ',' cases at the end
  // mirror this with the roles of the two marks swapped.
  for (const auto& [mark, cell, expected] : {
           Case{'.', "2", "2"},
           {'.', "+2", "2"},
           {'.', "007", "7"},
           {'.', "1.0", "1"},
           {'.', "2.00", "2"},
           {'.', "1,000", "1000"},
           {'.', "1,000,000", "1000000"},
           {'.', "1 000", "1000"},
           {'.', "1\xC2\xA0" "000", "1000"},      // no-break space
           {'.', "1\xE2\x80\xAF" "000", "1000"},  // narrow no-break space
           {'.', "1,000.00", "1000"},
           {'.', "1.000", "1"},   // "." is the decimal mark
           {'.', "1,00", "1"},    // no thousands group: the other mark
           {'.', "2 pcs", "2"},
           {'.', "2pcs", "2"},
           {'.', "2 pc", "2"},
           {'.', "2 PCS.", "2"},
           {'.', "2 ea", "2"},
           {'.', "3 each", "3"},
           {'.', "1,000 pcs", "1000"},
           {'.', "0", "0"},
           {'.', "10000000", "10000000"},
           {'.', "DNP", "DNP"},
           {'.', "dnp", "DNP"},
           {'.', "Not fitted", "DNP"},
           {'.', "1.5", "quantity \"1.5\" is not a whole number"},
           {'.', "0.5", "quantity \"0.5\" is not a whole number"},
           {'.', "1,5", "quantity \"1,5\" is not a whole number"},
           {'.', "10,00,000", "quantity \"10,00,000\" is not a whole number"},
           {'.', "1,000 000", "quantity \"1,000 000\" is not a whole number"},
           {'.', "1,0000", "1"},  // no thousands group: the other mark
           {'.', "1,000.5", "quantity \"1,000.5\" is not a whole number"},
           {'.', "2x", "quantity \"2x\" is not a whole number"},
           {'.', "2 boxes", "quantity \"2 boxes\" is not a whole number"},
           {'.', "pcs", "quantity \"pcs\" is not a whole number"},
           {'.', "-2", "quantity \"-2\" is not a whole number"},
           {'.', "1.", "quantity \"1.\" is not a whole number"},
           {'.', ".5", "quantity \".5\" is not a whole number"},
           {'.', "1e3", "quantity \"1e3\" is not a whole number"},
           {'.', "N/A", "quantity \"N/A\" is not a whole number"},
           {'.', "10,000,001", "quantity \"10,000,001\" is more than 10000000"},
           {'.', std::string(30, '9'), "quantity \"" + std::string(30, '9') + "\" is more than 10000000"},
           // Where "," is the decimal mark, as in a ";" file.
           {',', "1.000", "1000"},
           {',', "1.000,00", "1000"},
           {',', "1,0", "1"},
           {',', "1,000", "1"},
           {',', "2.00", "2"},  // no thousands group: the other mark
           {',', "1,5", "quantity \"1,5\" is not a whole number"},
       }) {
    // The cap passed here is why "10,000,001" and a run of thirty nines are reported as more than
    // 10000000 instead of being read or wrapped.
    auto read = read_quantity(cell, mark, 10'000'000);
    // An error is tested first; a do-not-populate cell reports "DNP" whatever its count field
    // holds, so the count is only printed for a plain number.
    const std::string got = !read                  ? read.error()
                            : read->do_not_populate ? "DNP"
                                                    : std::to_string(read->count);
    // The mark is printed before the cell because the same text ("1,000", "2.00") has different
    // expected results under '.' and ','.
    EXPECT_EQ(got, expected) << "'" << mark << "' " << cell;
  }
}

}  // namespace
