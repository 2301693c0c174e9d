#include "ims/region/wnd.h"

#include <cstring>
#include <string_view>

namespace {

constexpr uint8_t kModule = 0x6A;
constexpr char kFileName[] = "IMSWND.MSG";
constexpr char kLiteralKey[] = "ZKIMSWND  ";
constexpr uint32_t kAbendRequest = 18;

// The module's view of one call: its state, operations, names and the return code so far.
struct Wnd {
  WndState& s;
  const ImsOps& ops;
  ImsNames& names;
  const WndCall& call;
  const ImsBlocks& blocks;
  int32_t rc;
  std::string_view request;  // the 6-character request word

  int32_t run(int site, std::initializer_list<ImsArg> args) {
    rc = ims_call(ops, names, site, args);
    return rc;
  }
  unsigned char* input() { return s.screen + wndblk::kInput; }
  const char* line(uint32_t k) const { return s.text + k * kWndLineLength; }
  uint32_t lines_returned() const {
    uint32_t n;
    std::memcpy(&n, s.msg + msgreq::kLinesReturned, 4);
    return n < kWndLines ? n : kWndLines;
  }
  // Column c (from 1) of MSG-HEADER.
  unsigned char header(uint32_t c) const { return s.msg[msgreq::kHeader + c - 1]; }
  bool is(std::string_view id) const { return request == id; }
  bool any(std::initializer_list<std::string_view> ids) const {
    for (std::string_view id : ids) {
      if (request == id) return true;
    }
    return false;
  }
  bool family(std::string_view prefix) const { return request.substr(0, 3) == prefix; }
};

void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// CANCEL of the program at site, unless the region runs several threads (region byte 26 is 1):
// another thread may then be running it, and a program running on any thread cannot be cancelled.
void cancel_alone(const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks, int site) {
  if (blocks.region[imscb::kRegionLockSwitch] == 1) return;
  ims_cancel(ops, names, site);
}

// The window block, image and field table as they are when the module is loaded.
void load_block(WndState& s) {
  unsigned char* b = s.screen;
  std::memset(b, 0, wndblk::kSize);
  std::memcpy(b + wndblk::kScreenName, "IMSRLMW ", 8);
  put16(b + 8, 16);
  b[10] = '0';
  put16(b + 11, 112);
  put16(b + 13, 78);
  put16(b + 15, 7);
  std::memset(b + 17, ' ', 40 + 40 + 80);  // 17, 57 and 97
  put16(b + 179, 1);
  b[181] = 'N';
  b[186] = 'Y';
  b[wndblk::kKeptMark] = 'Y';
  std::memset(b + 188, ' ', 24);
  b[212] = 'C';
  put16(b + 215, 3000);
  put16(b + 217, 5);
  put16(b + 219, 200);
  put16(b + 221, 10);
  std::memcpy(b + 223, "10", 2);
  std::memset(s.image, 0, wndblk::kImageSize);
  s.image[wndimg::kRows] = 14;
  s.image[wndimg::kColumns] = 80;
  std::memcpy(s.image + wndimg::kFrame, wndimg::kFrameChars, sizeof wndimg::kFrameChars);
  std::memset(s.fields, 0, wndblk::kFieldsSize);
  s.ready = true;
}

// MSG-REQUEST as every call sets it before its first fetch.
void set_msg_request(WndState& s) {
  unsigned char* m = s.msg;
  std::memcpy(m + msgreq::kFunction, "CALL", 4);
  put16(m + msgreq::kLineLength, kWndLineLength);
  put16(m + msgreq::kMaxLines, kWndLines);
  std::memset(m + msgreq::kFileName, ' ', msgreq::kNameLength);
  std::memcpy(m + msgreq::kFileName, kFileName, sizeof kFileName - 1);
  m[msgreq::kHeaderFlag] = ' ';
}

// The lines of message id into the text area, with the first variables of the call.
void fetch(Wnd& w, const void* id, uint32_t variables) {
  std::memcpy(w.s.msg + msgreq::kId, id, msgreq::kIdLength);
  std::memset(w.s.text, ' ', sizeof w.s.text);
  ImsArg args[2 + kWndMaxVariables];
  args[0] = ims_ref(w.s.msg, msgreq::kSize);
  args[1] = ims_ref(w.s.text, sizeof w.s.text);
  for (uint32_t k = 0; k < variables; ++k) args[2 + k] = ims_ref(w.call.variables[k], 50);
  w.rc = w.ops.call(w.ops.context, w.names.cell(kWndSiteMsg), args,
                    static_cast<int>(2 + variables), 0, nullptr);
}

// The request's own message: fetched, then the message service cancelled so that its next call
// starts afresh (in a region of one thread).
void fetch_request(Wnd& w, uint32_t variables) {
  fetch(w, w.call.request, variables);
  cancel_alone(w.ops, w.names, w.blocks, kWndSiteMsg);
}

void line_controls(Wnd& w) {
  for (uint32_t k = 0; k < w.lines_returned(); ++k) {
    char* l = w.s.text + k * kWndLineLength;
    if (l[0] == '/' && l[1] == 'C') {
      std::memmove(l, l + 2, kWndLineLength - 2);
      std::memset(l + kWndLineLength - 2, ' ', 2);
    } else if (l[0] == '/' && l[1] == 'T') {
      std::memset(l, ' ', 2);
    }
  }
}

// A line compares greater than blanks when its first byte that is not a blank lies above one.
bool above_blanks(const char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c != ' ') return c > ' ';
  }
  return false;
}

bool blank(const char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// The text area's lines that are not blank, as one operator message (a count of 0 is sent too).
void operator_message(Wnd& w) {
  unsigned char* work = w.blocks.work;
  unsigned char* out = work + imscb::kWorkWndLines;
  std::memset(out, ' ', 16 * kWndLineLength);
  uint16_t count = 0;
  for (uint32_t k = 0; k < w.lines_returned(); ++k) {
    if (!above_blanks(w.line(k), kWndLineLength)) continue;
    std::memcpy(out + count * kWndLineLength, w.line(k), kWndLineLength);
    ++count;
  }
  unsigned char* request = work + imscb::kWorkWndWto;
  put16(request + 8, count);
  request[11] = kWndLineLength;
  w.run(kWndSiteWto, {ims_ref(request, 16), ims_ref(out, 16 * kWndLineLength)});
}

void get_state(Wnd& w) {
  w.s.state_area[0] = 0;
  w.s.state_area[1] = kWndStateArea;
  w.run(kWndSiteSys, {ims_ref("GETSTATE", 8), ims_ref(w.s.state_area, kWndStateArea)});
}

void stop(Wnd& w) { w.run(kWndSiteStop, {}); }

void abend_call(Wnd& w, const char* word, int32_t code) {
  w.run(kWndSiteSys, {ims_ref(word, 8), ims_ref(&code, 4)});
}

// Message-window family. Answers false when the module returns at once (region code 2).
bool message_window(Wnd& w, uint32_t variables) {
  fetch_request(w, variables);
  line_controls(w);
  operator_message(w);
  unsigned char* answer = w.call.answer;
  if (!answer) return true;
  if (w.header(10) == 'E' || w.header(10) == 'S') std::memcpy(answer, "T ", 2);
  if (std::memcmp(answer, "T ", 2) != 0 || w.header(21) <= ' ') return true;
  const unsigned char kind = w.header(12);
  if (kind == 'U' || kind == 'S') {
    int32_t code = 0;
    bool digits = true;
    for (uint32_t c = 14; c <= 17; ++c) {
      const unsigned char d = w.header(c);
      digits = digits && d >= '0' && d <= '9';
      code = code * 10 + (d - '0');
    }
    if (digits) {
      w.s.abend_code = code;
      abend_call(w, kind == 'U' ? "USRABEND" : "SYSABEND", code);
    }
  }
  switch (w.blocks.region[imscb::kRegionKind]) {
    case 3: {
      unsigned char* a = w.blocks.region + imscb::kRegionAbendRequest;
      std::memset(a, 0, kAbendRequest);
      a[0] = kAbendRequest;
      a[1] = kind == 'S' ? 2 : 1;
      std::memcpy(a + 4, "IMS ", 4);
      w.run(kWndSiteVector, {ims_ref(a, kAbendRequest)});
      return true;
    }
    case 1:
    case 7: return true;
    case 2: w.rc = w.s.abend_code; return false;
    default: stop(w); return true;
  }
}

// Which input line a window request gets: the labels, the answer code shown, and which fields
// are open.
struct InputLine {
  const char* requests[4];
  int code_label;    // 0 none, else the start (from 1) of 7 characters of the literal table
  const char* code;  // columns 8-9
  int value_label;   // start of 21 characters of the table, or 0
  bool value;        // columns 31-38: the answer's characters 3-6 and four blanks
  bool open_code, open_value;
};

constexpr InputLine kInputLines[] = {
    {{"RLM001", "RLM002"}, 1, "R ", 8, true, true, true},
    {{"RLM010"}, 1, "  ", 29, true, true, true},
    {{"RLM013"}, 1, "C ", 0, false, true, false},
    {{"EXD001"}, 1, "C ", 50, true, true, true},
    {{"ERR002", "ERR011"}, 1, "C ", 0, false, true, false},
    {{"ERR003"}, 1, "R ", 0, false, true, false},
    {{"ERR004"}, 1, "  ", 0, false, true, false},
    {{"RMT001"}, 1, "  ", 29, true, true, true},
    {{"RMT003"}, 1, "C ", 0, false, true, false},
    {{"RMT005", "RMT006", "RMT014"}, 1, "C ", 439, true, true, true},
    {{"RMT007", "RMT009", "RMT010"}, 1, "  ", 0, false, true, false},
};

const InputLine* input_line(const Wnd& w) {
  for (const InputLine& l : kInputLines) {
    for (const char* r : l.requests) {
      if (r && w.is(r)) return &l;
    }
  }
  return nullptr;
}

// Columns 1-38 of the input line and the fields' protection for the request.
void fill_input(Wnd& w) {
  unsigned char* b = w.s.screen;
  unsigned char* in = w.input();
  b[wndblk::kCodeGuard] = 'P';
  b[wndblk::kValueGuard] = 'P';
  b[wndblk::kCodeMark] = ' ';
  b[wndblk::kValueMark] = ' ';
  std::memset(in, ' ', 38);
  if (w.is("RMT004")) {
    b[wndblk::kKeptMark] = 'K';
    return;
  }
  if (w.is("SEC001")) {
    std::memcpy(in + 9, w.s.literals + 70, 21);
    std::memset(in + 30, '-', 8);
    b[wndblk::kValueGuard] = ' ';
    b[wndblk::kPasswordGuard] = ' ';
    return;
  }
  const InputLine* l = input_line(w);
  if (!l) return;
  if (l->code_label) std::memcpy(in, w.s.literals + l->code_label - 1, 7);
  std::memcpy(in + 7, l->code, 2);
  if (l->value_label) std::memcpy(in + 9, w.s.literals + l->value_label - 1, 21);
  if (l->value && w.call.answer) std::memcpy(in + 30, w.call.answer + 2, 4);
  if (l->open_code) b[wndblk::kCodeGuard] = ' ';
  if (l->open_value) b[wndblk::kValueGuard] = ' ';
}

// Key 13 closes the window: the key code, and what it changes in the input line.
void confirm_key(Wnd& w) {
  put16(w.s.screen + wndblk::kKeyCode, 13);
  unsigned char* in = w.input();
  if (w.any({"RLM001", "RLM002", "RLM010", "RLM013", "EXD001"})) {
    std::memcpy(in + 7, "T ", 2);
    std::memset(in + 30, ' ', 8);
  } else if (w.any({"ERR002", "ERR003", "ERR011"})) {
    std::memcpy(in + 7, "T ", 2);
  } else if (w.any({"RMT001", "RMT003", "RMT005", "RMT006", "RMT007", "RMT009", "RMT010",
                    "RMT014"})) {
    std::memcpy(in + 7, "T ", 2);
    std::memcpy(in + 30, "00000100", 8);
  } else if (w.family("SEC") && !w.is("SECRMT")) {
    std::memset(in + 30, ' ', 8);
  }
}

// The window of an unmatched request (or of a blank window text), shown and confirmed; then the
// region stop.
void unmatched(Wnd& w) {
  char* t = reinterpret_cast<char*>(w.s.screen + wndblk::kText);
  std::memset(t, ' ', wndblk::kTextSize);
  std::memcpy(t, w.s.frames[0], wndblk::kTextLine);
  std::memcpy(t + wndblk::kTextLine, w.s.frames[1], wndblk::kTextLine);
  std::memcpy(t + 2 * wndblk::kTextLine, "WINDOW MSG ID: ", 15);
  std::memcpy(t + 2 * wndblk::kTextLine + 15, w.call.request, 6);
  std::memcpy(t + 9 * wndblk::kTextLine, w.s.frames[2], wndblk::kTextLine);
  get_state(w);
  operator_message(w);
  confirm_key(w);
  stop(w);
}

// The answer the confirmed window gives, from its input line.
void set_answer(Wnd& w) {
  unsigned char* answer = w.call.answer;
  const unsigned char* in = w.input();
  if (w.is("RMT004")) {
    std::memcpy(w.call.request, ".KILLW", 6);
    return;
  }
  if (w.is("SECRMT")) {
    if (answer) std::memcpy(answer, "T ", 2);
    for (unsigned char* v : {w.call.variables[0], w.call.variables[1]}) {
      if (v) std::memset(v, ' ', 8);
    }
    return;
  }
  if (!answer) return;
  const bool code = w.any({"RLM001", "RLM002", "RLM010", "RLM013", "EXD001", "ERR002", "ERR003",
                           "ERR004", "ERR011", "RMT003", "RMT007", "RMT009", "RMT010"});
  const bool value = w.any({"RLM001", "RLM002", "RLM010", "RLM013", "EXD001", "RMT001", "RMT005",
                            "RMT006", "RMT014"});
  if (code || value) std::memcpy(answer, in + 7, 2);
  if (value) std::memcpy(answer + 2, in + 30, 4);
}

void window(Wnd& w, uint32_t variables) {
  fetch_request(w, variables);
  const bool sign_on = w.any({"SECRMT", "SECDB2"});
  if (sign_on) {
    // No window text: the message's lines 1-3 and 6-10 must hold one.
    bool empty = true;
    for (uint32_t k : {0u, 1u, 2u, 5u, 6u, 7u, 8u, 9u}) {
      empty = empty && blank(w.line(k), wndblk::kTextLine);
    }
    if (empty) return unmatched(w);
  } else {
    char* t = reinterpret_cast<char*>(w.s.screen + wndblk::kText);
    std::memset(t, ' ', wndblk::kTextSize);
    for (uint32_t k = 0; k < wndblk::kTextLines; ++k) {
      std::memcpy(t + k * wndblk::kTextLine, w.line(k), wndblk::kTextLine);
    }
    if (blank(t, wndblk::kTextLine * wndblk::kTextLines)) return unmatched(w);
  }
  if (!w.is("SECRMT")) fill_input(w);
  get_state(w);
  operator_message(w);
  if (w.is("SECRMT")) {
    put16(w.s.screen + wndblk::kKeyCode, 13);
  } else {
    confirm_key(w);
  }
  if (w.family("SEC") && !w.is("SECRMT")) {
    // The header's columns 14-17 as a number, each character's digit value untested.
    int32_t code = 0;
    for (uint32_t c = 14; c <= 17; ++c) code = code * 10 + (w.header(c) & 0x0F);
    abend_call(w, "SYSABEND", code);
    stop(w);
    return;
  }
  set_answer(w);
}

bool message_family(std::string_view r) {
  for (std::string_view p : {"DL", "ZK", "IO", "RE", "CC", "DX", "DC", "L3", "IT", "BP", "GS", "MQ",
                             "LM"}) {
    if (r.substr(0, 2) == p) return true;
  }
  return false;
}

bool window_family(std::string_view r) {
  for (std::string_view p : {"RLM", "EXD", "ERR", "INF", "SYN", "RMT", "SEC"}) {
    if (r.substr(0, 3) == p) return true;
  }
  return false;
}

// The screen module removes the window; it sees the text of the last window built.
void kill_window(Wnd& w) {
  unsigned char* name = w.s.screen + wndblk::kScreenName;
  unsigned char kept[8];
  std::memcpy(kept, name, 8);
  std::memcpy(name, ".KILLWIN", 8);
  w.run(kWndSiteScreen, {ims_ref(w.s.screen, wndblk::kSize), ims_ref(w.s.image, wndblk::kImageSize),
                         ims_ref(w.s.fields, wndblk::kFieldsSize)});
  std::memcpy(name, kept, 8);
}

}  // namespace

int32_t wnd_request(WndState& s, const ImsOps& ops, ImsNames& names, const WndCall& call) {
  if (!s.ready) load_block(s);
  const ImsBlocks blocks = ims_blocks(ops, names);
  const ImsTrace trace(ops, blocks, kModule);
  Wnd w{s, ops, names, call, blocks, 0,
        std::string_view(reinterpret_cast<const char*>(call.request), 6)};
  w.rc = trace.before(w.rc);

  if (std::memcmp(s.literals, "       ", 7) <= 0) {
    w.run(kWndSiteLit, {ims_ref(kLiteralKey, 10), ims_ref(s.literals, kWndLiterals)});
    cancel_alone(ops, names, blocks, kWndSiteLit);
  }
  const int passed = call.params - 2;
  uint32_t variables = passed < 0 ? 0 : static_cast<uint32_t>(passed);
  if (variables > kWndMaxVariables) variables = kWndMaxVariables;
  get_state(w);
  s.screen[wndblk::kKeptMark] = ' ';
  s.screen[wndblk::kPasswordMark] = ' ';
  s.screen[wndblk::kPasswordGuard] = 'P';
  set_msg_request(s);
  static const char* const kFrames[] = {"WT0068", "WT0069", "WT0070"};
  for (int k = 0; k < 3; ++k) {
    fetch(w, kFrames[k], 0);
    std::memcpy(s.frames[k], s.text, kWndLineLength);
  }

  const std::string_view r = w.request;
  if (message_family(r)) {
    if (!message_window(w, variables)) return w.rc;
  } else if (window_family(r)) {
    // The sign-on password never reaches the message service, which would show it in the clear.
    window(w, w.is("SECRMT") && variables > 1 ? 1 : variables);
  } else if (r == ".SECM " || r == ".SECF " || r == ".SECNO") {
    // accepted; nothing is answered
  } else if (r == ".KILLW") {
    kill_window(w);
  } else {
    unmatched(w);
  }
  return trace.after(w.rc);
}
