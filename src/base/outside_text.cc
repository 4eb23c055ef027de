#include "base/outside_text.h"

#include "base/utf8.h"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
constexpr char32_t ESC = 0x1B, BEL = 0x07, C1_ST = 0x9C, C1_CSI = 0x9B;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Opens a control string, which a terminal swallows up to its terminator.
bool opens_string(char32_t introducer, bool after_esc) {
  if (after_esc)
    return introducer == ']' || introducer == 'P' || introducer == 'X' || introducer == '^' || introducer == '_';
  return introducer == 0x9D || introducer == 0x90 || introducer == 0x98 || introducer == 0x9E || introducer == 0x9F;
}

struct Reader {
  std::string_view text;
  size_t at = 0;
  bool done() const { return at >= text.size(); }
  char32_t peek() const { return utf8_char_at(text, at).code; }
  char32_t take() {
    Utf8Char c = utf8_char_at(text, at);
    at += c.size;
    return c.code;
  }
};

// After CSI: parameter and intermediate bytes, then the final byte. A character that
// cannot belong to the sequence ends it unconsumed.
void skip_csi(Reader& in) {
  while (!in.done()) {
    char32_t c = in.peek();
    if (c >= 0x20 && c <= 0x3F) {
      in.take();
    } else {
      if (c >= 0x40 && c <= 0x7E) in.take();
      return;
    }
  }
}

// After OSC, DCS, SOS, PM or APC: everything up to BEL or ST (ESC \ or U+009C).
void skip_string(Reader& in) {
  while (!in.done()) {
    char32_t c = in.take();
    if (c == BEL || c == C1_ST) return;
    if (c == ESC && !in.done() && in.peek() == '\\') {
      in.take();
      return;
    }
  }
}

// After a lone ESC: intermediates and one final character, as in "ESC ( B".
void skip_escape(Reader& in) {
  while (!in.done() && in.peek() >= 0x20 && in.peek() <= 0x2F) in.take();
  if (!in.done() && in.peek() >= 0x30 && in.peek() <= 0x7E) in.take();
}

// Consumes the sequence that `c` (just taken) introduces.
void skip_sequence(Reader& in, char32_t c) {
  if (c == C1_CSI) return skip_csi(in);
  if (opens_string(c, false)) return skip_string(in);
  if (c != ESC || in.done()) return;
  char32_t next = in.peek();
  if (next == '[') {
    in.take();
    skip_csi(in);
  } else if (opens_string(next, true)) {
    in.take();
    skip_string(in);
  } else {
    skip_escape(in);
  }
}

std::string made_inert(std::string_view text, std::size_t max) {
  std::string out;
  Reader in{text};
  while (!in.done()) {
    size_t start = in.at;
    char32_t c = in.take();
    std::string_view piece = text.substr(start, in.at - start);
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      piece = " ";
    } else if (is_control(c)) {
      skip_sequence(in, c);
      piece = REPLACEMENT;
    } else if (c == 0xFFFD) {
      piece = REPLACEMENT;  // also stands for an ill-formed subpart
    }
    if (out.size() + piece.size() > max) {
      out += ELLIPSIS;
      break;
    }
    out += piece;
  }
  return out;
}

}  // namespace

std::string outside_text(std::string_view text) { return made_inert(text, OUTSIDE_TEXT_MAX); }

std::string inert_text(std::string_view text) { return made_inert(text, std::string_view::npos); }
