// The compiler's side of numeric editing, as the tests need it: a small picture compiler that
// turns a picture string into the edit program and flag word generated code would pass, and a
// reference editor that formats a value by the COBOL editing rules, written from those rules
// (left to right over the picture), not from the run time's right-to-left engine.
//
// Pictures use "." for the decimal point and "," for the separator whatever characters the
// program header gives them; the editor writes the header's characters.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace gencode_test {

// One picture position: its symbol ('9', 'Z', '*', '$', '+', '-', ',', '.', 'B', '0', '/', 'V',
// 'C' for CR, 'D' for DB; CR and DB take two positions but one symbol).
struct PicSymbol {
  char c;
  bool floating = false;
};

struct EditPicture {
  std::string text;
  std::vector<PicSymbol> symbols;
  std::vector<uint8_t> program;
  uint32_t flags = 0;   // the caller's flag word, program length included
  int digits = 0;       // digit positions (the first floating symbol not counted)
  int decimals = 0;     // digit positions right of the decimal point
  int exponent_digits = 0;  // digit positions after E
  int width = 0;        // item length
  char floating = 0;    // '$', '+', '-' or 0
  bool star = false;
  std::string currency; // inline currency string, empty for the header's sign
};

inline std::vector<char> expand_picture(const std::string& text) {
  std::vector<char> out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c == 'C' && i + 1 < text.size() && text[i + 1] == 'R') ||
        (c == 'D' && i + 1 < text.size() && text[i + 1] == 'B')) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t repeat = 1;
    if (i + 1 < text.size() && text[i + 1] == '(') {
      const size_t close = text.find(')', i);
      repeat = std::stoul(text.substr(i + 2, close - i - 2));
      i = close;
    }
    out.insert(out.end(), repeat, c);
  }
  return out;
}

inline uint8_t pic_opcode(char c) {
  switch (c) {
    case 'B': return 0;
    case '-': return 1;
    case '+': return 2;
    case '0': return 3;
    case '9': return 4;
    case '$': return 5;
    case 'Z': return 6;
    case ',': return 7;
    case 'C': return 8;
    case '/': return 9;
    case 'V': return 10;
    case 'D': return 11;
    case 'P': return 12;
    case '*': return 13;
    case '.': return 14;
    case 'E': return 14;
  }
  throw std::invalid_argument(std::string("picture symbol ") + c);
}

inline bool pic_insertion(char c) { return c == ',' || c == 'B' || c == '0' || c == '/'; }

// Compiles text; blank_when_zero adds BLANK WHEN ZERO; currency, when not empty, is the inline
// currency string that "$" stands for.
inline EditPicture compile_picture(const std::string& text, bool blank_when_zero = false,
                                   const std::string& currency = "") {
  EditPicture p;
  p.text = text;
  p.currency = currency;
  const std::vector<char> chars = expand_picture(text);
  for (char c : chars) p.symbols.push_back({c});
  // The floating string: the first of $, + or - followed (past insertion characters) by another.
  for (size_t i = 0; i < p.symbols.size(); ++i) {
    const char c = p.symbols[i].c;
    if (c != '$' && c != '+' && c != '-') continue;
    size_t j = i + 1;
    while (j < p.symbols.size() && pic_insertion(p.symbols[j].c)) ++j;
    if (j < p.symbols.size() && p.symbols[j].c == c) {
      p.floating = c;
      size_t last = i;
      for (size_t k = i; k < p.symbols.size() && (p.symbols[k].c == c || pic_insertion(p.symbols[k].c)); ++k) {
        if (p.symbols[k].c == c) last = k;
      }
      for (size_t k = i; k <= last; ++k) {
        if (p.symbols[k].c == c) p.symbols[k].floating = true;
      }
    }
    break;
  }
  bool first_floating = true, after_point = false, any_nine = false, exponent = false;
  for (const PicSymbol& s : p.symbols) {
    if (s.c == 'E') exponent = true;
    if (exponent) {
      if (s.c == '9') ++p.exponent_digits;
      p.width += 1;
      continue;
    }
    const bool digit = s.c == '9' || s.c == 'Z' || s.c == '*' || s.floating;
    if (s.floating && first_floating) {
      first_floating = false;
    } else if (digit) {
      ++p.digits;
      if (after_point) ++p.decimals;
    }
    if (s.c == '.' || s.c == 'V') after_point = true;
    if (s.c == '9') any_nine = true;
    if (s.c == '*') p.star = true;
    if (s.c == 'C' || s.c == 'D') {
      p.width += 2;
    } else if (s.c == '$' && !s.floating && !currency.empty()) {
      p.width += static_cast<int>(currency.size());
    } else if (s.c != 'V' && s.c != 'P') {
      p.width += 1;
    }
  }
  // Runs of like symbols, at most 16 long; a fixed "$" with an inline string spans the string.
  bool inline_written = false;
  for (size_t i = 0; i < p.symbols.size();) {
    const char c = p.symbols[i].c;
    size_t n = 1;
    while (i + n < p.symbols.size() && p.symbols[i + n].c == c && n < 16 && c != 'C' &&
           c != 'D' && c != '+' && c != '-' && !(c == '$' && !p.symbols[i].floating)) {
      ++n;
    }
    if ((c == '+' || c == '-') && p.symbols[i].floating) {
      while (i + n < p.symbols.size() && p.symbols[i + n].c == c && n < 16) ++n;
    }
    if (c == '$' && p.symbols[i].floating) {
      while (i + n < p.symbols.size() && p.symbols[i + n].c == c && n < 16) ++n;
    }
    int length = static_cast<int>(n);
    if (c == 'C' || c == 'D') length = 2;
    if (c == '$' && !p.symbols[i].floating && !currency.empty()) {
      length = static_cast<int>(currency.size());
    }
    uint8_t opcode = pic_opcode(c);
    if (c == '$' && !currency.empty() && !inline_written) {
      opcode = 15;
      inline_written = true;
      p.program.push_back(static_cast<uint8_t>(opcode << 4 | (length - 1)));
      p.program.insert(p.program.end(), currency.begin(), currency.end());
      p.program.push_back(0);
    } else {
      p.program.push_back(static_cast<uint8_t>(opcode << 4 | (length - 1)));
    }
    i += n;
  }
  p.flags = static_cast<uint32_t>(p.program.size());
  if (blank_when_zero || !any_nine) p.flags |= 0x100;
  if (p.star) p.flags |= 0x400 | (any_nine ? 0 : 0x200);
  if (p.floating == '$') p.flags |= 0x800;
  if (p.floating == '+') p.flags |= 0x1000;
  if (p.floating == '-') p.flags |= 0x2000;
  if (exponent) p.flags |= 0x8000;
  return p;
}

struct EditChars {
  char decimal_point = '.';
  char separator = ',';
  std::string currency = "$";
};

// The value integer_digits.fraction_digits (digit characters), negative or not, edited into the
// picture by the COBOL rules, as ASCII text.
inline std::string reference_edit(const EditPicture& p, const std::string& integer_digits,
                                  const std::string& fraction_digits, bool negative,
                                  const EditChars& chars) {
  const int integer_positions = p.digits - p.decimals;
  std::string ints = integer_digits;
  if (static_cast<int>(ints.size()) < integer_positions) {
    ints.insert(0, static_cast<size_t>(integer_positions) - ints.size(), '0');
  }
  ints = ints.substr(ints.size() - static_cast<size_t>(integer_positions));
  std::string fracs = fraction_digits;
  fracs.resize(static_cast<size_t>(p.decimals), '0');
  const std::string value = ints + fracs;
  const bool zero = value.find_first_not_of('0') == std::string::npos;
  const bool minus = negative && !zero;
  const std::string currency = p.currency.empty() ? chars.currency : p.currency;

  if (zero && (p.flags & 0x100)) {
    std::string out;
    for (const PicSymbol& s : p.symbols) {
      if (s.c == 'V' || s.c == 'P') continue;
      const int w = s.c == 'C' || s.c == 'D' ? 2
                    : (s.c == '$' && !s.floating) ? static_cast<int>(currency.size())
                                                  : 1;
      if ((p.flags & 0x200) && s.c == '.') {
        out += chars.decimal_point;
      } else {
        out.append(static_cast<size_t>(w), (p.flags & 0x200) ? '*' : ' ');
      }
    }
    return out;
  }

  // Each position's text, and whether it is a digit position and its digit.
  struct Pos {
    std::string text;
    bool digit = false, suppressible = false, insertion = false, floating = false;
  };
  std::vector<Pos> pos;
  size_t next = 0;
  bool first_floating = true;
  for (const PicSymbol& s : p.symbols) {
    Pos q;
    if (s.floating && first_floating) {
      first_floating = false;
      q.floating = q.suppressible = true;
      q.text = "0";
    } else if (s.c == '9' || s.c == 'Z' || s.c == '*' || s.floating) {
      q.digit = true;
      q.suppressible = s.c != '9';
      q.floating = s.floating;
      q.text = std::string(1, value[next++]);
    } else {
      switch (s.c) {
        case ',': q.text = chars.separator; q.insertion = true; break;
        case 'B': q.text = " "; q.insertion = true; break;
        case '0': q.text = "0"; q.insertion = true; break;
        case '/': q.text = "/"; q.insertion = true; break;
        case '.': q.text = chars.decimal_point; break;
        case 'V': case 'P': continue;
        case '+': q.text = minus ? "-" : "+"; break;
        case '-': q.text = minus ? "-" : " "; break;
        case '$': q.text = currency; break;
        case 'C': q.text = minus ? "CR" : "  "; break;
        case 'D': q.text = minus ? "DB" : "  "; break;
      }
    }
    pos.push_back(q);
  }
  // The suppression zone: from the first suppressible position up to the first nonzero digit, a
  // "9", the decimal point or another symbol that is not an insertion character; the insertion
  // characters inside it are suppressed with the digits.
  size_t start = 0;
  while (start < pos.size() && !pos[start].suppressible) ++start;
  size_t end = start;
  while (end < pos.size() &&
         ((pos[end].suppressible && pos[end].text == "0") || pos[end].insertion)) {
    ++end;
  }
  if (end > start) {
    const char fill = p.star && !p.floating ? '*' : ' ';
    for (size_t i = start; i < end; ++i) pos[i].text = std::string(1, fill);
    if (p.floating) {
      std::string symbol;
      if (p.floating == '$') symbol = currency;
      else if (minus) symbol = "-";
      else symbol = p.floating == '+' ? "+" : " ";
      // The symbol ends at the zone's last position, over the fill before it.
      for (size_t k = 0; k < symbol.size() && k < end; ++k) {
        pos[end - 1 - k].text = std::string(1, symbol[symbol.size() - 1 - k]);
      }
    }
  }
  std::string out;
  for (const Pos& q : pos) out += q.text;
  return out;
}

// ASCII editing text in the EBCDIC symbols (the program's own characters stay as they are).
inline std::vector<uint8_t> to_ebcdic_symbols(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    switch (c) {
      case ' ': out.push_back(0x40); break;
      case '+': out.push_back(0x4E); break;
      case '-': out.push_back(0x60); break;
      case '*': out.push_back(0x5C); break;
      case '/': out.push_back(0x61); break;
      case 'E': out.push_back(0xC5); break;
      default:
        out.push_back(c >= '0' && c <= '9' ? static_cast<uint8_t>(0xF0 + (c - '0'))
                                           : static_cast<uint8_t>(c));
    }
  }
  return out;
}

}  // namespace gencode_test
