// LEDGER: the application's main program.
//
// Its parameter is the command line (the configuration turns command_line_linkage on). Each
// argument, read with ACCEPT FROM ARGUMENT-NUMBER and ARGUMENT-VALUE, is an amount posted to the
// account program ACCOUNT, which keeps the balance in its working storage between calls; an
// argument that is no whole amount, or that would take the 32-bit balance out of its range, is
// refused with a line that says why and is not posted, as the screen form refuses it. With
// COBOL switch 1 on (COBSW=+1) every posting is also shown as it is made. After the postings the
// generated-code program BONUS, the member of the library BONUS.lbr that CALL "BONUS" finds, adds
// its bonus to the balance passed by reference, then FEE, another member of that library
// registered when it opened, takes its fee; a bonus or fee that would take the balance out of its
// range is refused as a posting is. The argument "fail" CALLs the program AUDITLOG, which
// does not exist: the run time reports the error and ends the run unit with 32.
//
// The first argument "form" makes LEDGER a screen form instead: one amount ACCEPTed per row, each
// posted to ACCOUNT and shown beside its entry (and printed when COBPRINTER names a destination),
// until an empty entry; a pause shows the summary.
//
// Every line goes out through the DISPLAY entries of generated code, so it reaches the console
// through the screen router: standard output until the screen is started, the screen after.
// An exit procedure reports the end of the run unit. LEDGER answers the number of postings, which
// becomes the process's exit code.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cobexit.h"
#include "cobgen.h"
#include "cobgenacc.h"
#include "cobkit_prog.h"
#include "cobterm.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zKg2progswitch);
ZK_BIND_STUB(cobpostexitproc);
ZK_BIND_STUB(_zKgF800);
ZK_BIND_STUB(_zKgF804);
ZK_BIND_STUB(_zKgF805);
ZK_BIND_STUB(_zKgF806);
ZK_BIND_STUB(_zKgF80D);
ZK_BIND_STUB(_zKgF80F);
ZK_BIND_STUB(_zKgF810);
ZK_BIND_STUB(_zKgF811);
ZK_BIND_STUB(_zKgF813);
ZK_BIND_STUB(CBL_CLEAR_SCR);
ZK_BIND_STUB(CBL_GET_SCR_SIZE);
ZK_BIND_STUB(CBL_SET_CSR_POS);

namespace {

struct Storage {
  int32_t postings;
};
Storage ws;
const unsigned char ws_image[] = {0x87};
ZkKitProgram ledger = zk_kit_program("LEDGER\0", reinterpret_cast<unsigned char*>(&ws), sizeof ws,
                                     ws_image, 0);
constexpr auto ledger_params = zk_kit_params<1>();

// A text built as a STRING statement would build it.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// The text handed to one of the field entries as its field; the entry's result.
using FieldEntry = int32_t (*)(char* field, int32_t length);
int32_t send(FieldEntry entry, std::string text) {
  return entry(text.data(), static_cast<int32_t>(text.size()));
}

int run_unit_ends(void*, uint32_t) {
  send(_zKgF805, "LEDGER: the run unit ends");
  return 0;
}

// An unsigned number written in decimal over a field (ACCEPT FROM ARGUMENT-NUMBER's form).
int32_t digits_value(const char* field, size_t length) {
  int32_t value = 0;
  for (size_t i = 0; i < length && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  return value;
}

std::string_view trimmed(const char* field, size_t length) {
  std::string_view text(field, length);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A whole amount, with an optional sign; none for anything else.
std::optional<int64_t> amount_of(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');  // at most 16 digits: no overflow
  }
  return negative ? -value : value;
}

// Why an entry cannot be posted to balance (the balance is a 32-bit item), or null when it can.
const char* refusal(const std::optional<int64_t>& amount, int32_t balance) {
  if (!amount) return "not an amount";
  const int64_t after = balance + *amount;
  if (*amount < INT32_MIN || *amount > INT32_MAX || after < INT32_MIN || after > INT32_MAX) {
    return "balance out of range";
  }
  return nullptr;
}

// ---- The batch run: the arguments are the amounts -----------------------------------------------

// An argument that fills the whole field may have been cut: it is refused as no amount.
constexpr int32_t kArgumentLength = 16;

// CALLs program (BONUS or FEE), which adds its own word to the balance passed by reference with
// 32-bit arithmetic, on a copy of balance: a change beyond 32 bits means that the copy wrapped,
// and the change is refused as a posting out of range is. Otherwise balance takes the copy.
void adjust(ProgramFrame& frame, const char* program, const char* what, int32_t& balance) {
  int32_t changed = balance;
  zk_kit_call(frame, program, &changed);
  const int64_t change = int64_t{changed} - balance;
  if (change < INT32_MIN || change > INT32_MAX) {
    send(_zKgF805, formatted("LEDGER: %s refused: balance out of range", what));
    return;
  }
  balance = changed;
  send(_zKgF805, formatted("LEDGER: %s %+d, balance %d", what, static_cast<int32_t>(change), balance));
}

// first: the first argument's field, already read.
int32_t post_arguments(ProgramFrame& frame, int32_t count, const char (&first)[kArgumentLength], bool show) {
  int32_t balance = 0;
  for (int32_t i = 1; i <= count; ++i) {
    char text[kArgumentLength + 1];
    if (i == 1) {
      std::memcpy(text, first, kArgumentLength);
    } else {
      _zKgF810(text, kArgumentLength);
    }
    text[kArgumentLength] = '\0';
    if (std::strncmp(text, "fail", 4) == 0) {
      send(_zKgF805, "LEDGER: calling AUDITLOG");
      zk_kit_call(frame, "AUDITLOG", &balance);
    }
    const std::string_view argument = trimmed(text, kArgumentLength);
    const std::optional<int64_t> value =
        argument.size() < size_t{kArgumentLength} ? amount_of(argument) : std::nullopt;
    if (const char* why = refusal(value, balance)) {
      send(_zKgF805, formatted("LEDGER: argument %d refused: %s", i, why));
      continue;
    }
    int32_t amount = static_cast<int32_t>(*value);
    int32_t posted = zk_kit_call(frame, "ACCOUNT", &amount, &balance);
    ++ws.postings;
    if (show) send(_zKgF805, formatted("LEDGER: posting %d: %+d, balance %d", posted, amount, balance));
  }
  adjust(frame, "BONUS", "bonus", balance);
  adjust(frame, "FEE", "fee", balance);
  send(_zKgF805, formatted("LEDGER: %d postings, balance %d", ws.postings, balance));
  return ws.postings;
}

// ---- The screen form ------------------------------------------------------------------------------

constexpr uint8_t kEntryColumn = 8;      // after "Amount: "
constexpr uint8_t kPostingColumn = 30;   // where a posting, or why an entry was refused, is shown
constexpr int32_t kEntryLength = 12;

void at(uint8_t row, uint8_t column) {
  const uint8_t position[2] = {row, column};
  CBL_SET_CSR_POS(position);
}

// Text beside an entry, over the rest of its row (the row is not the last: writing up to the last
// column only moves the cursor to the next row).
void show_beside(uint8_t row, uint8_t columns, const std::string& text) {
  const int room = columns - kPostingColumn;
  if (room <= 0) return;
  at(row, kPostingColumn);
  send(_zKgF806, formatted("%-*.*s", room, room, text.c_str()));
}

// Whether COBPRINTER names a destination (ACCEPT FROM ENVIRONMENT "COBPRINTER"). Without one the
// printer entries would fall back to their default device, so the form prints nothing then.
bool printer_named() {
  char name[] = "COBPRINTER";
  _zKgF813(name, sizeof name - 1);
  char value[256];
  return _zKgF811(value, sizeof value) == 0;
}

int32_t run_form(ProgramFrame& frame) {
  const uint8_t space = ' ', white_on_black = 0x07;
  CBL_CLEAR_SCR(&space, &white_on_black);
  uint8_t lines = 0, columns = 0;
  CBL_GET_SCR_SIZE(&lines, &columns);
  at(0, 0);
  send(_zKgF806, "LEDGER postings: an amount and Enter per row, an empty amount ends");
  const bool print = printer_named();
  int32_t balance = 0;
  // The last line is kept for the summary; a full form ends as an empty entry does.
  for (uint8_t row = 2; row + 1 < lines;) {
    at(row, 0);
    send(_zKgF806, "Amount: ");
    at(row, kEntryColumn);
    char field[kEntryLength];
    _zKgF800(field, sizeof field);
    const std::string_view entry = trimmed(field, sizeof field);
    if (entry.empty()) break;
    const std::optional<int64_t> amount = amount_of(entry);
    if (const char* why = refusal(amount, balance)) {
      // The row is asked again: its entry is blanked and the reason stays beside it until the
      // posting replaces it.
      show_beside(row, columns, why);
      at(row, kEntryColumn);
      send(_zKgF806, std::string(kPostingColumn - kEntryColumn, ' '));
      continue;
    }
    int32_t posting = static_cast<int32_t>(*amount);
    const int32_t posted = zk_kit_call(frame, "ACCOUNT", &posting, &balance);
    ++ws.postings;
    const std::string line = formatted("posting %d: %+d, balance %d", posted, posting, balance);
    show_beside(row, columns, line);
    if (print) send(_zKgF80D, line);
    ++row;
  }
  at(static_cast<uint8_t>(std::max(lines - 1, 0)), 0);
  send(_zKgF804, formatted("%d postings, balance %d - press a key", ws.postings, balance));
  return ws.postings;
}

}  // namespace

ZK_KIT_ENTRY int32_t LEDGER(ZK_KIT_ARGS) {
  return zk_kit_run(ledger, ledger_params.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame& frame) {
    cobpostexitproc(10, run_unit_ends);
    char count_field[4];
    _zKgF80F(count_field, sizeof count_field);
    const int32_t count = digits_value(count_field, sizeof count_field);
    char first[kArgumentLength] = {};
    if (count >= 1) {
      _zKgF810(first, sizeof first);
      if (trimmed(first, sizeof first) == "form") return run_form(frame);
    }
    const unsigned char* line = static_cast<const unsigned char*>(linkage[0]);
    if (line) {
      send(_zKgF805, formatted("LEDGER: command line [%.*s]", line[0] << 8 | line[1],
                               reinterpret_cast<const char*>(line + 2)));
    }
    unsigned char switches[2];
    _zKg2progswitch(switches, sizeof switches);
    return post_arguments(frame, count, first, switches[1] != 0);
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(LEDGER)
ZK_KIT_ENTRY_NAMES_END;
