// The table converter (fmttable.h): parsed TABLE, IF and ENDTAB statements into the OPCTL table
// list. Each IF is checked whole before its entry is written, so a refused statement leaves the
// table as it was; the entry itself is written inside the table's 443 bytes.
#include "ims/formatgen/fmttable.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ims/formatgen/mfslayout.h"

namespace mfs {

namespace {

using Text = std::string_view;

// The text of a blank-padded field without its trailing blanks.
Text trimmed(const unsigned char* p, uint32_t size) {
  while (size > 0 && p[size - 1] == ' ') --size;
  return Text(reinterpret_cast<const char*>(p), size);
}

// Formats the reason into t.message and returns false, so a caller can refuse in one return
// statement. The text goes in by explicit length because the views are not null-terminated; a
// message over 95 characters is cut to fit.
bool refuse(TableConv& t, const char* format, Text a = {}) {
  std::snprintf(t.message, sizeof t.message, format, static_cast<int>(a.size()), a.data());
  return false;
}

// Table numbers start at 1, since 0 in t.open means none. The leading 1 skips the count byte, so
// table 2 starts at 1 + 443 = 444.
unsigned char* table(TableConv& t, uint32_t number) {
  return t.list + 1 + kTblSize * (number - 1);
}

// The operators as written and as stored.
struct Operator {
  Text written;
  char stored[2];
};
constexpr Operator kOperators[] = {{"=", {'=', ' '}},  {"^=", {'^', ' '}}, {"<", {'<', ' '}},
                                   {">", {'>', ' '}},  {"<=", {'<', '='}}, {">=", {'>', '='}}};

// A quoted literal: the text between the quotes, a doubled quote standing for one, nothing but
// blanks behind the closing quote. False when it is not one or holds more than kCondValueSize.
bool literal(Text v, char* out, uint32_t* length) {
  if (v.size() < 2 || v.front() != '\'') return false;
  uint32_t n = 0;
  size_t i = 1;
  for (;; ++i) {
    if (i >= v.size()) return false;
    // 'IT''S' yields IT'S with length 4: the first quote of the pair is skipped and the second
    // stored, while a quote with no partner ends the literal.
    if (v[i] == '\'') {
      if (i + 1 < v.size() && v[i + 1] == '\'') {
        ++i;
      } else {
        break;
      }
    }
    // Tested before the store, so 30 characters fit the caller's buffer and a 31st is refused.
    if (n == kCondValueSize) return false;
    out[n++] = v[i];
  }
  if (i + 1 != v.size()) return false;
  *length = n;
  return true;
}

// 1 to 5 digits, 1 to 65535.
bool number(Text v, uint32_t* out) {
  // Five digits reach at most 99999, so the sum cannot overflow before the range test. Leading
  // zeros count as digits: 00012 is 12, 000012 is refused.
  if (v.empty() || v.size() > 5) return false;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n == 0 || n > 0xFFFF) return false;
  *out = n;
  return true;
}

bool table_statement(TableConv& t, const unsigned char* s) {
  const Text name = trimmed(s + kStmtLabel, 8);
  if (t.open) return refuse(t, "TABLE %.*s inside a table not ended by ENDTAB", name);
  if (name.empty()) return refuse(t, "TABLE without a name");
  const uint32_t count = t.list[0];
  for (uint32_t k = 1; k <= count; ++k) {
    if (trimmed(table(t, k) + kTblName, 8) == name) {
      return refuse(t, "table %.*s is defined twice", name);
    }
  }
  // The count is a single byte, so a 256th table would wrap it to 0.
  if (count == kTblMax) return refuse(t, "more than 255 tables");
  t.list[0] = static_cast<unsigned char>(count + 1);
  unsigned char* tb = table(t, count + 1);
  std::memset(tb, ' ', kTblSize);
  std::memcpy(tb + kTblName, s + kStmtLabel, 8);
  // The fill above left a blank here, which would read as a nonzero condition count.
  tb[kTblCount] = 0;
  t.open = count + 1;
  return true;
}

bool if_statement(TableConv& t, const unsigned char* s) {
  if (!t.open) return refuse(t, "IF outside a table");
  unsigned char* tb = table(t, t.open);
  const Text name = trimmed(tb + kTblName, 8);
  if (tb[kTblCount] == kTblMaxConditions) {
    return refuse(t, "table %.*s has more than 10 IF statements", name);
  }
  // Four positional operands.
  if (get_le16s(s + kStmtCount) != 4) return refuse(t, "IF needs DATA|LENGTH,op,value,function");
  Text operand[4];
  for (uint32_t k = 0; k < 4; ++k) {
    const unsigned char* e = s + stmt_operand(k + 1);
    // A keyword marks an operand written as KEYWORD=value; the positional form leaves it blank.
    if (!trimmed(e + kOperandKeyword, 8).empty()) {
      return refuse(t, "IF operand %.*s= is not positional", trimmed(e + kOperandKeyword, 8));
    }
    operand[k] = trimmed(e + kOperandValue, kOperandValueSize);
  }
  const bool data = operand[0] == "DATA";
  if (!data && operand[0] != "LENGTH") {
    return refuse(t, "IF condition %.*s is neither DATA nor LENGTH", operand[0].substr(0, 16));
  }
  const Operator* op = nullptr;
  for (const Operator& o : kOperators) {
    if (operand[1] == o.written) op = &o;
  }
  if (!op) return refuse(t, "IF operator %.*s is not =, ^=, <, >, <= or >=", operand[1].substr(0, 8));
  char value[kCondValueSize];
  uint32_t n = 0;
  if (data) {
    // The literal '' parses but has length 0, so the extra test refuses it.
    if (!literal(operand[2], value, &n) || n == 0) {
      return refuse(t, "IF DATA value %.*s is not a quoted literal of 1 to 30 characters",
                    operand[2].substr(0, 34));
    }
  } else if (!number(operand[2], &n)) {
    return refuse(t, "IF LENGTH value %.*s is not a number from 1 to 65535",
                  operand[2].substr(0, 16));
  }
  if (operand[3].empty() || operand[3].size() > 8) {
    return refuse(t, "IF function %.*s is not 1 to 8 characters", operand[3].substr(0, 16));
  }
  // The count before its increment is the zero-based index of the new entry: with two conditions
  // stored, the third starts at 13 + 43 x 2 = 99. The tenth ends exactly at byte 443.
  unsigned char* c = tb + kTblConditions + kTblCondSize * tb[kTblCount];
  std::memset(c, ' ', kTblCondSize);
  c[kCondKind] = data ? 'D' : 'L';
  std::memcpy(c + kCondOperator, op->stored, 2);
  // For DATA this is the length after doubled quotes are reduced, which tells trailing blanks in
  // the literal from padding.
  put_be16(c + kCondNumber, n);
  if (data) std::memcpy(c + kCondValue, value, n);
  std::memcpy(c + kCondFunction, operand[3].data(), operand[3].size());
  ++tb[kTblCount];
  return true;
}

}  // namespace

void tbl_start(TableConv& t) {
  // Clearing the count is enough to empty the list, because each new table blanks its own 443
  // bytes first.
  t.list[0] = 0;
  t.open = 0;
  t.message[0] = '\0';
}

bool tbl_statement(TableConv& t, const unsigned char* statement) {
  t.message[0] = '\0';
  const Text op = trimmed(statement + kStmtOperation, 8);
  if (op == "TABLE") return table_statement(t, statement);
  if (op == "IF") return if_statement(t, statement);
  if (op == "ENDTAB") {
    if (!t.open) return refuse(t, "ENDTAB outside a table");
    t.open = 0;
  }
  return true;
}

bool tbl_end_source(TableConv& t) {
  t.message[0] = '\0';
  if (!t.open) return true;
  const Text name = trimmed(table(t, t.open) + kTblName, 8);
  // Closed even though it is refused, so the next source does not start inside this table. Its
  // entry stays in the list.
  t.open = 0;
  return refuse(t, "table %.*s is not ended by ENDTAB", name);
}

}  // namespace mfs
