// FMTGEN's main flow and the reporting every part of phase 1 uses: the option scan, the page
// condition offset, messages through ZKIMSMSG and DBX42ECO with the listing around them, the
// progress reports, and the abort.
#include <cstdio>
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

// Runs one call as a fixed series of steps in fmt_run, with the other functions working on the
// shared FmtState and the driver's report block. A message passes from fmt_message, which has the
// text built, to fmt_show_message, which displays it, raises s.highest and decides whether the run
// goes on. A severity above 7 or the quit flag leads to fmt_abort, which sets s.aborted and
// s.return_code. Nothing is thrown, so fmt_run tests s.aborted after the steps that can abort and
// returns early. The per-call resets must come before the first display, message or abort, because
// those read the fields they set.
constexpr char kLitKey[] = "FMTGENS";
constexpr uint32_t kStartLine = 161;  // answer characters 162-183
constexpr uint32_t kStartLineSize = 22;
constexpr uint32_t kAbortWord = 11;   // answer characters 1-11
constexpr char kPrinterName[] = "1PRINTER";
constexpr char kPrinterText[] = "No support for printers yet.";
constexpr char kUnknownLevel[] = "MESSAGE ROUTINE INVOKED FOR UNKNOWN LEVEL";
// The listing's name item: its kListName characters, then blanks.
constexpr uint32_t kListNameItem = 128;

void call(FmtCtx& c, int site, std::initializer_list<ImsArg> args) {
  ims_call(*c.ops.ims, *c.ops.names, site, args);
}

// The request is zero apart from its four-character function, and the name item is passed only
// when with_name is set, so the called module gets one or two items.
void listing(FmtCtx& c, const char* function, bool with_name) {
  unsigned char request[kListRequest] = {};
  std::memcpy(request, function, 4);
  if (!with_name) {
    call(c, kFmtSiteListing, {ims_ref(request, kListRequest)});
    return;
  }
  char name[kListNameItem];
  fmt_move(name, kListNameItem, c.call.gen + kGenListingName, kGenListingNameSize);
  call(c, kFmtSiteListing, {ims_ref(request, kListRequest), ims_ref(name, kListNameItem)});
}

void echo(FmtCtx& c, const char* function, std::initializer_list<ImsArg> args) {
  // The function code travels inside the report block, so it has to be stored before the call, and
  // the callers here pass that block as the first item.
  std::memcpy(c.call.report + kRepFunction, function, 4);
  call(c, kFmtSiteEcho, args);
}

// Step 1.1: the message request every message of the call goes out through.
void build_request(FmtState& s) {
  unsigned char* r = s.msg_request;
  std::memset(r, ' ', kFmtMsgRequest);
  std::memcpy(r, "CALL", 4);
  // 60 and 10 match the text area's shape, 10 lines of 60 characters.
  put_le16(r + 4, 60);
  put_le16(r + 6, 10);
  fmt_move(r + 8, 79, kMessageFile);
  // The three blanks after MFS, at +91 to +93, are the slot fmt_message fills with the id, so the
  // request is built once per call and only those bytes change per message.
  std::memcpy(r + 88, "MFS   ", 6);
  put_le16(r + 94, 0);
  std::memset(s.text_area, ' ', kFmtTextArea);
  std::memset(s.id_suffix, ' ', sizeof s.id_suffix);
}

// Option scan: the listing flag and the echo setting, kept when the table does not name them.
void scan_options(FmtCtx& c) {
  static const char kBlanks[kOptKeywordSize + 1] = "            ";
  for (uint32_t k = 0; k < kOptMaxEntries; ++k) {
    const unsigned char* e = c.call.options + kOptEntrySize * k;
    // The table ends at the first keyword that is blank or compares below blanks, such as binary
    // zeros; kOptMaxEntries bounds a table with no such entry. When an option is repeated, the
    // later entry wins.
    if (std::memcmp(e + kOptKeyword, kBlanks, kOptKeywordSize) <= 0) break;
    if (fmt_equal(e + kOptKeyword, kOptKeywordSize, "NOLIST")) {
      c.s.listing = 0;
    } else if (fmt_equal(e + kOptKeyword, kOptKeywordSize, "LIST") ||
               fmt_equal(e + kOptKeyword, kOptKeywordSize, "MFSLIST")) {
      c.s.listing = 1;
    } else if (fmt_equal(e + kOptKeyword, kOptKeywordSize, "ECHO")) {
      std::memcpy(c.s.echo, e + kOptValue, sizeof c.s.echo);
    }
  }
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The page condition offset at MFS-GEN-BLOCK +13: a number (counting the segment's 4-byte prefix)
// or an output field label with an optional "(n)" displacement, which leaves the label alone at
// +13 for the field statement to match.
void page_offset(FmtCtx& c) {
  unsigned char* field = c.call.gen + kGenPageOffset;
  // A blank field returns before anything is stored, so the offset and displacement of an earlier
  // call stay in force while the module is loaded.
  if (fmt_blank(field, 8)) return;
  FmtState& s = c.s;
  if (is_digit(static_cast<char>(field[0]))) {
    char digits[8];
    std::memset(digits, ' ', sizeof digits);
    for (uint32_t i = 0; i < 8 && is_digit(static_cast<char>(field[i])); ++i) {
      digits[i] = static_cast<char>(field[i]);
    }
    // The digits end at the first non-digit or after eight characters. For example, 10 gives 10 -
    // 3 = 7.
    s.page_offset = static_cast<int16_t>(fmt_number(c, digits) - 3);
    return;
  }
  s.page_has_displacement = 0;
  char label[8];
  std::memset(label, ' ', sizeof label);
  uint32_t i = 0, n = 0;
  for (; i < kGenPageOffsetScan; ++i) {
    const char ch = static_cast<char>(field[i]);
    if (ch == ' ' || ch == '(') break;
    // Characters past the eighth are dropped but the scan goes on, so a "(" behind a longer label
    // is still found.
    if (n < sizeof label) label[n++] = ch;
  }
  // The bound is tested first, so field[i] is not read past the scan length. A label without "("
  // leaves the field as it was given, with the displacement flag already cleared.
  if (i >= kGenPageOffsetScan || field[i] != '(') return;
  char digits[8];
  std::memset(digits, ' ', sizeof digits);
  uint32_t d = 0;
  for (++i; i < kGenPageOffsetScan; ++i) {
    const char ch = static_cast<char>(field[i]);
    if (ch == ')') break;
    if (d < sizeof digits) digits[d++] = ch;
  }
  if (i >= kGenPageOffsetScan) return;  // no ")": nothing is stored
  s.page_displacement = static_cast<uint16_t>(fmt_number(c, digits));
  s.page_has_displacement = 1;
  // The label is written back only once the closing ")" has been found. For example, "LINE(5)"
  // stores displacement 5 and leaves "LINE" padded to eight characters.
  std::memcpy(field, label, sizeof label);
}

void report_percent(FmtCtx& c, int32_t percent) {
  c.call.report[kRepPercent] = static_cast<uint8_t>(percent);
  echo(c, "PCTC", {ims_ref(c.call.report, kRepSize)});
}

}  // namespace

// Cuts a longer source and pads a shorter one with blanks; no terminating zero is added, so the
// target must be used with its size. memmove allows the two areas to overlap.
void fmt_move(void* target, uint32_t target_size, const void* source, uint32_t source_size) {
  const uint32_t n = source_size < target_size ? source_size : target_size;
  std::memmove(target, source, n);
  std::memset(static_cast<unsigned char*>(target) + n, ' ', target_size - n);
}

void fmt_move(void* target, uint32_t target_size, const char* text) {
  fmt_move(target, target_size, text, static_cast<uint32_t>(std::strlen(text)));
}

bool fmt_blank(const void* field, uint32_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(field);
  for (uint32_t i = 0; i < size; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// The whole field has to match: after the text only blanks may follow, so "LIST" does not match a
// field holding "LISTX". A text longer than the field is unequal.
bool fmt_equal(const void* field, uint32_t size, const char* text) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  if (n > size) return false;
  const unsigned char* p = static_cast<const unsigned char*>(field);
  return std::memcmp(p, text, n) == 0 && fmt_blank(p + n, size - n);
}

// The value is read from digits after the call, not from result, so the caller's buffer must be
// writable and hold eight characters padded with blanks.
uint32_t fmt_number(FmtCtx& c, char digits[8]) {
  unsigned char result[4] = {};
  unsigned char length[4];
  put_le32(length, 8);
  call(c, kFmtSiteNumber, {ims_ref(result, 4), ims_ref(digits, 8), ims_ref(length, 4)});
  return fmt_zoned(reinterpret_cast<const unsigned char*>(digits), 8);
}

void fmt_show_line(FmtCtx& c, const unsigned char* text, uint32_t length, const char* function) {
  char line[kFmtLine];
  fmt_move(line, kFmtLine, text, length);
  echo(c, function, {ims_ref(c.call.report, kRepSize), ims_ref(line, kFmtLine)});
}

// Shows the prepared message between two listing requests, then resets the text, severity and id
// so the next message starts empty. On an abort the reset is skipped, because fmt_abort still
// needs the id, and fmt_abort makes the closing listing request itself.
bool fmt_show_message(FmtCtx& c) {
  FmtState& s = c.s;
  unsigned char* report = c.call.report;
  if (s.listing) listing(c, "MOD ", true);
  // With neither a severity nor an id there is no message to show, so a substitute of severity 10
  // is put in its place, which is above 7 and therefore ends the run.
  if (get_le16(report + kRepSeverity) == 0 && fmt_blank(s.id_suffix, 3)) {
    put_le16(report + kRepSeverity, 10);
    std::memcpy(s.id_suffix, "N/A", 3);
    fmt_move(s.text_area, 120, kUnknownLevel);
  }
  std::memcpy(report + kRepMsgId, s.id_suffix, 3);
  echo(c, "ERRM", {ims_ref(report, kRepSize), ims_ref(s.text_area, kFmtTextArea)});
  const int32_t severity = get_le16s(report + kRepSeverity);
  if (severity > s.highest) s.highest = severity;
  // The test is on the highest severity of the call, not only this message's. Severity 4 lets the
  // run continue, 8 aborts it, and a quit flag aborts it at any severity.
  if (s.highest > 7 || report[kRepQuit] == 'Q') {
    fmt_abort(c);
    return false;
  }
  if (s.listing) listing(c, "CLOS", true);
  std::memset(s.text_area, ' ', kFmtTextArea);
  put_le16(report + kRepSeverity, 0);
  std::memset(s.id_suffix, ' ', 3);
  return true;
}

bool fmt_message(FmtCtx& c, const char* id, std::initializer_list<ImsArg> variables) {
  FmtState& s = c.s;
  std::memcpy(s.id_suffix, id, 3);
  std::memcpy(s.msg_request + 91, id, 3);
  // Two fixed items, the request and the text area, are followed by at most ten variables; further
  // ones are dropped so the array is not overrun.
  ImsArg args[2 + 10];
  int n = 0;
  args[n++] = ims_ref(s.msg_request, kFmtMsgRequest);
  args[n++] = ims_ref(s.text_area, kFmtTextArea);
  for (const ImsArg& v : variables) {
    if (n < 12) args[n++] = v;
  }
  c.ops.ims->call(c.ops.ims->context, c.ops.names->cell(kFmtSiteMessage), args, n, 0, nullptr);
  return fmt_show_message(c);
}

bool fmt_value_refused(FmtCtx& c, const char* keyword, uint32_t value) {
  char name[16];
  fmt_move(name, sizeof name, keyword);
  char shown[16];
  std::memset(shown, ' ', sizeof shown);
  // The largest 32-bit value, 4294967295, has ten digits, which with the terminating zero fill the
  // buffer exactly. Only the n digits are copied, so shown stays padded with blanks.
  char digits[11];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
  std::memcpy(shown, digits, static_cast<size_t>(n));
  fmt_message(c, "S06", {ims_ref(name, sizeof name), ims_ref(shown, sizeof shown)});
  // False is answered whether or not the message aborted the run; a caller that must tell the two
  // apart has to look at s.aborted.
  return false;
}

bool fmt_field_fits(FmtCtx& c, uint32_t lth) {
  const uint32_t at = c.s.msg_position;
  // The position is tested first so that the unsigned subtraction cannot wrap. At position 32760 a
  // length of 8 fits and 9 is refused.
  if (at < kFmtPositionEnd && lth <= kFmtPositionEnd - at) return true;
  return fmt_value_refused(c, "LTH", lth);
}

bool fmt_file_message(FmtCtx& c, const char* status) {
  unsigned char* report = c.call.report;
  std::memcpy(report + kRepStatus, status, 2);
  char shown[8];
  char text[40];
  std::memset(shown, ' ', sizeof shown);
  std::memset(text, ' ', sizeof text);
  call(c, kFmtSiteStatus, {ims_ref(report + kRepStatus, 2), ims_ref(shown, 8), ims_ref(text, 40)});
  char name[60];
  // The message has room for 60 characters, so only the start of the longer source name is shown.
  std::memcpy(name, c.s.source_name, sizeof name);
  return fmt_message(c, "U01", {ims_ref(shown, 8), ims_ref(text, 40), ims_ref(name, 60)});
}

void fmt_abort(FmtCtx& c) {
  FmtState& s = c.s;
  unsigned char* report = c.call.report;
  // A blank status means there is no reader to close: fmt_run blanks it before the open and again
  // after its own close, so an abort during the final checks does not close twice.
  if (!fmt_blank(s.reader_status, 2)) fmt_close_source(c);
  const char* outcome = "FAILED";
  // FAILED keeps the severity that ended the run. A quit flag with nothing above 7, or message U35
  // whatever its severity, becomes TERMINATED with code 10; a severity of 12 under U35 is thus
  // replaced by 10.
  if (!(s.highest > 7 && std::memcmp(s.id_suffix, "U35", 3) != 0)) {
    s.highest = 10;
    outcome = "TERMINATED";
  }
  // The line: the literal's first word, the member, the outcome and the return code, each piece
  // cut at the end of the line.
  char line[kFmtLine];
  std::memset(line, ' ', sizeof line);
  uint32_t at = 0;
  auto add = [&](const void* text, uint32_t n) {
    // at never exceeds kFmtLine, so the subtraction cannot wrap, and once the line is full later
    // pieces add nothing.
    if (n > kFmtLine - at) n = kFmtLine - at;
    std::memcpy(line + at, text, n);
    at += n;
  };
  add(s.lit_answer, kAbortWord);
  uint32_t member = 8;
  while (member > 0 && c.call.gen[kGenMember + member - 1] == ' ') --member;
  add(c.call.gen + kGenMember, member);
  add(" - ", 3);
  add(outcome, static_cast<uint32_t>(std::strlen(outcome)));
  char rc[8];
  int32_t v = s.highest < 0 ? -s.highest : s.highest;
  // Taking the code modulo 100 keeps the piece at seven characters, as in "  RC=08", which with
  // its terminating zero fills rc.
  std::snprintf(rc, sizeof rc, "  RC=%02d", static_cast<int>(v % 100));
  add(rc, 7);
  put_le16(report + kRepSeverity, static_cast<uint32_t>(s.highest));
  echo(c, "ENDM", {ims_ref(report, kRepSize), ims_ref(line, kFmtLine)});
  if (s.listing) listing(c, "CLOS", false);
  ims_cancel(*c.ops.ims, *c.ops.names, kFmtSiteReader);
  s.aborted = 1;
  s.return_code = s.highest;
}

bool fmt_parser_result(FmtCtx& c, int32_t result, int32_t floor) {
  FmtState& s = c.s;
  // floor only keeps small results out of the return code. With floor 3 a result of 2 leaves
  // s.highest alone and 4 can raise it, while the abort test below ignores floor.
  if (result > floor && result > s.highest) s.highest = result;
  if (result > 7 || c.call.report[kRepQuit] == 'Q') {
    fmt_abort(c);
    return false;
  }
  return true;
}

void fmt_progress(FmtCtx& c) {
  FmtState& s = c.s;
  unsigned char* gen = c.call.gen;
  const int32_t reached = get_le16s(gen + kGenProgressReached);
  const int32_t limit = get_le16s(gen + kGenProgressLimit);
  if (reached == limit) {
    // With the limit reached the percentage cannot advance, so the same figure is sent again on
    // every 51st statement.
    if (++s.progress_count > 50) {
      s.progress_count = 0;
      report_percent(c, reached);
    }
    return;
  }
  // The first span is worked out once while the module stays loaded, so the rate falls as the
  // driver's percentages advance over several members.
  if (s.progress_span == 0) s.progress_span = limit - reached;
  const int32_t k = ++s.progress_count;
  // rate is the part of the first span still to go, in percent, and sets how many statements one
  // step takes. With a span of 20, 20 to go gives 100 and steps at every statement, 14 gives 70
  // and needs 5, 10 gives 50 and needs 15, and 2 gives 10 and needs 60. The span cannot be zero
  // here, as equal values returned above.
  const int32_t rate = 100 * (limit - reached) / s.progress_span;
  const bool step = rate >= 100 || (rate >= 66 && k >= 5) || (rate >= 33 && rate <= 65 && k >= 15) ||
                    (rate >= 15 && rate <= 32 && k >= 30) || (rate < 15 && k >= 60);
  if (!step) return;
  s.progress_count = 0;
  put_le16(gen + kGenProgressReached, static_cast<uint32_t>(reached + 1));
  report_percent(c, reached + 1);
}

int32_t fmt_run(FmtState& s, const FmtOps& ops, const FmtCall& call) {
  FmtCtx c{s, ops, call};
  // These settings outlive the call, so they get their defaults only once; a NOLIST given in one
  // call still holds in the next until an option changes it.
  if (!s.loaded) {
    s.loaded = 1;
    s.listing = 1;
    std::memcpy(s.echo, "MSGS    ", sizeof s.echo);
    std::memset(s.saved_input, ' ', sizeof s.saved_input);
    std::memset(s.saved_next, ' ', sizeof s.saved_next);
  }
  // 1.1: per-call state and the message request.
  s.highest = 0;
  s.return_code = 0;
  s.aborted = 0;
  s.printer = 0;
  // This must come before anything that can abort, since fmt_abort closes the source whenever the
  // status is not blank.
  std::memset(s.reader_status, ' ', sizeof s.reader_status);
  std::memcpy(s.source_name, call.source_name, kFmtSourceName);
  build_request(s);

  // 1.2: the display texts and the start line.
  char key[kFmtLitKey];
  fmt_move(key, kFmtLitKey, kLitKey);
  std::memset(s.lit_answer, ' ', kFmtLitAnswer);
  ims_call(*ops.ims, *ops.names, kFmtSiteLit,
           {ims_ref(key, kFmtLitKey), ims_ref(s.lit_answer, kFmtLitAnswer)});
  ims_cancel(*ops.ims, *ops.names, kFmtSiteLit);
  call.report[kRepByte23] = 0;
  put_le16(call.report + kRepWord21, 0);
  fmt_show_line(c, s.lit_answer + kStartLine, kStartLineSize);

  // 1.3: printer mode and the special field name.
  unsigned char* special = call.gen + kGenSpecialField;
  if (std::memcmp(special, kPrinterName, 8) == 0) {
    s.printer = 1;
    // Blanking the name in the driver's block makes the test below treat printer mode as having no
    // special field, so it gets the zeros.
    std::memset(special, ' ', 8);
  }
  if (fmt_blank(special, 8)) {
    std::memcpy(s.special_field, "00000000", 8);
  } else {
    std::memcpy(s.special_field, special, 8);
  }

  // 1.4-1.5: options, the page condition offset, priming and the open.
  scan_options(c);
  page_offset(c);
  fmt_prime(c);
  if (!fmt_open_source(c)) return s.return_code;

  // 1.6: areas 3 and 4 and the segment table cleared for this call.
  std::memset(s.area3, 0, sizeof s.area3);
  std::memset(s.area4, 0, sizeof s.area4);
  std::memset(s.segments, 0, sizeof s.segments);
  std::memcpy(s.area3 + kA3Member, call.gen + kGenMember, 8);
  s.first_statement = 1;
  s.end_of_source = 0;
  s.out_seen = 0;

  // 1.7: the statements.
  while (!s.end_of_source) {
    fmt_statement_step(c);
    if (s.aborted) return s.return_code;
  }

  // 1.8: the reader closed and the parsers cancelled.
  fmt_close_source(c);
  std::memset(s.text_area, ' ', kFmtTextArea);
  std::memset(s.reader_status, ' ', sizeof s.reader_status);
  ims_cancel(*ops.ims, *ops.names, kFmtSiteReader);
  ims_cancel(*ops.ims, *ops.names, kFmtSiteParser);
  ims_cancel(*ops.ims, *ops.names, kFmtSiteList);

  // 1.9-1.10: the checks, then the segment counters as counts.
  fmt_checks(c);
  if (s.aborted) return s.return_code;
  // The two counters have different lowest values: an input counter of 3 becomes 2 but 1 stays 1,
  // while an output counter of 1 becomes 0.
  if (s.in_segments > 1) --s.in_segments;
  if (s.out_segments > 0) --s.out_segments;

  // 1.11: no record in printer mode.
  if (s.printer) {
    ops.console(kPrinterText, static_cast<uint32_t>(std::strlen(kPrinterText)), true);
    // Printer mode still reads and checks every statement, but answers 12 whatever the highest
    // severity and returns before fmt_complete.
    return 12;
  }
  fmt_complete(c);
  // s.return_code starts at 0 and is filled by the abort, so a run that completes answers its
  // highest severity instead.
  return s.aborted ? s.return_code : s.highest;
}
