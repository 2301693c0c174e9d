// The MFS source parsers (mfsparse.h). Every write goes through a bound check against the item's
// width from mfsiface.h; the statement's text is gathered into a local buffer first.
#include "mfsparse.h"

#include <cstring>
#include <string_view>

namespace mfs {

namespace {

using Text = std::string_view;

// Copies s to out (an empty view may have no data at all).
void put_text(void* out, Text s) {
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
}

void fail(ParseMessage& msg, const char* id, Text v1 = {}, Text v2 = {}) {
  std::memcpy(msg.id, id, 4);
  std::memset(msg.var1, ' ', kMsgVar);
  std::memset(msg.var2, ' ', kMsgVar);
  put_text(msg.var1, v1.substr(0, kMsgVar));
  put_text(msg.var2, v2.substr(0, kMsgVar));
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool name_start(unsigned char c) { return is_letter(c) || c == '@' || c == '#' || c == '$'; }
bool name_char(unsigned char c) { return name_start(c) || is_digit(c); }

// A name of 1-8 characters: a letter, @, # or $, then also digits.
bool valid_name(Text s) {
  if (s.empty() || s.size() > 8 || !name_start(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!name_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digits only, 1 to 8 of them: their value in *v.
bool number(Text s, uint32_t* v) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t n = 0;
  for (char c : s) {
    if (!is_digit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  *v = n;
  return true;
}

// v as 8 digits at out.
void put_digits(unsigned char* out, uint32_t v) {
  for (int i = 7; i >= 0; --i, v /= 10) out[i] = static_cast<unsigned char>('0' + v % 10);
}

// Splits s at commas outside quotes and parentheses, up to max parts; false when there are more.
template <size_t max>
bool split_top(Text s, Text (&parts)[max], size_t* count) {
  size_t n = 0, start = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : ',';
    if (quoted) {
      if (c == '\'') quoted = false;
      if (i < s.size()) continue;
    }
    if (c == '\'') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && (depth == 0 || i == s.size())) {
      if (n == max) return false;
      parts[n++] = s.substr(start, i - start);
      start = i + 1;
    }
  }
  *count = n;
  return true;
}

// The inside of "(...)", or false.
bool inside(Text s, Text* in) {
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  *in = s.substr(1, s.size() - 2);
  return true;
}

int hex(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Gathers the statement's characters: line 1 columns 1-71, then columns 16-71 of each line that
// continues it: a line follows one whose column 72 is not blank, or one that the reader found
// continued past column 72, which the lines show as a later line that is not blank. A continued
// line's trailing blanks are dropped unless a quote is open at its end, so that operands broken
// after a comma join up. False for a statement still continued on its 40th line.
bool gather(const unsigned char* text, char* out, size_t* size) {
  size_t last = 0;  // the last line that is not blank
  for (size_t k = 0; k < kStatementLines; ++k) {
    const unsigned char* line = text + k * kStatementColumns;
    for (size_t c = 0; c < kStatementColumns; ++c) {
      if (line[c] != ' ') {
        last = k;
        break;
      }
    }
  }
  size_t n = 0;
  bool quoted = false;
  for (size_t k = 0; k < kStatementLines; ++k) {
    const unsigned char* line = text + k * kStatementColumns;
    for (size_t c = k == 0 ? 0 : 15; c < kStatementColumns - 1; ++c) {
      if (line[c] == '\'') quoted = !quoted;
      out[n++] = static_cast<char>(line[c]);
    }
    if (line[kStatementColumns - 1] == ' ' && k >= last) {
      *size = n;
      return true;
    }
    while (!quoted && n > 0 && out[n - 1] == ' ') --n;
  }
  return false;
}

// The operands' special forms (mfsiface.h): numbers as 8 digits, POS and EXIT as digit groups,
// FILL=C'c' and X'hh' as the character. Writes the value at out (kOperandValueMax bytes,
// blank); false for a malformed number.
bool special_value(Text operation, Text keyword, Text value, unsigned char* out, bool* done) {
  *done = true;
  uint32_t v = 0;
  if (keyword == "LTH" || (keyword == "PAGE" && operation == "DEV")) {
    Text first = value;
    Text in;
    size_t n = 0;
    if (keyword == "PAGE" && inside(value, &in)) {
      Text all[kSublistMax];
      if (!split_top(in, all, &n) || n == 0) return false;
      first = all[0];
    }
    if (!number(first, &v)) return false;
    put_digits(out, v);
    return true;
  }
  if (keyword == "POS" || keyword == "EXIT") {
    Text in, parts[3];
    size_t n = 0;
    const size_t want_min = 2, want_max = keyword == "POS" ? 3 : 2;
    if (!inside(value, &in) || !split_top(in, parts, &n) || n < want_min || n > want_max) {
      return false;
    }
    std::memset(out, ' ', 26);
    for (size_t i = 0; i < 3; ++i) {
      if (i >= want_max) break;
      v = 0;
      if (i < n && (!number(parts[i], &v) || (keyword == "POS" && (v < 1 || v > 255)))) {
        return false;
      }
      put_digits(out + 9 * i, v);
      if (i + 1 < want_max) out[9 * i + 8] = ',';
    }
    return true;
  }
  if (keyword == "FILL" && value.size() >= 3 && value[1] == '\'' &&
      (value[0] == 'C' || value[0] == 'X')) {
    if (value[0] == 'C') {
      out[0] = static_cast<unsigned char>(value[2]);
      return true;
    }
    const int hi = value.size() >= 4 ? hex(static_cast<unsigned char>(value[2])) : -1;
    const int lo = value.size() >= 4 ? hex(static_cast<unsigned char>(value[3])) : -1;
    if (hi < 0 || lo < 0) return false;
    out[0] = static_cast<unsigned char>(hi * 16 + lo);
    return true;
  }
  *done = false;
  return true;
}

// CURSOR=((line,col[,field]),...): the positions into *cursors; false when malformed or too many.
bool cursor_positions(Text value, StatementCursors* cursors, ParseMessage& msg, Text page) {
  Text in;
  Text items[kMaxCursors];
  size_t n = 0;
  if (!inside(value, &in)) return false;
  if (!split_top(in, items, &n)) {
    fail(msg, kMsgTooManyCursors, page);
    return true;
  }
  if (n > kMaxCursors - cursors->count) {
    fail(msg, kMsgTooManyCursors, page);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    Text pos, parts[3];
    size_t k = 0;
    uint32_t line = 0, column = 0;
    if (!inside(items[i], &pos) || !split_top(pos, parts, &k) || k < 2 ||
        !number(parts[0], &line) || !number(parts[1], &column) || line < 1 || line > 255 ||
        column < 1 || column > 255 || (k == 3 && !valid_name(parts[2]))) {
      return false;
    }
    CursorPos& c = cursors->pos[cursors->count++];
    c.line = static_cast<uint8_t>(line);
    c.column = static_cast<uint8_t>(column);
    std::memset(c.field, ' ', 8);
    if (k == 3) put_text(c.field, parts[2]);
  }
  return true;
}

}  // namespace

// --- DBX42SEQ --------------------------------------------------------------------------------

void LineBuilder::start(unsigned char* line) {
  line_ = line;
  std::memset(line_, ' ', kSeqLine);
  column_ = 0;
  cr_ = false;
  long_ = false;
}

void LineBuilder::put(unsigned char c) {
  // A comment ends on its own line: its column 72 and beyond are not kept, so that no comment,
  // however long, takes the next line in as its continuation.
  const bool comment = column_ > 0 && line_[0] == '*';
  if (column_ < kSeqStatementArea - 1 || (column_ == kSeqStatementArea - 1 && !comment)) {
    line_[column_] = c;
  } else if (column_ >= kSeqLine) {
    if (c != ' ') long_ = true;
  } else if (column_ >= kSeqSequenceEnd && !comment) {
    line_[column_] = c;
  }
  if (column_ < UINT32_MAX) ++column_;
}

void LineBuilder::add(unsigned char c) {
  if (cr_) {
    cr_ = false;
    put('\r');
  }
  if (c == '\r') {
    cr_ = true;
  } else if (c == '\t') {
    do put(' ');
    while (column_ % 8 != 0 && column_ < UINT32_MAX);
  } else {
    put(c);
  }
}

bool LineBuilder::finish() {
  cr_ = false;
  return !long_;
}

void seq_split(const unsigned char* data, size_t size,
               void (*line)(void* context, const unsigned char* buffer, bool fits, uint32_t number),
               void* context) {
  unsigned char buffer[kSeqLine];
  LineBuilder b;
  uint32_t number = 0;
  size_t i = 0;
  while (i < size) {
    b.start(buffer);
    while (i < size && data[i] != '\n') b.add(data[i++]);
    ++i;  // past the line end
    line(context, buffer, b.finish(), ++number);
  }
}

void statement_line_read(StatementLines& s, const unsigned char* line, bool fits, uint32_t number) {
  const bool first = s.read == 0;
  s.read = number;
  if (first || s.ended || !fits) s.first = number;
  bool ended = true;
  for (size_t c = kSeqColumns - 1; c < kSeqLine; ++c) ended = ended && line[c] == ' ';
  s.ended = !fits || ended;
}

// --- IMSMACOP --------------------------------------------------------------------------------

int32_t macop_priming(const unsigned char* line) {
  return std::memcmp(line, "\\USE1024", 8) == 0 || std::memcmp(line, "\\FMTGEN ", 8) == 0 ? 0 : 8;
}

int32_t macop_parse(const unsigned char* text, unsigned char* parsed, ParseMessage& msg,
                    StatementCursors* cursors) {
  std::memset(parsed, ' ', kParsedStatement);
  put16(parsed + kParsedCount, 0);
  msg.id[0] = '\0';
  if (cursors) cursors->count = 0;
  auto failed = [&](const char* id, Text v1 = {}, Text v2 = {}) {
    fail(msg, id, v1, v2);
    std::memset(parsed, ' ', kParsedStatement);
    put16(parsed + kParsedCount, 0);
    if (cursors) cursors->count = 0;
    return 8;
  };
  if (text[0] == '*') return 0;
  char gathered[kStatementText];
  size_t size = 0;
  if (!gather(text, gathered, &size)) return failed(kMsgTooManyLines);
  const Text s(gathered, size);
  size_t at = 0;
  auto word = [&]() {
    const size_t from = at;
    while (at < s.size() && s[at] != ' ') ++at;
    return s.substr(from, at - from);
  };
  auto blanks = [&]() {
    while (at < s.size() && s[at] == ' ') ++at;
  };
  const Text label = s[0] != ' ' ? word() : Text();
  if (!label.empty() && !valid_name(label)) return failed(kMsgBadLabel, label);
  blanks();
  const Text operation = word();
  if (operation.size() > 8) return failed(kMsgBadOperation, operation);
  blanks();
  // The operands end at the first blank outside quotes.
  const size_t from = at;
  bool quoted = false;
  while (at < s.size() && (quoted || s[at] != ' ')) {
    if (s[at] == '\'') quoted = !quoted;
    ++at;
  }
  if (quoted) return failed(kMsgOpenQuote);
  const Text operands = s.substr(from, at - from);
  Text parts[kMaxOperands];
  size_t count = 0;
  if (!operands.empty()) {
    int depth = 0;
    for (char c : operands) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth != 0) return failed(kMsgOpenList, operands.substr(0, kMsgVar));
    if (!split_top(operands, parts, &count)) return failed(kMsgTooManyOperands);
  }
  put_text(parsed + kParsedLabel, label);
  put_text(parsed + kParsedOperation, operation);
  for (size_t k = 0; k < count; ++k) {
    unsigned char* entry = parsed + operand_at(k + 1);
    const Text op = parts[k];
    Text keyword, value = op;
    const size_t eq = op.find('=');
    if (eq != Text::npos && valid_name(op.substr(0, eq))) {
      keyword = op.substr(0, eq);
      value = op.substr(eq + 1);
    }
    if (value.size() > kOperandValueMax) return failed(kMsgLongValue, keyword);
    put_text(entry + kOperandKeyword, keyword);
    bool done = false;
    if (!special_value(operation, keyword, value, entry + kOperandValue, &done)) {
      return failed(kMsgBadNumber, keyword, value);
    }
    if (!done) put_text(entry + kOperandValue, value);
    if (cursors && operation == "DPAGE" && keyword == "CURSOR") {
      if (!cursor_positions(value, cursors, msg, label)) {
        return failed(kMsgBadNumber, keyword, value);
      }
      if (msg.id[0]) return failed(kMsgTooManyCursors, label);
    }
  }
  put16(parsed + kParsedCount, static_cast<int16_t>(count));
  return 0;
}

// --- IMSOPLST --------------------------------------------------------------------------------

int32_t oplst_split(const unsigned char* value, unsigned char* sublist, ParseMessage& msg) {
  msg.id[0] = '\0';
  put16(sublist + kSublistCount, 0);
  const Text v(reinterpret_cast<const char*>(value), kOperandValueMax);
  size_t count = 0;
  auto add = [&](Text e) {
    if (e.size() > kSublistElement) {
      fail(msg, kMsgLongElement, e);
      return false;
    }
    if (count == kSublistMax) {
      fail(msg, kMsgLongList);
      return false;
    }
    unsigned char* out = sublist + kSublistElements + kSublistElement * count++;
    std::memset(out, ' ', kSublistElement);
    put_text(out, e);
    put16(sublist + kSublistCount, static_cast<int16_t>(count));
    return true;
  };
  if (v[0] != '(') {
    const size_t end = v.find(' ');
    return add(v.substr(0, end == Text::npos ? v.size() : end)) ? 0 : 8;
  }
  int depth = 0;
  bool quoted = false;
  size_t start = 1;
  for (size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      continue;
    }
    if (c == '\'') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if ((c == ',' && depth == 0) || c == ')') {
      if (!add(v.substr(start, i - start))) return 8;
      if (c == ')') return 0;
      start = i + 1;
    }
  }
  fail(msg, quoted ? kMsgOpenQuote : kMsgOpenList);
  return 8;
}

// --- IMSNUM ------------------------------------------------------------------------------------

void num_normalise(unsigned char* digits) {
  size_t n = 0;
  while (n < kNumDigits && is_digit(digits[n])) ++n;
  bool ok = n > 0;
  for (size_t i = n; i < kNumDigits; ++i) ok = ok && digits[i] == ' ';
  unsigned char out[kNumDigits];
  std::memset(out, '0', kNumDigits);
  if (ok) std::memcpy(out + kNumDigits - n, digits, n);
  std::memcpy(digits, out, kNumDigits);
}

}  // namespace mfs
