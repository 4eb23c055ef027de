/*
 * Tests read_bom end to end by turning each resulting sheet into text and comparing it with an
 * expected string. summary writes one line per BOM line and then one per skipped row, and
 * full_summary adds source lines, warnings and notes. read_summary turns a failure into "error: "
 * followed by the message. Fixture cases read export files shaped like real tools' output from the
 * source tree, and the other cases build small CSV texts inline. A few tests call
 * parse_column_option, count_references, header_key and lookup_part directly, since read_bom's
 * results depend on them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bom/bom_columns.h"
#include "bom/bom_sheet.h"
#include "bom/references.h"

namespace {

// Opened in binary so CRLF pairs and Windows-1252 bytes reach read_bom untouched. A file that
// cannot be opened yields an empty string, which callers catch with ASSERT_FALSE(text.empty())
// before comparing. ORVANE_SOURCE_DIR is a macro supplied by the build, not defined in this file.
std::string fixture(const std::string& file) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/bom/" + file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One line of text per BOM line ("7: 3 [R1, R2, R7] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, YAGEO"), then
// one per skipped row ("4: skipped, do not populate"), so a case states the whole sheet in a few lines.
std::string summary(const BomSheet& sheet) {
  // Lines come first and skipped rows after, so in an expected string a skipped row appears after
  // every line whatever its number, e.g. "10: ..." before "4: skipped, ...".
  std::string text;
  for (const BomLine& line : sheet.lines) {
    text += std::to_string(line.line) + ": " + std::to_string(line.quantity) + " [" + line.references + "]";
    if (!line.digikey_pn.empty()) text += " dk " + line.digikey_pn + ",";
    if (!line.mpn.empty()) text += " mpn " + line.mpn + ",";
    text += " " + line.manufacturer;
    // Alternates print as " alt A | B | C"; the first gets the " alt " label and each later one a
    // " | " separator.
    for (std::size_t i = 0; i < line.alternates.size(); ++i) text += (i ? " | " : " alt ") + line.alternates[i];
    text += "\n";
  }
  for (const SkippedRow& row : sheet.skipped) text += std::to_string(row.line) + ": skipped, " + row.reason + "\n";
  return text;
}

// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string bytes_of(const char (&text)[N]) {
  // N - 1 drops only the literal's terminating NUL. Building from a plain const char* would stop
  // at the first embedded NUL, losing the UTF-16 and NUL-byte cases.
  return std::string(text, N - 1);
}

// Folding errors into "error: " plus the message lets every case compare one string, whether the
// file reads or not.
std::string read_summary(std::string_view text, const BomColumns& columns = {}) {
  auto sheet = read_bom(text, "bom.csv", columns);
  return sheet ? summary(*sheet) : "error: " + sheet.error();
}

// Each fixture's whole sheet is stated, so any change in header detection, merging, counting or
// skipping shows up as a changed line.
TEST(ReadBom, FixturesShapedLikeRealExports) {
  struct Case {
    std::string file;
    std::string expected;
  };
  for (const auto& [file, expected] : {
           // "Customer Reference" is free text, no references column: the designators written there are not counted.
           Case{"digikey_export.csv",
                "2: 10 [] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, YAGEO\n"
                "3: 4 [] dk 1276-1000-1-ND, mpn CL10B104KB8NNNC, Samsung Electro-Mechanics\n"
                "4: 2 [] dk 490-1532-1-ND, mpn GRM188R71H104KA93D, Murata Electronics\n"
                "5: 1 [] dk LM358DR2GOSCT-ND, mpn LM358DR2G, onsemi\n"
                "6: 1 [] dk 296-1333-1-ND, mpn NE555DR, Texas Instruments\n"
                "7: 2 [] dk 160-1447-1-ND, mpn LTST-C191KRKT, Lite-On Inc.\n"},
           // The preamble and the blank line before the header are no rows of the table.
           {"kicad5_grouped.csv",
            "8: 2 [C1 C2] mpn CL10B104KB8NNNC, Samsung Electro-Mechanics\n"
            "9: 1 [C3] mpn CL21A106KAYNNNE, Samsung Electro-Mechanics\n"
            "10: 2 [D1 D2] mpn LTST-C191KRKT, Lite-On Inc.\n"
            "11: 1 [J1] \n"
            "12: 3 [R1 R2 R3] mpn RC0603FR-0710KL, YAGEO\n"
            "13: 2 [R4 R5] mpn RC0603FR-07470RL, YAGEO\n"
            "14: 1 [U1] mpn NE555DR, Texas Instruments\n"},
           // C3 names C1's DigiKey number in lower case; R4 repeats R1-R3's part.
           {"kicad8_fields.csv",
            "2: 3 [C1,C2, C3] dk 1276-1000-1-ND, mpn CL10B104KB8NNNC, \n"
            "5: 1 [D1] dk 160-1447-1-ND, mpn LTST-C191KRKT, \n"
            "6: 1 [J1] mpn USB4085-GF-A, \n"
            "7: 4 [R1,R2,R3, R4] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, \n"
            "9: 2 [TP1,TP2] \n"
            "10: 1 [U1] dk LM358DR2GOSCT-ND, mpn LM358DR2G, \n"
            "4: skipped, do not populate\n"},
           // The footer's lines are listed; the empty line before them is not a row.
           {"kibom.csv",
            "2: 4 [C1 C2 C3 C4] dk 490-1532-1-ND, mpn GRM188R71H104KA93D, Murata Electronics\n"
            "3: 1 [D1] dk 160-1447-1-ND, mpn LTST-C191KRKT, Lite-On Inc.\n"
            "4: 1 [U2] mpn LM358DR2G, onsemi\n"
            "5: 5 [R1 R2 R3 R4 R5] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, YAGEO\n"
            "6: 1 [U1] dk 296-1333-1-ND, mpn NE555DR, Texas Instruments\n"
            "8: skipped, no part number or quantity\n9: skipped, no part number or quantity\n"
            "10: skipped, no part number or quantity\n11: skipped, no part number or quantity\n"
            "12: skipped, no part number or quantity\n13: skipped, no part number or quantity\n"
            "14: skipped, no part number or quantity\n15: skipped, no part number or quantity\n"
            "16: skipped, no part number or quantity\n17: skipped, no part number or quantity\n"
            "18: skipped, no part number or quantity\n"},
           // No quantity column: the designators are counted.
           {"jlcpcb.csv",
            "2: 5 [C1,C2,C3,C4,C5] mpn CC0603KRX7R9BB104, \n"
            "3: 2 [C6,C7] mpn CL21A106KAYNNNE, \n"
            "4: 3 [R1,R2,R3] mpn RC0603FR-0710KL, \n"
            "5: 2 [R4,R5] mpn RC0603FR-075K1L, \n"
            "6: 1 [U1] mpn NE555DR, \n"
            "7: 1 [D1] mpn KT-0603R, \n"},
           {"eagle.csv",
            "2: 3 [R1, R2, R7] mpn RC0603FR-0710KL, YAGEO\n"
            "3: 2 [C1, C2] mpn GRM188R71H104KA93D, Murata\n"
            "4: 1 [IC1] mpn LM358DR2G, onsemi\n"
            "5: 1 [IC2] mpn NE555DR, Texas Instruments\n"
            "6: 2 [JP1, JP2] \n"},
           // U1's description runs over two lines, so U2 starts on line 6.
           {"excel_bom_crlf.csv",
            "2: 2 [R1, R2] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, YAGEO\n"
            "3: 1 [C1] dk 490-1532-1-ND, mpn GRM188R71H104KA93D, Murata Electronics\n"
            "4: 1 [U1] dk 296-1333-1-ND, mpn NE555DR, Texas Instruments\n"
            "6: 1 [U2] dk LM358DR2GOSCT-ND, mpn LM358DR2G, onsemi\n"},
           {"dnp_totals.csv",
            "2: 1 [R1] mpn RC0603FR-0710KL, YAGEO\n"
            "5: 2 [C1, C2] mpn GRM188R71H104KA93D, Murata\n"
            "8: 1 [TP1] \n"
            "3: skipped, do not populate\n4: skipped, do not populate\n6: skipped, blank\n"
            "9: skipped, do not populate\n10: skipped, blank\n11: skipped, no part number or quantity\n"},
       }) {
    // Guards against a missing or unreadable fixture, which would otherwise surface as a confusing
    // "file is empty" mismatch.
    const std::string text = fixture(file);
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_EQ(read_summary(text), expected) << file;
  }
}

// The summary with each line's source lines and warnings, and the sheet's notes.
std::string full_summary(const BomSheet& sheet) {
  std::string text;
  for (const BomLine& line : sheet.lines) {
    text += std::to_string(line.line) + ": " + std::to_string(line.quantity) + " [" + line.references + "]";
    if (!line.digikey_pn.empty()) text += " dk " + line.digikey_pn + ",";
    if (!line.mpn.empty()) text += " mpn " + line.mpn + ",";
    text += " " + line.manufacturer;
    if (line.source_lines.size() > 1) {
      text += " (lines";
      for (uint64_t source : line.source_lines) text += " " + std::to_string(source);
      text += ")";
    }
    // Warnings follow the line after "; ", e.g. "quantity 2, references name 3" when the quantity
    // cell and the designators disagree.
    for (const std::string& warning : line.warnings) text += "; " + warning;
    text += "\n";
  }
  for (const SkippedRow& row : sheet.skipped) text += std::to_string(row.line) + ": skipped, " + row.reason + "\n";
  for (const std::string& note : sheet.notes) text += "note: " + note + "\n";
  return text;
}

// Checks fixtures with quirks of real files and compares the full summary, since notes and merge
// sources matter here.
TEST(ReadBom, FixturesWithTheQuirksOfRealFiles) {
  struct Case {
    std::string file;
    std::string expected;
  };
  for (const auto& [file, expected] : {
           // "Reference(s)"; placeholders in the DigiKey column: "DNP" in any case skips the row, "-" leaves it
           // without a part number; R10 names R1-R6's part in other letter case.
           Case{"kicad5_reference_s.csv",
                "8: 4 [C1 C2 C3 C4] dk 1276-1000-1-ND, mpn CL10B104KB8NNNC, Samsung Electro-Mechanics\n"
                "9: 1 [C5] dk 1276-2872-1-ND, mpn CL21A106KAYNNNE, Samsung Electro-Mechanics\n"
                "11: 1 [D1] dk 160-1447-1-ND, mpn LTST-C191KRKT, Lite-On Inc.\n"
                "12: 1 [J1] \n"
                "14: 7 [R1 R2 R3 R4 R5 R6, R10] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, YAGEO (lines 14 17)\n"
                "15: 2 [R7 R8] dk 311-4.70KHRCT-ND, mpn RC0603FR-074K7L, YAGEO\n"
                "18: 2 [TP1 TP2] \n"
                "19: 1 [U1] dk ATTINY85-20SU-ND, mpn ATTINY85-20SU, Microchip Technology\n"
                "20: 1 [U2] dk 828-1063-1-ND, mpn BME280, Bosch Sensortec\n"
                "10: skipped, do not populate\n13: skipped, do not populate\n16: skipped, do not populate\n"},
           // Saved by Excel: Windows-1252, CRLF, inch marks in unquoted cells, an en dash in a range, Altium's
           // numbered maker columns and supplier pairs.
           {"altium_windows_1252.csv",
            "2: 3 [C1, C2, C3] dk 490-6407-1-ND, mpn GRM188R61C475KAAJD, Murata\n"
            "3: 6 [C4\xE2\x80\x93" "C9] dk 1276-1000-1-ND, mpn CL10B104KB8NNNC, Samsung\n"
            "4: 4 [R3-R6] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, Yageo\n"
            "5: 1 [J1] dk SAM1029-04-ND, mpn TSW-104-07-G-S, Samtec\n"
            "6: 2 [MH1, MH2] mpn 1902C, Keystone\n"
            "7: 1 [U1] dk 497-STM32G031F8P6-ND, mpn STM32G031F8P6, STMicroelectronics\n"
            "8: 1 [D1] dk 160-1447-1-ND, mpn LTST-C191KRKT, Lite-On\n"
            "9: 1 [RT1] dk 490-4801-1-ND, mpn NCP18XH103F03RB, Murata\n"
            "10: 2 [FID1, FID2] \n"
            "note: read as Windows-1252\n"},
           // A board preamble naming Qty and Part Number above the table; U1 and U2 name one product, by MPN
           // and by DigiKey number, and stay apart until it is looked up.
           {"preamble_lookalike.csv",
            "6: 2 [C1, C2] dk 1276-1000-1-ND, mpn CL10B104KB8NNNC, Samsung\n"
            "7: 4 [R1-R4] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, Yageo\n"
            "8: 1 [U1] mpn TPS7A0533PDBVR, Texas Instruments\n"
            "9: 1 [U2] dk 296-TPS7A0533PDBVRCT-ND, Texas Instruments\n"
            "10: 2 [R5, R6, R7] dk 311-1.00KHRCT-ND, mpn RC0603FR-071KL, Yageo; quantity 2, references name 3\n"
            "11: 1 [J1] dk WM7829CT-ND, mpn 5034800400, Molex\n"
            "12: skipped, do not populate\n"},
       }) {
    const std::string text = fixture(file);
    ASSERT_FALSE(text.empty()) << file;
    // The fixture name is passed as the file name, so any error would name the fixture rather than
    // "bom.csv".
    auto sheet = read_bom(text, file);
    EXPECT_EQ(sheet ? full_summary(*sheet) : "error: " + sheet.error(), expected) << file;
  }
  // Beyond the summary, checks that Windows-1252 characters in the Altium fixture (micro sign,
  // plus-minus) decode to their UTF-8 forms. It also checks that inch marks in unquoted cells stay
  // as plain quote characters.
  auto sheet = read_bom(fixture("altium_windows_1252.csv"), "altium_windows_1252.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->lines[0].description, "Capacitor, ceramic, 4.7µF 16V X5R 0603");
  EXPECT_EQ(sheet->lines[0].value, "4.7µF");
  EXPECT_EQ(sheet->lines[3].description, "CONN HEADER VERT 4POS 0.1\" GOLD");
  EXPECT_EQ(sheet->lines[4].description, "Spacer M3 1/4\" nylon");
  EXPECT_EQ(sheet->lines[7].description, "Thermistor NTC 10k±5% 0603");
}

// Compares whole BomLine values, so every field not named in the designated initializer must hold
// its default.
TEST(ReadBom, FixtureLinesCarryEveryField) {
  auto sheet = read_bom(fixture("excel_bom_crlf.csv"), "excel_bom_crlf.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->lines.size(), 4u);
  // The first line comes from one row (source_lines {2}) and carries description but no value or
  // footprint, which this fixture's columns do not supply.
  EXPECT_EQ(sheet->lines[0], (BomLine{.line = 2,
                                      .references = "R1, R2",
                                      .quantity = 2,
                                      .digikey_pn = "311-10.0KHRCT-ND",
                                      .mpn = "RC0603FR-0710KL",
                                      .manufacturer = "YAGEO",
                                      .description = "RES 10K Ω 1% 1/10W 0603",
                                      .source_lines = {2}}));
  // Line breaks in a cell are blanks by the time it is kept.
  EXPECT_EQ(sheet->lines[2].description, "Timer, 8-pin \"SOIC\"  second source: LM555");

  sheet = read_bom(fixture("kicad8_fields.csv"), "kicad8_fields.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  // source_lines {2, 3} shows row 3 merged in; the merged line keeps row 2's value and footprint.
  EXPECT_EQ(sheet->lines[0], (BomLine{.line = 2,
                                      .references = "C1,C2, C3",
                                      .quantity = 3,
                                      .digikey_pn = "1276-1000-1-ND",
                                      .mpn = "CL10B104KB8NNNC",
                                      .value = "100n",
                                      .footprint = "Capacitor_SMD:C_0603_1608Metric",
                                      .source_lines = {2, 3}}));

  sheet = read_bom(fixture("jlcpcb.csv"), "jlcpcb.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  // JLCPCB's "Comment" column fills value and its footprint column fills footprint on the fifth
  // line, the NE555 row.
  EXPECT_EQ(sheet->lines[4].value, "NE555");  // "Comment" is JLCPCB's value
  EXPECT_EQ(sheet->lines[4].footprint, "SOIC-8");

  sheet = read_bom(fixture("kicad5_grouped.csv"), "kicad5_grouped.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  // The double blank in the description comes from a line break inside the fixture's cell that
  // became a blank.
  EXPECT_EQ(sheet->lines[6].description, "Precision Timers, 555 compatible,  SOIC-8");
  EXPECT_EQ(sheet->lines[6].value, "NE555");
}

// The delimiter is not chosen first; each candidate delimiter is tried and the reading whose
// header is found decides, as the mixed-delimiter cases show.
TEST(ReadBom, DelimiterAndHeaderRowAreFoundTogether) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  for (const auto& [name, text, expected] : {
           // Comma, semicolon and tab versions of one table give the same line, so the delimiter
           // leaves no trace in the result.
           Case{"comma", "Ref,Qty,MPN\nR1,1,RC0603FR-0710KL\n", "2: 1 [R1] mpn RC0603FR-0710KL, \n"},
           {"semicolon", "Ref;Qty;MPN\nR1;1;RC0603FR-0710KL\n", "2: 1 [R1] mpn RC0603FR-0710KL, \n"},
           {"tab", "Ref\tQty\tMPN\nR1\t1\tRC0603FR-0710KL\n", "2: 1 [R1] mpn RC0603FR-0710KL, \n"},
           // Commas inside the cells of a semicolon file: the comma reading finds no header.
           {"semicolon with commas in cells", "Parts;Qty;MPN\nR1, R2;2;RC0603FR-0710KL\n",
            "2: 2 [R1, R2] mpn RC0603FR-0710KL, \n"},
           {"tab with commas and semicolons in cells", "Refs\tMPN\nR1,R2;R3\tRC0603FR-0710KL\n",
            "2: 3 [R1,R2;R3] mpn RC0603FR-0710KL, \n"},
           // A comma preamble above a semicolon table: the semicolon header is the first header of any reading.
           {"preamble in another delimiter", "Source:,board.sch\nDate:,today\n\nRef;Qty;MPN\nR1;1;X1\n",
            "5: 1 [R1] mpn X1, \n"},
           // Both readings find a header on line 1; the semicolon one splits it into the named columns.
           {"more header cells wins a tie", "Qty,MPN,A;Ref;DigiKey;B\n1,X1,a;R1;D1;b\n", "2: 1 [R1] dk D1, \n"},
           {"more header cells wins a tie (comma)", "Qty;MPN;A,Ref,DigiKey,B,C\n1;X1;a,R1,D1,b,c\n",
            "2: 1 [R1] dk D1, \n"},
           {"preamble of any shape",
            "\"Source:\",\"/home/ana/board.sch\"\n\"Date:\",\"Mon 04 Mar 2024\"\n\"Tool:\",\"Eeschema\"\n"
            "\"Component Count:\",\"2\"\n\n\"Ref\",\"Qnty\",\"MPN\"\n\"R1 R2\",\"2\",\"RC0603FR-0710KL\"\n",
            "7: 2 [R1 R2] mpn RC0603FR-0710KL, \n"},
           // A title row naming a part column but no quantity is not the header.
           {"title row with only a part column", "MPN list\nMPN\nRef,Qty,MPN\nR1,1,X1\n", "4: 1 [R1] mpn X1, \n"},
           {"no line break at the end", "Qty,MPN\n1,X1", "2: 1 [] mpn X1, \n"},
           {"header only", "Qty,MPN\n", "error: bom.csv:1: no rows after the header"},
       }) {
    // On failure the case name is printed, since several cases share the same expected text.
    EXPECT_EQ(read_summary(text), expected) << name;
  }
}

// Checks the CSV layer: quotes, doubled quotes, quoted line breaks, CR/LF variants, byte-order
// marks and short or long rows.
TEST(ReadBom, QuotingAndLineBreaks) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  for (const auto& [name, text, expected] : {
           // A delimiter inside quotes stays in the cell, so "R1,R2" is one references cell
           // counting two parts.
           Case{"delimiter inside quotes", "Ref,Qty,MPN\n\"R1,R2\",2,X1\n", "2: 2 [R1,R2] mpn X1, \n"},
           {"doubled quotes", "Ref,Qty,MPN,Manufacturer\nR1,1,X1,\"The \"\"Best\"\" Co\"\n",
            "2: 1 [R1] mpn X1, The \"Best\" Co\n"},
           {"line break inside quotes keeps later line numbers",
            "Ref,Qty,MPN,Description\nR1,1,X1,\"first\nsecond\nthird\"\nR2,1,X2,plain\n",
            "2: 1 [R1] mpn X1, \n5: 1 [R2] mpn X2, \n"},
           {"header cell with a line break", "\"Ref\",\"Qty\",\"Part\nNumber\"\nR1,1,X1\n", "3: 1 [R1] mpn X1, \n"},
           {"CRLF", "Ref,Qty,MPN\r\nR1,1,X1\r\n\r\nR2,1,X2\r\n", "2: 1 [R1] mpn X1, \n4: 1 [R2] mpn X2, \n"},
           {"CRLF inside quotes", "Ref,Qty,MPN,Description\r\nR1,1,X1,\"a\r\nb\"\r\nR2,1,X2,c\r\n",
            "2: 1 [R1] mpn X1, \n4: 1 [R2] mpn X2, \n"},
           {"lone CR line breaks", "Ref,Qty,MPN\rR1,1,X1\rR2,1,X2\r", "2: 1 [R1] mpn X1, \n3: 1 [R2] mpn X2, \n"},
           {"byte-order mark", "\xEF\xBB\xBFQty,MPN\r\n1,X1\r\n", "2: 1 [] mpn X1, \n"},
           {"byte-order mark before a quoted header", "\xEF\xBB\xBF\"Qty\",\"MPN\"\n\"1\",\"X1\"\n",
            "2: 1 [] mpn X1, \n"},
           {"blanks around cells", "Ref , Qty ,  MPN\n R1 ,  2 , X1 \n", "2: 2 [R1] mpn X1, \n"},
           {"short and long rows", "Ref,Qty,MPN,Manufacturer\nR1,1,X1\nR2,1,X2,Y,extra,cells\n",
            "2: 1 [R1] mpn X1, \n3: 1 [R2] mpn X2, Y\n"},
       }) {
    EXPECT_EQ(read_summary(text), expected) << name;
  }
}

// Every header is followed by the same row "R1,2,X1,Y", so only the column mapping differs between
// cases.
TEST(ReadBom, HeaderNamesAreNormalised) {
  struct Case {
    std::string header;
    std::string expected;  // of the row "R1,2,X1,Y"
  };
  for (const auto& [header, expected] : {
           Case{"Ref,Qty,MPN,Manufacturer", "2: 2 [R1] mpn X1, Y\n"},
           {"REFERENCES,quantity,manufacturer_part_number,MANUFACTURER NAME", "2: 2 [R1] mpn X1, Y\n"},
           {"Ref Des,Count,Mfr Part #,Mfr", "2: 2 [R1] mpn X1, Y\n"},
           {"Designator,Amount,Manufacturer Part #,MFG", "2: 2 [R1] mpn X1, Y\n"},
           {"Ref.,Qty:,Mfr. #,Manufacturer", "2: 2 [R1] mpn X1, Y\n"},
           {"Refs,Quantity Per PCB,MFN,Mfr", "2: 2 [R1] mpn X1, Y\n"},
           {"Designators,Qnty,Part Number,Manufacturer", "2: 2 [R1] mpn X1, Y\n"},
           {"Reference,Quantity,DigiKey Part Number,Manufacturer", "2: 2 [R1] dk X1, Y\n"},
           {"Ref,Qty,Digi-Key Part #,Manufacturer", "2: 2 [R1] dk X1, Y\n"},
           {"Ref,Qty,Digikey_PN,Manufacturer", "2: 2 [R1] dk X1, Y\n"},
           {"Ref,Qty,DK PN,Manufacturer", "2: 2 [R1] dk X1, Y\n"},
           {"Ref,Qty,Digi-Key,Manufacturer", "2: 2 [R1] dk X1, Y\n"},
           // "LCSC Part #" is JLCPCB's stock number, no manufacturer's part number.
           {"Designator,Qty,LCSC Part #,Manufacturer",
            "error: bom.csv: no part number column (DigiKey or manufacturer part number); found: Designator, Qty, "
            "LCSC Part #, Manufacturer"},
           // "Mfr" alone is the manufacturer, not its part number.
           {"Ref,Qty,Mfr,Manufacturer",
            "error: bom.csv: no part number column (DigiKey or manufacturer part number); found: Ref, Qty, Mfr, "
            "Manufacturer"},
       }) {
    // A header naming no part number column is reported with the cells it did find, in file order.
    EXPECT_EQ(read_summary(header + "\nR1,2,X1,Y\n"), expected) << header;
  }
}

// Specific names beat general ones regardless of order. With "Part Number" and "Manufacturer Part
// Number" the latter is the MPN ("M"), and "Quantity" beats "Quantity 1", giving 2.
TEST(ReadBom, MoreSpecificHeaderNamesWin) {
  // "Manufacturer Part Number" over "Part Number", "Quantity" over "Quantity 1", wherever they stand.
  EXPECT_EQ(read_summary("Part Number,Quantity 1,Manufacturer Part Number,Quantity\nP,1,M,2\n"),
            "2: 2 [] mpn M, \n");
  // Two columns with one name: the first.
  EXPECT_EQ(read_summary("Qty,MPN,MPN\n1,A,B\n"), "2: 1 [] mpn A, \n");
}

// A supplier part number counts as a DigiKey number only when the supplier cell in its numbered
// pair names DigiKey, in any of the spellings shown.
TEST(ReadBom, SupplierColumnsGiveDigikeyNumbersWhereTheSupplierIsDigikey) {
  const std::string text =
      "Ref,Qty,MPN,Supplier 1,Supplier Part Number 1,Supplier 2,Supplier Part Number 2\n"
      "R1,1,RC0603FR-0710KL,Mouser,603-RC0603FR-0710KL,Digi-Key,311-10.0KHRCT-ND\n"
      "C1,1,CL10B104KB8NNNC,DigiKey Electronics,1276-1000-1-ND,,\n"
      "U1,1,NE555DR,Mouser,595-NE555DR,,\n"
      "U2,1,,digikey,LM358DR2GOSCT-ND,,\n";
  // Row 2's DigiKey number comes from the second supplier pair. U1 has only a Mouser pair, so it
  // gets no dk. U2 has no MPN but still gets a DigiKey number from its supplier pair.
  EXPECT_EQ(read_summary(text),
            "2: 1 [R1] dk 311-10.0KHRCT-ND, mpn RC0603FR-0710KL, \n"
            "3: 1 [C1] dk 1276-1000-1-ND, mpn CL10B104KB8NNNC, \n"
            "4: 1 [U1] mpn NE555DR, \n"
            "5: 1 [U2] dk LM358DR2GOSCT-ND, \n");
  // Supplier columns alone make a header.
  EXPECT_EQ(read_summary("Qty,Supplier,Supplier Part Number\n2,Digi-Key,311-10.0KHRCT-ND\n"),
            "2: 2 [] dk 311-10.0KHRCT-ND, \n");
  // A supplier part number without its supplier says nothing of DigiKey.
  EXPECT_EQ(read_summary("Qty,MPN,Supplier 1,Supplier Part Number 2\n1,X1,Digi-Key,311-10.0KHRCT-ND\n"),
            "2: 1 [] mpn X1, \n");
}

// Overrides given as role and header pairs take the named role away from the built-in name table
// and take the named column away from any other role.
TEST(ReadBom, ColumnOverridesReplaceTheTable) {
  struct Case {
    std::string name;
    BomColumns columns;
    std::string text;
    std::string expected;
  };
  // Header names in overrides are matched after the same normalisation as the table, so
  // "Teile-Nr." finds "TEILE NR". The role name is case-insensitive.
  for (const auto& [name, columns, text, expected] : {
           Case{"headers the table does not know", {{"mpn", "Hersteller-Teilenummer"}, {"quantity", "Stück"}},
                "Stück,Hersteller-Teilenummer\n2,X1\n", "2: 2 [] mpn X1, \n"},
           {"matched normalised", {{"mpn", "Teile-Nr."}}, "Qty,TEILE NR\n2,X1\n", "2: 2 [] mpn X1, \n"},
           // The table's MPN column is no longer the MPN, and the named column is nothing else.
           {"instead of the table", {{"mpn", "Part Number"}}, "Qty,MPN,Part Number\n2,X1,P1\n", "2: 2 [] mpn P1, \n"},
           {"takes a column from another role", {{"digikey", "Part Number"}}, "Qty,MPN,Part Number\n2,X1,P1\n",
            "2: 2 [] dk P1, mpn X1, \n"},
           {"role in capitals", {{"MPN", "Teilenummer"}}, "Qty,Teilenummer\n2,X1\n", "2: 2 [] mpn X1, \n"},
           {"a dnp column", {{"dnp", "Bestückt"}, {"mpn", "Teil"}}, "Qty,Teil,Bestückt\n1,X1,yes\n1,X2,\n",
            "3: 1 [] mpn X2, \n2: skipped, do not populate\n"},
           {"a populate column keeps its sense", {{"dnp", "Fitted"}}, "Qty,MPN,Fitted\n1,X1,no\n1,X2,yes\n",
            "3: 1 [] mpn X2, \n2: skipped, do not populate\n"},
           {"the named column is missing", {{"mpn", "Mfr PN"}}, "Qty,MPN,DigiKey\n2,X1,D1\n",
            "error: bom.csv:1: no column \"Mfr PN\" (given for mpn); found: Qty, MPN, DigiKey"},
           {"unknown role", {{"colour", "Farbe"}}, "Qty,MPN\n2,X1\n",
            "error: unknown column role \"colour\"; roles: quantity, references, digikey, mpn, manufacturer, dnp, "
            "value, footprint, description, alternate"},
       }) {
    // A bad override fails before the file is read: an unknown role gives an error without a
    // file-name prefix, unlike a missing column, which names "bom.csv:1".
    EXPECT_EQ(read_summary(text, columns), expected) << name;
  }
}

// Alternate columns collect other approved part numbers for a line; cells may hold several,
// separated by ';' or '|'.
TEST(ReadBom, AlternateColumnsListTheTeamsApprovedParts) {
  struct Case {
    const char* name;
    BomColumns columns;
    std::string text;
    std::string expected;
  };
  // Placeholders, blank entries, case-insensitive repeats and the row's own MPN are dropped. So
  // "-;X1;A1;a1;N/A;;A1" leaves only A1.
  for (const auto& [name, columns, text, expected] : std::vector<Case>{
           {"several to a cell, by ; or |", {}, "Qty,MPN,Alt MPN\n1,LM358DR,LM358DR2G; LM2904DR | TLV9062\n",
            "2: 1 [] mpn LM358DR,  alt LM358DR2G | LM2904DR | TLV9062\n"},
           {"every alternate column, in file order", {}, "Qty,Second Source,MPN,MPN 2,DigiKey PN 2\n1,A1,X1,A2,A3-ND\n",
            "2: 1 [] mpn X1,  alt A1 | A2 | A3-ND\n"},
           {"placeholders, repeats and the row's own part are left out", {},
            "Qty,MPN,Alternative\n1,X1,\"-;X1;A1;a1;N/A;;A1\"\n", "2: 1 [] mpn X1,  alt A1\n"},
           {"merged rows keep every alternate once", {}, "Qty,MPN,Substitute\n1,X1,A1\n2,X1,A2;A1\n",
            "2: 3 [] mpn X1,  alt A1 | A2\n"},
           {"--column alternate replaces the table's and may be given twice",
            {{"alternate", "Backup"}, {"alternate", "Plan C"}}, "Qty,MPN,Alternate,Backup,Plan C\n1,X1,A0,B1,C1\n",
            "2: 1 [] mpn X1,  alt B1 | C1\n"},
           {"a named alternate column that is missing", {{"alternate", "Backup"}}, "Qty,MPN\n1,X1\n",
            "error: bom.csv:1: no column \"Backup\" (given for alternate); found: Qty, MPN"},
       }) {
    // When rows merge, their alternates are unioned in first-seen order: rows "A1" and "A2;A1"
    // give "A1 | A2" on a line of quantity 1 + 2 = 3.
    EXPECT_EQ(read_summary(text, columns), expected) << name;
  }
}

// ROLE=HEADER splits at the first '='. The role is trimmed and lower-cased, and the header is
// trimmed. A header that normalises to nothing ("mpn= _-. ") is refused.
TEST(ParseColumnOption, RoleEqualsHeader) {
  struct Case {
    std::string text;
    std::string expected;  // "role|header" or "error: ..."
  };
  const std::string roles = "roles: quantity, references, digikey, mpn, manufacturer, dnp, value, footprint, description, alternate";
  for (const auto& [text, expected] : {
           Case{"mpn=Mfr PN", "mpn|Mfr PN"},
           {"MPN = Mfr PN ", "mpn|Mfr PN"},
           {"digikey=DK=PN", "digikey|DK=PN"},
           {"quantity=Qty", "quantity|Qty"},
           {"colour=Farbe", "error: unknown column role \"colour\"; " + roles},
           {"=Mfr PN", "error: unknown column role \"\"; " + roles},
           {"Mfr PN", "error: \"Mfr PN\" is not ROLE=HEADER (" + roles + ")"},
           {"mpn=", "error: no header name given for mpn"},
           {"mpn= _-. ", "error: no header name given for mpn"},
       }) {
    // A parsed option is printed as "role|header" so both halves are checked in one comparison.
    auto parsed = parse_column_option(text);
    EXPECT_EQ(parsed ? parsed->first + "|" + parsed->second : "error: " + parsed.error(), expected) << text;
  }
}

// A column named for not populating skips a row on a truthy value. A column named Populate or
// Fitted has the opposite sense: "no" or "0" there skips the row, while an empty cell never skips
// under either.
TEST(ReadBom, DoNotPopulateValues) {
  struct Case {
    std::string column;
    std::string value;
    bool skipped;
  };
  for (const auto& [column, value, skipped] : {
           Case{"DNP", "DNP", true},       {"DNP", "yes", true},     {"DNP", "Y", true},
           {"DNP", "TRUE", true},          {"DNP", "1", true},       {"DNP", "x", true},
           {"DNP", "(DNF)", true},         {"DNP", "Excluded", true}, {"DNP", "", false},
           {"DNP", "no", false},           {"DNP", "0", false},      {"DNP", "false", false},
           {"DNP", "fitted", false},       {"Do Not Populate", "yes", true}, {"Do Not Populate", "", false},
           {"DNF", "x", true},             {"Exclude from BOM", "Excluded", true}, {"Exclude from BOM", "", false},
           {"Populate", "no", true},       {"Populate", "N", true},  {"Populate", "false", true},
           {"Populate", "0", true},        {"Populate", "DNP", true}, {"Populate", "yes", false},
           {"Populate", "", false},        {"Populate", "1", false}, {"Fitted", "no", true},
       }) {
    // The header has no quantity column, so a row that is not skipped counts its one designator R1
    // as quantity 1.
    const std::string expected = skipped ? "2: skipped, do not populate\n" : "2: 1 [R1] mpn X1, \n";
    EXPECT_EQ(read_summary("Ref,MPN," + column + "\nR1,X1," + value + "\n"), expected) << column << "=" << value;
  }
}

// With no quantity column the references are counted: lists separated by blanks, ',' or ';', and
// ranges written with '-', en dash or em dash. A reversed range counts the same as a forward one,
// "R10-R1" being 10.
TEST(ReadBom, QuantitiesFromReferences) {
  struct Case {
    std::string references;
    std::string expected;  // the quantity, then the warnings
  };
  for (const auto& [references, expected] : {
           Case{"R1", "1"},
           {"R1, R2, R3", "3"},
           {"R1 R2 R3 ", "3"},
           {"R1,R2;R3", "3"},
           {"R1-R4", "4"},
           {"C10-C12, C1", "4"},
           {"R4-R4", "1"},
           {"C3 - C10", "8"},
           {"C3- C10, C1", "9"},
           {"C3\xE2\x80\x93" "C10", "8"},            // en dash
           {"C3 \xE2\x80\x94 C10 C11", "9"},        // em dash
           {"R1-4", "4"},
           {"R10-R1", "10"},
           {"r1-R3", "3"},
           {"J1-1", "1"},
           {"R1-R10000000", "10000000"},
           // Not ranges: each counts as one part, and the line says so.
           {"R1-C4", "1; reference \"R1-C4\" counted as one part"},
           {"U1-A, U1-B", "2; reference \"U1-A\" and 1 more counted as one part each"},
           {"TP-GND R1", "2; reference \"TP-GND\" counted as one part"},
           {"R1-R2-R3", "1; reference \"R1-R2-R3\" counted as one part"},
           {"R0-R10000000",
            "error: bom.csv:2: references \"R0-R10000000\" name more than 10000000 parts; no row could be read"},
       }) {
    // "Value" is not a quantity column, so the quantity always comes from the references.
    // R0-R10000000 names 10000001 parts, one over the cap. Being the only row, that turns into a
    // file error ending "no row could be read".
    auto sheet = read_bom("Ref,MPN,Value\n\"" + references + "\",X1,1\n", "bom.csv");
    std::string got;
    if (!sheet) {
      got = "error: " + sheet.error();
    } else if (sheet->lines.size() == 1) {
      got = std::to_string(sheet->lines[0].quantity);
      for (const std::string& warning : sheet->lines[0].warnings) got += "; " + warning;
    } else if (sheet->skipped.size() == 1) {
      got = "skipped: " + sheet->skipped[0].reason;
    }
    EXPECT_EQ(got, expected) << references;
  }
}

// A quantity cell wins over counted references. A disagreement adds a warning stating both
// numbers, and an empty quantity cell lets the references count.
TEST(ReadBom, QuantityWinsOverReferencesThatDisagree) {
  struct Case {
    std::string name;
    std::string row;       // under "Ref,Qty,MPN"
    std::string expected;  // the quantity, then the warnings
  };
  for (const auto& [name, row, expected] : {
           Case{"agree", "\"R1,R2\",2,X1", "2"},
           {"more references", "\"R1-R4\",3,X1", "3; quantity 3, references name 4"},
           {"fewer references", "R1,5,X1", "5; quantity 5, references name 1"},
           {"a reference that is no range agrees", "U1-A,1,X1", "1"},
           {"a reference that is no range disagrees", "\"U1-A, U2\",3,X1",
            "3; reference \"U1-A\" counted as one part; quantity 3, references name 2"},
           {"past the limit", "R1-R99999999,2,X1", "2; quantity 2, references name more than 10000000"},
           {"empty quantity: the references count", "\"R1,R2\",,X1", "2"},
           {"no references", ",4,X1", "4"},
       }) {
    // Rows sit under "Ref,Qty,MPN"; each case must read as exactly one line so its quantity and
    // warnings can be compared.
    auto sheet = read_bom("Ref,Qty,MPN\n" + row + "\n", "bom.csv");
    ASSERT_TRUE(sheet) << sheet.error();
    ASSERT_EQ(sheet->lines.size(), 1u) << name;
    std::string got = std::to_string(sheet->lines[0].quantity);
    for (const std::string& warning : sheet->lines[0].warnings) got += "; " + warning;
    EXPECT_EQ(got, expected) << name;
  }
}

// With a limit of 10, counting stops once it passes the limit: R1-R5 plus R6-R20 reports 11, limit
// + 1, not 20. A range end of ten digits is not read as a range at all, so it counts as one part
// and is reported in first_unread. Separators alone count 0.
TEST(CountReferences, StopsPastTheLimit) {
  EXPECT_EQ(count_references("R1-R5", 10).parts, 5u);
  EXPECT_EQ(count_references("R1-R5, R6-R20", 10).parts, 11u);
  EXPECT_EQ(count_references("R1-R999999999", 10).parts, 11u);
  EXPECT_EQ(count_references("R1-R9999999999", 10).parts, 1u);  // ten digits: no range this reader knows
  EXPECT_EQ(count_references("R1-R9999999999", 10).first_unread, "R1-R9999999999");
  EXPECT_EQ(count_references(" , ;", 10).parts, 0u);
}

// Rows after the header that yield no line: each is either listed as skipped with its reason or,
// when fully empty, not a row at all.
TEST(ReadBom, RowsThatAreNoLines) {
  struct Case {
    std::string name;
    std::string rows;  // under "Ref,Qty,MPN,Manufacturer,Value"
    std::string expected;
  };
  for (const auto& [name, rows, expected] : {
           // A row of empty cells is skipped as "blank", while empty physical lines ("empty lines
           // are no rows") are never listed.
           Case{"blank row", ",,,,\nR1,1,X1,,\n", "3: 1 [R1] mpn X1, \n2: skipped, blank\n"},
           {"row of blanks", " , ,\t, ,\nR1,1,X1,,\n", "3: 1 [R1] mpn X1, \n2: skipped, blank\n"},
           {"empty lines are no rows", "\n\nR1,1,X1,,\n\n", "4: 1 [R1] mpn X1, \n"},
           {"totals row", "R1,1,X1,,\n,,,,Total\n", "2: 1 [R1] mpn X1, \n3: skipped, no part number or quantity\n"},
           {"quantity without part number stays a line", "R1,1,X1,,\n,4,,,Spacers\n,4,,,Spacers\n",
            "2: 1 [R1] mpn X1, \n3: 4 [] \n4: 4 [] \n"},
           {"references without part number stay a line", "TP1,,,,\n", "2: 1 [TP1] \n"},
           {"part number without quantity", "R1,1,X1,,\n,,X2,,\n",
            "2: 1 [R1] mpn X1, \n3: skipped, no quantity\n"},
           {"quantity 0", "R1,0,X1,,\n", "2: skipped, quantity 0\n"},
           {"quantity 0 without part number", ",0,,,\n", "2: skipped, no part number or quantity\n"},
       }) {
    EXPECT_EQ(read_summary("Ref,Qty,MPN,Manufacturer,Value\n" + rows), expected) << name;
  }
}

// Rows merge by DigiKey number when one is present, otherwise by MPN plus manufacturer, both
// compared without letter case. Quantities add up and references are joined with ", ".
TEST(ReadBom, MergesRowsNamingOnePart) {
  struct Case {
    std::string name;
    std::string rows;  // under "Ref,Qty,DigiKey,MPN,Manufacturer,Value"
    std::string expected;
  };
  for (const auto& [name, rows, expected] : {
           // A row with a DigiKey number never merges with a row holding only a matching MPN,
           // since their keys differ. Empty references are not joined, so ",2" + "R1,1" + ",1"
           // gives 4 [R1].
           Case{"same DigiKey number in any case", "R1,1,311-10.0KHRCT-ND,,,10k\nR2,2,311-10.0khrct-nd,,,10K\n",
                "2: 3 [R1, R2] dk 311-10.0KHRCT-ND, \n"},
           {"DigiKey number decides over MPN", "R1,1,D1,M1,,\nR2,1,D1,M2,,\n", "2: 2 [R1, R2] dk D1, mpn M1, \n"},
           {"different DigiKey numbers stay apart", "R1,1,D1,M1,,\nR2,1,D2,M1,,\n",
            "2: 1 [R1] dk D1, mpn M1, \n3: 1 [R2] dk D2, mpn M1, \n"},
           {"same MPN and manufacturer in any case",
            "R1,1,,RC0603FR-0710KL,YAGEO,\nR7,1,,rc0603fr-0710kl,Yageo,\nR3,1,,RC0603FR-0710KL,YAGEO,\n",
            "2: 3 [R1, R7, R3] mpn RC0603FR-0710KL, YAGEO\n"},
           {"same MPN, other manufacturer", "U1,1,,LM358D,TI,\nU2,1,,LM358D,onsemi,\n",
            "2: 1 [U1] mpn LM358D, TI\n3: 1 [U2] mpn LM358D, onsemi\n"},
           {"MPN alone does not meet a DigiKey number", "R1,1,D1,M1,,\nR2,1,,M1,,\n",
            "2: 1 [R1] dk D1, mpn M1, \n3: 1 [R2] mpn M1, \n"},
           {"first appearance keeps its place", "R1,1,,A,,\nC1,1,,B,,\nR2,1,,A,,\n",
            "2: 2 [R1, R2] mpn A, \n3: 1 [C1] mpn B, \n"},
           {"empty references are not joined", ",2,,A,,\nR1,1,,A,,\n,1,,A,,\n", "2: 4 [R1] mpn A, \n"},
           {"rows without part number are never merged", "TP1,1,,,,\nTP1,1,,,,\n", "2: 1 [TP1] \n3: 1 [TP1] \n"},
       }) {
    // All rows sit under the header "Ref,Qty,DigiKey,MPN,Manufacturer,Value".
    EXPECT_EQ(read_summary("Ref,Qty,DigiKey,MPN,Manufacturer,Value\n" + rows), expected) << name;
  }
  // The merged line keeps the first row's fields.
  auto sheet = read_bom("Ref,Qty,MPN,Value,Description\nR1,1,A,10k,first\nR2,1,a,10K,second\n", "bom.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->lines.size(), 1u);
  EXPECT_EQ(sheet->lines[0], (BomLine{.line = 2, .references = "R1, R2", .quantity = 2, .mpn = "A", .value = "10k",
                                      .description = "first", .source_lines = {2, 3}}));
}

// Every error names the file; errors about a particular row add ":line". Errors about the file as
// a whole (no header, not text, empty) carry the name alone.
TEST(ReadBom, ErrorsNameTheFile) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // Files of only blanks, only a byte-order mark or UTF-16 blanks count as empty. NUL bytes or
  // UTF-16 without a byte-order mark count as not text.
  for (const auto& [name, text, error] : {
           Case{"no part column", "Ref,Qty,Value\nR1,1,10k\n",
                "bom.csv: no part number column (DigiKey or manufacturer part number); found: Ref, Qty, Value"},
           {"KiCad 5 without part fields",
            "\"Source:\",\"/home/ana/b.sch\"\n\"Component Count:\",\"2\"\n\n"
            "\"Ref\",\"Qnty\",\"Value\",\"Cmp name\",\"Footprint\",\"Description\",\"Vendor\"\n"
            "\"R1 R2 \",\"2\",\"10k\",\"R\",\"R_0603\",\"Resistor\",\"\"\n",
            "bom.csv: no part number column (DigiKey or manufacturer part number); found: Ref, Qnty, Value, Cmp name, "
            "Footprint, Description, Vendor"},
           {"no quantity column", "MPN,Manufacturer\nX1,Y\n",
            "bom.csv: no quantity or references column; found: MPN, Manufacturer"},
           {"no known column at all", "a;b;c\n1;2;3\n",
            "bom.csv: no part number column (DigiKey or manufacturer part number); found: a, b, c"},
           {"empty", "", "bom.csv: the file is empty"},
           {"only line breaks", "\r\n\n  \n", "bom.csv: the file is empty"},
           {"only a byte-order mark", "\xEF\xBB\xBF", "bom.csv: the file is empty"},
           {"UTF-16 of blanks", bytes_of("\xFF\xFE \0\n\0"), "bom.csv: the file is empty"},
           {"NUL bytes", bytes_of("Ref,Qty,MPN\nR1,1,X\0\n"), "bom.csv: not a text file"},
           {"UTF-16 without a byte-order mark", bytes_of("Q\0t\0y\0"), "bom.csv: not a text file"},
           {"unterminated quote in the header", "Ref,Qty,\"MPN\nR1,1,X1\n", "bom.csv:1: quoted field not closed"},
           {"no row reads", "Ref,Qty,MPN\nR1,2x,X1\n\nR2,1.5,X2\n",
            "bom.csv:2: quantity \"2x\" is not a whole number; no row could be read"},
           {"no row reads, blank rows aside", "Ref,Qty,MPN\n,,\nR1,two,X1\n",
            "bom.csv:3: quantity \"two\" is not a whole number; no row could be read"},
           {"only a header", "Ref,Qty,MPN\n", "bom.csv:1: no rows after the header"},
           {"a header and blank rows", "\"Board\",\"x\"\nRef,Qty,MPN\n,,\n\n", "bom.csv:2: no rows after the header"},
       }) {
    EXPECT_EQ(read_summary(text), "error: " + error) << name;
  }
  // Fifty rows of preamble before the header: fifty-one rows would hide it.
  std::string preamble;
  for (int i = 0; i < 49; ++i) preamble += "note " + std::to_string(i) + "\n";
  EXPECT_EQ(read_summary(preamble + "Ref,Qty,MPN\nR1,1,X1\n"), "51: 1 [R1] mpn X1, \n");
  EXPECT_EQ(read_summary("extra\n" + preamble + "Ref,Qty,MPN\nR1,1,X1\n"),
            "error: bom.csv: no part number column (DigiKey or manufacturer part number); found: extra");
}

// A row that cannot be read is skipped with its reason in lenient mode; in strict mode the first
// such row, in file order, is the whole error.
TEST(ReadBom, RowsThatDoNotReadAreSkippedOrInStrictModeTheError) {
  struct Case {
    std::string name;
    std::string rows;     // under "Ref,Qty,MPN", after the row "R0,1,X0" on line 2
    std::string skipped;  // the summary's skipped rows
    std::string strict;   // the error in strict mode
  };
  for (const auto& [name, rows, skipped, strict] : {
           Case{"bad quantity", "R1,1,X1\n\nR2,2x,X2\n", "5: skipped, quantity \"2x\" is not a whole number\n",
                "bom.csv:5: quantity \"2x\" is not a whole number"},
           {"negative quantity", "R1,-1,X1\n", "3: skipped, quantity \"-1\" is not a whole number\n",
            "bom.csv:3: quantity \"-1\" is not a whole number"},
           {"fractional quantity", "R1,1.5,X1\n", "3: skipped, quantity \"1.5\" is not a whole number\n",
            "bom.csv:3: quantity \"1.5\" is not a whole number"},
           {"huge quantity", "R1,10000001,X1\n", "3: skipped, quantity \"10000001\" is more than 10000000\n",
            "bom.csv:3: quantity \"10000001\" is more than 10000000"},
           {"very long quantity", "R1," + std::string(100, '9') + ",X1\n",
            "3: skipped, quantity \"" + std::string(60, '9') + "…\" is more than 10000000\n",
            "bom.csv:3: quantity \"" + std::string(60, '9') + "…\" is more than 10000000"},
           {"quantity with control characters", "R1,\"1\x1b[2J\",X1\n",
            "3: skipped, quantity \"1\xEF\xBF\xBD\" is not a whole number\n",
            "bom.csv:3: quantity \"1\xEF\xBF\xBD\" is not a whole number"},
           {"bad quantity after a quoted line break", "R1,\"1\",\"X1\nsecond\"\nR2,x,X2\n",
            "5: skipped, quantity \"x\" is not a whole number\n", "bom.csv:5: quantity \"x\" is not a whole number"},
           {"unterminated quote", "R1,1,X1\nR2,1,\"X2\nR3,1,X3\n", "4: skipped, quoted field not closed\n",
            "bom.csv:4: quoted field not closed"},
           // Text after a closing quote: the rest of that line goes with the row, and the next line reads.
           {"text after a closing quote", "R1,1,\"X1\"x,\"y\nR2,1,X2\n",
            "3: skipped, stray quote (a field holding a quote must be quoted whole, each quote doubled)\n",
            "bom.csv:3: stray quote (a field holding a quote must be quoted whole, each quote doubled)"},
           {"in file order", "R1,y,X1\nR2,1,\"X2\"z\n",
            "3: skipped, quantity \"y\" is not a whole number\n"
            "4: skipped, stray quote (a field holding a quote must be quoted whole, each quote doubled)\n",
            "bom.csv:3: quantity \"y\" is not a whole number"},
       }) {
    const std::string text = "Ref,Qty,MPN\nR0,1,X0\n" + rows;
    auto sheet = read_bom(text, "bom.csv");
    ASSERT_TRUE(sheet) << name << ": " << sheet.error();
    std::string got;
    for (const SkippedRow& row : sheet->skipped) got += std::to_string(row.line) + ": skipped, " + row.reason + "\n";
    EXPECT_EQ(got, skipped) << name;
    EXPECT_FALSE(sheet->lines.empty()) << name;
    auto refused = read_bom(text, "bom.csv", {}, true);
    // Strict success is summarised while strict failure is the bare message, so the expected
    // strict string holds no "error: " prefix.
    EXPECT_EQ(refused ? summary(*refused) : refused.error(), strict) << name;
  }
}

// Bytes are decoded before parsing: UTF-8 with or without a byte-order mark, UTF-16 in either byte
// order by its byte-order mark, and Windows-1252 for anything else. The last adds the note "read
// as Windows-1252".
TEST(ReadBom, TextInAnyEncodingToolsSave) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // the summary, then the notes
  };
  // Each string starts with its byte-order mark. The little-endian text ends its line with CRLF
  // and the big-endian one with LF, so both line-break forms go through the UTF-16 path.
  const std::string utf16le = bytes_of("\xFF\xFEQ\0t\0y\0,\0M\0P\0N\0\n\0" "1\0,\0\xB5\0" "A\0\r\0\n\0");
  const std::string utf16be = bytes_of("\xFE\xFF\0Q\0t\0y\0,\0M\0P\0N\0\n\0" "1\0,\0\xB5\0A\0\n");
  // A surrogate pair followed by X, then a lone high surrogate at the very end, which becomes
  // U+FFFD.
  const std::string surrogates = bytes_of("\xFF\xFEQ\0t\0y\0,\0M\0P\0N\0\n\0" "1\0,\0\x3D\xD8\x00\xDEX\0\x00\xD8");
  for (const auto& [name, bytes, expected] : {
           Case{"UTF-8", "Qty,MPN\n1,\xC2\xB5" "A\n", "2: 1 [] mpn µA, \n"},
           {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFQty,MPN\n1,\xC2\xB5" "A\n", "2: 1 [] mpn µA, \n"},
           {"UTF-16 little-endian", utf16le, "2: 1 [] mpn µA, \n"},
           {"UTF-16 big-endian", utf16be, "2: 1 [] mpn µA, \n"},
           // A pair of surrogates is one character; a lone one is U+FFFD.
           {"UTF-16 surrogates", surrogates, "2: 1 [] mpn \xF0\x9F\x98\x80X\xEF\xBF\xBD, \n"},
           {"Windows-1252", "Qty,MPN,Manufacturer\n1,\xB5" "A,M\xFCller \x80 \x93" "Co\x94\n",
            "2: 1 [] mpn µA, Müller € “Co”\nnote: read as Windows-1252\n"},
           // Undefined in Windows-1252: U+FFFD, never a C1 control that could open a terminal string.
           {"Windows-1252 undefined bytes", "Qty,MPN,Manufacturer\n1,A,\x81\x8D\x8F\x90\x9Dz\n",
            "2: 1 [] mpn A, \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\nnote: read as Windows-1252\n"},
           // One byte that is not UTF-8 makes the whole file Windows-1252.
           {"UTF-8 look-alike in a Windows-1252 file", "Qty,MPN,Manufacturer\n1,\xC3\xA9,\xE9\n",
            "2: 1 [] mpn Ã©, é\nnote: read as Windows-1252\n"},
       }) {
    // Notes are appended after the summary, so a case without a note proves the file was taken as
    // UTF-8 or UTF-16.
    auto sheet = read_bom(bytes, "bom.csv");
    ASSERT_TRUE(sheet) << name << ": " << sheet.error();
    std::string got = summary(*sheet);
    for (const std::string& note : sheet->notes) got += "note: " + note + "\n";
    EXPECT_EQ(got, expected) << name;
  }
}

// A quote inside an unquoted field is an ordinary character, such as an inch mark, and never opens
// a quoted field, so no row is skipped.
TEST(ReadBom, QuotesInsideUnquotedFieldsAreCharacters) {
  struct Case {
    std::string name;
    std::string row;          // under "Qty,MPN,Description"
    std::string description;  // of the one line
  };
  for (const auto& [name, row, description] : {
           Case{"inch mark", "1,X1,Header 0.1\" pitch", "Header 0.1\" pitch"},
           {"at the end of the line", "1,X1,1/4\"", "1/4\""},
           {"several", "1,X1,3\" x 5\" board", "3\" x 5\" board"},
           {"beside a quoted field", "1,X1,\"a, b\"\"c\"", "a, b\"c"},
           {"inch mark then a delimiter", "1,X1,2.54\",", "2.54\""},
       }) {
    // Every row sits under "Qty,MPN,Description" and must give one line with no skipped rows.
    auto sheet = read_bom("Qty,MPN,Description\n" + row + "\n", "bom.csv");
    ASSERT_TRUE(sheet) << name << ": " << sheet.error();
    ASSERT_EQ(sheet->lines.size(), 1u) << name;
    EXPECT_EQ(sheet->lines[0].description, description) << name;
    EXPECT_TRUE(sheet->skipped.empty()) << name;
  }
}

// The decimal mark comes from the delimiter: ',' for a ';' file, '.' otherwise. Under '.', "1.000"
// is 1 and "1,000" is 1000.
TEST(ReadBom, QuantitiesReadWithTheFilesDecimalMark) {
  // After a row that reads, so that a row that does not is skipped rather than the file refused.
  EXPECT_EQ(read_summary("Ref,Qty,MPN\nR0,1,X0\nR1,\"1.000\",X1\nR2,\"1,000\",X2\nR3,2 pcs,X3\nR4,DNP,X4\nR5,1.5,X5\n"),
            "2: 1 [R0] mpn X0, \n3: 1 [R1] mpn X1, \n4: 1000 [R2] mpn X2, \n5: 2 [R3] mpn X3, \n"
            "6: skipped, do not populate\n7: skipped, quantity \"1.5\" is not a whole number\n");
  // In a ';' file the marks swap roles: "1.000" reads 1000 and "1,000" reads 1.
  EXPECT_EQ(read_summary("Ref;Qty;MPN\nR1;1.000;X1\nR2;1,000;X2\n"), "2: 1000 [R1] mpn X1, \n3: 1 [R2] mpn X2, \n");
}

// Placeholder part cells: do-not-populate words skip the row, other placeholders leave it without
// a part number. Only a whole-cell match counts, blanks around it ignored.
TEST(ReadBom, PlaceholdersInPartCellsAreNoPartNumbers) {
  struct Case {
    std::string cell;
    std::string expected;  // of the rows "R1,1,<cell>,," and "R2,1,<cell>,,", under "Ref,Qty,DigiKey,MPN,Manufacturer"
  };
  for (const auto& [cell, expected] : {
           Case{"DNP", "2: skipped, do not populate\n3: skipped, do not populate\n"},
           {"dni", "2: skipped, do not populate\n3: skipped, do not populate\n"},
           {"DNF", "2: skipped, do not populate\n3: skipped, do not populate\n"},
           {"NP", "2: skipped, do not populate\n3: skipped, do not populate\n"},
           {" Not Fitted ", "2: skipped, do not populate\n3: skipped, do not populate\n"},
           // The others leave the row without a part number: a line each, never merged.
           {"NC", "2: 1 [R1] \n3: 1 [R2] \n"},
           {"N/A", "2: 1 [R1] \n3: 1 [R2] \n"},
           {"-", "2: 1 [R1] \n3: 1 [R2] \n"},
           {"\xE2\x80\x94", "2: 1 [R1] \n3: 1 [R2] \n"},
           {"none", "2: 1 [R1] \n3: 1 [R2] \n"},
           // Only the whole cell: a part number holding the letters is a part number.
           {"DNP-100", "2: 2 [R1, R2] dk DNP-100, \n"},
           {"NC7SZ04", "2: 2 [R1, R2] dk NC7SZ04, \n"},
       }) {
    // Two identical rows per case show the difference: rows with a real part number merge into one
    // line of quantity 2, while placeholder rows stay apart.
    EXPECT_EQ(read_summary("Ref,Qty,DigiKey,MPN,Manufacturer\nR1,1," + cell + ",,\nR2,1," + cell + ",,\n"), expected)
        << cell;
  }
  // A placeholder in the DigiKey column leaves the MPN to look up, and the other way round.
  EXPECT_EQ(read_summary("Ref,Qty,DigiKey,MPN\nR1,1,-,X1\nR2,1,N/A,X1\nR3,1,D1,n/a\n"),
            "2: 2 [R1, R2] mpn X1, \n4: 1 [R3] dk D1, \n");
  // A do-not-populate word in either part column skips the row.
  EXPECT_EQ(read_summary("Ref,Qty,DigiKey,MPN\nR1,1,D1,DNP\nR2,1,D2,X2\n"),
            "3: 1 [R2] dk D2, mpn X2, \n2: skipped, do not populate\n");
  // So does one in a supplier's part number column.
  EXPECT_EQ(read_summary("Ref,Qty,Supplier 1,Supplier Part Number 1\nR1,1,Digi-Key,DNP\nR2,1,Digi-Key,D2\n"),
            "3: 1 [R2] dk D2, \n2: skipped, do not populate\n");
}

// Among candidate rows, the header is the one naming the most known columns; a tie goes to the
// earliest row.
TEST(ReadBom, TheHeaderIsTheRowNamingTheMostColumns) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  for (const auto& [name, text, expected] : {
           // The preamble row "Board,Qty,Part Number" names fewer known columns than the later
           // header, so it and its data row do not appear at all.
           Case{"a preamble that looks like a header",
                "Board,Qty,Part Number\nblinker,10,BL-01\n\nRef,Qty,MPN,Manufacturer,Description\nR1,2,X1,Y,10k\n",
                "5: 2 [R1] mpn X1, Y\n"},
           {"a tie goes to the earliest", "Ref,Qty,MPN\nR1,1,X1\nRefs,Qty,MPN\nR2,1,X2\n",
            "2: 1 [R1] mpn X1, \n4: 1 [R2] mpn X2, \n3: skipped, quantity \"Qty\" is not a whole number\n"},
           {"a row naming a part but no count is no header", "MPN,Manufacturer,Description,Value\nRef,Qty,MPN\nR1,1,X1\n",
            "3: 1 [R1] mpn X1, \n"},
       }) {
    EXPECT_EQ(read_summary(text), expected) << name;
  }
}

// Header names are matched after dropping parenthesised or bracketed notes and trailing plurals; a
// trailing number counts only when it is 1.
TEST(ReadBom, HeaderNamesInParenthesesAndPlurals) {
  struct Case {
    std::string header;
    std::string expected;  // of the row "R1 R2,2,X1,Y"
  };
  for (const auto& [header, expected] : {
           Case{"Reference(s),Qty.,MPN,Manufacturer", "2: 2 [R1 R2] mpn X1, Y\n"},
           {"Designator(s),Quantity (per board),Mfr. Part Number,Manufacturer", "2: 2 [R1 R2] mpn X1, Y\n"},
           {"Ref [1],Qty [pcs],MPNs,Manufacturers", "2: 2 [R1 R2] mpn X1, Y\n"},
           {"Designators,Amounts,Manufacturer Part Numbers,Mfr", "2: 2 [R1 R2] mpn X1, Y\n"},
           {"Designator,Quantity,Manufacturer Part Number 1,Manufacturer 1", "2: 2 [R1 R2] mpn X1, Y\n"},
           // Only the first maker's columns, and only theirs: "Value 1" is nothing known.
           {"Designator,Quantity,Manufacturer Part Number 2,Value 1",
            "error: bom.csv: no part number column (DigiKey or manufacturer part number); found: Designator, Quantity, "
            "Manufacturer Part Number 2, Value 1"},
           // "Part" is no plural of a known name: no references column.
           {"Part,Qty,MPN,Manufacturer", "2: 2 [] mpn X1, Y\n"},
       }) {
    // Every header is followed by the row "R1 R2,2,X1,Y", quoted so the blank stays inside one
    // references cell.
    EXPECT_EQ(read_summary(header + "\n\"R1 R2\",2,X1,Y\n"), expected) << header;
  }
  // header_key yields the normalised form used for matching: lower case, with the parenthesised
  // part dropped or, when it is the whole name, unwrapped.
  EXPECT_EQ(header_key("Quantity (per board)"), "quantity");
  EXPECT_EQ(header_key("(DNP)"), "dnp");
}

// Every kept field is made inert: control characters, including escape sequences and C1 controls,
// become U+FFFD, so printing a sheet cannot drive a terminal.
TEST(ReadBom, CellsKeptAreInert) {
  // An operating-system-command escape sequence ended by BEL, placed inside the DigiKey cell.
  const std::string osc = "\x1b]52;c;ZWNobyBoaQ==\x07";
  auto sheet = read_bom("Ref,Qty,DigiKey,MPN,Manufacturer,Value,Footprint,Description\n"
                   "\"R1\x1b[2J\",1,\"D1" + osc + "\",\"X1\xC2\x9b" "1m\",\"Y\x01Z\",\"10k\x1b[31m\",\"F\x07\",\"a\tb\"\n",
                   "bom.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->lines.size(), 1u);
  const BomLine& line = sheet->lines[0];
  // An escape sequence with its parameter bytes ends up as one U+FFFD, not one per byte.
  EXPECT_EQ(line.references, "R1\xEF\xBF\xBD");
  EXPECT_EQ(line.digikey_pn, "D1\xEF\xBF\xBD");
  EXPECT_EQ(line.mpn, "X1\xEF\xBF\xBD");
  EXPECT_EQ(line.manufacturer, "Y\xEF\xBF\xBDZ");
  EXPECT_EQ(line.value, "10k\xEF\xBF\xBD");
  EXPECT_EQ(line.footprint, "F\xEF\xBF\xBD");
  // A tab becomes a plain blank rather than U+FFFD.
  EXPECT_EQ(line.description, "a b");
}

TEST(ReadBom, MergedLinesListTheirSourceLines) {
  auto sheet = read_bom("Ref,Qty,DigiKey,MPN\nR1,1,D1,\nC1,1,,M1\nR2,1,d1,\n\nR3,2,D1,\nC2,1,,m1\n", "bom.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->lines.size(), 2u);
  EXPECT_EQ(sheet->lines[0].source_lines, (std::vector<uint64_t>{2, 4, 6}));
  EXPECT_EQ(sheet->lines[0].quantity, 4u);
  EXPECT_EQ(sheet->lines[1].source_lines, (std::vector<uint64_t>{3, 7}));
  // A warning repeated by merged rows is written once.
  sheet = read_bom("Ref,Qty,MPN\nU1-A,1,X1\nU1-A,1,X1\n", "bom.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->lines.size(), 1u);
  EXPECT_EQ(sheet->lines[0].warnings, std::vector<std::string>{});
  // Each row warns "quantity 1, references name 2"; after merging, the line holds that warning
  // once.
  sheet = read_bom("Ref,Qty,MPN\n\"R1,R2\",1,X1\n\"R3,R4\",1,X1\n", "bom.csv");
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->lines[0].warnings, std::vector<std::string>{"quantity 1, references name 2"});
}

// lookup_part prefers the DigiKey number, falls back to the MPN, and gives an empty string for a
// line with neither.
TEST(LookupPart, DigikeyNumberElseManufacturers) {
  EXPECT_EQ(lookup_part(BomLine{.digikey_pn = "311-10.0KHRCT-ND", .mpn = "RC0603FR-0710KL"}), "311-10.0KHRCT-ND");
  EXPECT_EQ(lookup_part(BomLine{.mpn = "RC0603FR-0710KL"}), "RC0603FR-0710KL");
  EXPECT_EQ(lookup_part(BomLine{.references = "TP1", .quantity = 1}), "");
}

}  // namespace
