// Run-time messages. See rtmsg.h.
//
// Divisions: the built-in table; the formatter; the message cache and its entries; hooks.
#include "rts/core/rtmsg.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobmsg.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtsymon.h"

RT_MODULE_VERSION("rtmsg");

const char* const rt_message_table[kRtMessages] = {
    "%c%d.%d revision %d build %d",
    "/%d",
    "/%d",
    " %c; %05d. %s ",
    "%s\n",
    "UNKNOWN",
    "Load",
    "I/O",
    "Runtime",
    "Execution",
    "9/%03d (ANS74)",
    "%c/%c (Alternate)",
    "%d",
    "\n%s error : file '%s'\nerror code: %s, pc=%X, call=%d, seg=%d\n",
    "%s ",
    "%d      error message text not found ",
    "Object Code",
    "PLEASE LOAD VOLUME %d OF FILE %s FOR %s\n",
    "OUTPUT",
    "INPUT",
    "ENTER NEW DEVICE (IF REQUIRED) AND <CR> WHEN READY\n",
    "PLEASE ENTER CAPACITY OF DEVICE IN 1024 BYTE BLOCKS\n",
    "%c/%c (ANS85)",
    "(Signal %d)",
    "(Symbol `%s')",
    "(file `%s', line `%d')",
    "Concurrent",
    "User terminated run\n",
    "Press any key to continue...\n",
    "(in %s, line %u)",
    "(%s)",
    "(%s)",
    "Do you require additional information on this error ?",
    "(%s API error %d)",
    "...",
    "(in %s)",
    "(in x\"%X\" routine)",
    "Error loading service '%s'",
    "Error executing service '%s'",
    "Error unloading service '%s'",
    "Error processing transaction control for service '%s'",
    "(addr=%p, type=%d/%d)",
    "- ZKENTMAP mapping error. Alias '%s' exists on disk.",
};

RtMsgReader rt_msg_reader = nullptr;

namespace {

// ---- The formatter ----------------------------------------------------------------------------

// Appends to out without passing its size; counts every byte the whole text needs.
struct Sink {
  char* out;
  size_t size;
  size_t len = 0;
  void put(char c) {
    if (size && len + 1 < size) out[len] = c;
    ++len;
  }
  void put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) put(s[i]);
  }
  void pad(size_t n, char c) {
    for (size_t i = 0; i < n; ++i) put(c);
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of value in base 10 or 16 at out (room for 20), without the C library's formatted
// output: a fault's report formats with this inside the signal handler. Returns their count.
size_t to_digits(char* out, uint64_t value, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = set[value % base];
    value /= base;
  } while (value);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// One conversion: a positional index (0 for "the next one"), flags, width and the conversion
// letter. Returns false for anything outside the known set.
struct Conversion {
  int position = 0;
  bool zero = false;
  bool left = false;
  size_t width = 0;
  char letter = 0;
};

bool parse(const char*& p, Conversion& c) {
  // p is just past the '%'.
  if (is_digit(*p) && *p != '0' && p[1] == '$') {
    c.position = *p - '0';
    p += 2;
  }
  for (;; ++p) {
    if (*p == '0') {
      c.zero = true;
    } else if (*p == '-') {
      c.left = true;
    } else {
      break;
    }
  }
  while (is_digit(*p)) {
    c.width = c.width * 10 + static_cast<size_t>(*p++ - '0');
    if (c.width > 255) return false;
  }
  c.letter = *p;
  if (!c.letter) return false;
  ++p;
  return std::strchr("sduxXcp", c.letter) != nullptr;
}

bool fits(const Conversion& c, const MsgArg& a) {
  if (a.kind == MsgArg::Word || a.kind == MsgArg::None) return true;
  switch (c.letter) {
    case 's': return a.kind == MsgArg::Str;
    case 'p': return a.kind == MsgArg::Ptr;
    default: return a.kind == MsgArg::Int || a.kind == MsgArg::Uns || a.kind == MsgArg::Chr;
  }
}

// A word insert as the typed insert its conversion asks for.
MsgArg typed(const Conversion& c, const MsgArg& a) {
  if (a.kind != MsgArg::Word) return a;
  switch (c.letter) {
    case 's': return MsgArg(reinterpret_cast<const char*>(static_cast<uintptr_t>(a.w)));
    case 'p': return MsgArg(reinterpret_cast<const void*>(static_cast<uintptr_t>(a.w)));
    case 'd': return MsgArg(static_cast<int>(static_cast<uint32_t>(a.w)));
    case 'c': return MsgArg(static_cast<char>(a.w));
    default: return MsgArg(static_cast<unsigned>(a.w));
  }
}

void emit(Sink& sink, const Conversion& c, const MsgArg& a) {
  if (a.kind == MsgArg::None) {
    // An empty string, padded as one.
    sink.pad(c.width, ' ');
    return;
  }
  char digits[32];
  const char* text = digits;
  size_t n = 0;
  switch (c.letter) {
    case 's':
      text = a.s ? a.s : "";
      n = std::strlen(text);
      break;
    case 'c':
      digits[0] = static_cast<char>(a.i);
      n = 1;
      break;
    case 'p':
      digits[0] = '0';
      digits[1] = 'x';
      n = 2 + to_digits(digits + 2, reinterpret_cast<uintptr_t>(a.p), 16, false);
      break;
    case 'd':
      if (a.i < 0) {
        digits[0] = '-';
        n = 1 + to_digits(digits + 1, 0 - static_cast<uint64_t>(static_cast<int64_t>(a.i)), 10, false);
      } else {
        n = to_digits(digits, static_cast<uint64_t>(a.i), 10, false);
      }
      break;
    default:
      // The digits of a 32-bit value.
      n = to_digits(digits, a.u, c.letter == 'u' ? 10 : 16, c.letter == 'X');
      break;
  }
  size_t fill = c.width > n ? c.width - n : 0;
  bool numeric = c.letter != 's' && c.letter != 'c';
  if (c.left) {
    sink.put(text, n);
    sink.pad(fill, ' ');
  } else if (c.zero && numeric) {
    // The sign stays in front of the zeros.
    if (n && text[0] == '-') {
      sink.put('-');
      ++text;
      --n;
    }
    sink.pad(fill, '0');
    sink.put(text, n);
  } else {
    sink.pad(fill, ' ');
    sink.put(text, n);
  }
}

// The walk of a text shared by both formatters. pick(ordinal, index) gives the insert of the
// ordinal-th conversion (from 0, %% not counted), whose insert index is index, or null to refuse.
template <typename Pick>
int format_text(char* out, size_t size, const char* text, Pick pick) {
  Sink sink{out, size};
  int next = 0;
  int ordinal = 0;
  for (const char* p = text; *p;) {
    if (*p != '%') {
      sink.put(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      sink.put('%');
      ++p;
      continue;
    }
    Conversion c;
    const MsgArg* arg = nullptr;
    if (parse(p, c)) {
      const int index = c.position ? c.position - 1 : next;
      next = index + 1;
      arg = pick(ordinal++, index);
    }
    if (!arg || !fits(c, *arg)) {
      if (size) out[0] = '\0';
      return -1;
    }
    emit(sink, c, typed(c, *arg));
  }
  if (size) out[sink.len < size ? sink.len : size - 1] = '\0';
  return static_cast<int>(sink.len);
}

// Reads the variable arguments a text's conversions ask for into args (at most max): a string
// for %s, a pointer for %p, an int or unsigned for the others; an index no conversion names is
// read as an int. Returns the number read, or -1 for a text with an unknown conversion.
int read_args(const char* text, va_list ap, MsgArg* args, int max) {
  char letters[9] = {};
  int count = 0;
  int next = 0;
  for (const char* p = text; *p;) {
    if (*p++ != '%') continue;
    if (*p == '%') {
      ++p;
      continue;
    }
    Conversion c;
    if (!parse(p, c)) return -1;
    const int index = c.position ? c.position - 1 : next;
    next = index + 1;
    if (index >= max) continue;
    if (!letters[index]) letters[index] = c.letter;
    if (index + 1 > count) count = index + 1;
  }
  for (int i = 0; i < count; ++i) {
    switch (letters[i]) {
      case 's': args[i] = MsgArg(va_arg(ap, const char*)); break;
      case 'p': args[i] = MsgArg(static_cast<const void*>(va_arg(ap, void*))); break;
      case 'c': args[i] = MsgArg(static_cast<char>(va_arg(ap, int))); break;
      case 'u':
      case 'x':
      case 'X': args[i] = MsgArg(va_arg(ap, unsigned)); break;
      default: args[i] = MsgArg(va_arg(ap, int)); break;
    }
  }
  return count;
}

// Formats text with args and writes it to the standard error stream; returns the length, or 0
// when the text does not fit the arguments.
int print_text(const char* text, const char* fallback, const MsgArg* args, int count) {
  int len = rt_msg_format(nullptr, 0, text, args, count);
  if (len < 0 && fallback) {
    text = fallback;
    len = rt_msg_format(nullptr, 0, text, args, count);
  }
  if (len <= 0) return 0;
  std::string out(static_cast<size_t>(len) + 1, '\0');
  rt_msg_format(out.data(), out.size(), text, args, count);
  std::fwrite(out.data(), 1, static_cast<size_t>(len), stderr);
  std::fflush(stderr);
  return len;
}

// ---- The message cache ------------------------------------------------------------------------

constexpr uint16_t kTagMsgCache = 210;
constexpr uint16_t kTagMsgName = 211;
constexpr int kGetmsgSlot = kRtMessages;
constexpr int kReaderNoMemory = 105;
constexpr const char* kRtsName = "rts32";

// What the reader said of a run-time message.
enum : uint8_t { kUnasked = 0, kInSlot = 1, kNotInFile = 2 };

// Guarded by the monitor (which the init hook makes; before it the process has one thread).
struct MsgState {
  Monitor* monitor = nullptr;
  char* cache = nullptr;              // kRtMsgSlots slots of width + 1 bytes, or null
  size_t width = 0;                   // W, fixed when the cache is made
  uint8_t state[kRtMessages] = {};    // kUnasked, kInSlot, kNotInFile
  bool closed = false;                // tidy ran: only the built-in texts
};

constinit MsgState g_msg{};
// Failed cache allocations and the reader's memory failures: the first one is reported.
std::atomic<int> g_no_memory{0};

size_t line_width() {
  const size_t longest = MB_CUR_MAX;
  return longest > 1 ? 80 * longest : 80;
}

// Slot n of the cache, made on first use. Null when the cache cannot be had. Monitor held.
char* cache_slot(int n) {
  if (g_msg.closed) return nullptr;
  if (!g_msg.cache) {
    const size_t width = line_width();
    g_msg.cache = static_cast<char*>(
        mm_alloc(kRtMsgSlots * (width + 1), nullptr, nullptr, 1, kTagMsgCache));
    if (!g_msg.cache) {
      g_no_memory.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    g_msg.width = width;
  }
  return g_msg.cache + static_cast<size_t>(n) * (g_msg.width + 1);
}

}  // namespace

int rt_msg_format(char* out, size_t size, const char* text, const MsgArg* args, int count) {
  return format_text(out, size, text,
                     [&](int, int index) { return index < count ? &args[index] : nullptr; });
}

int rt_msg_format_words(char* out, size_t size, const char* text, const uint64_t* words, int count,
                        int max_conversions) {
  static const MsgArg kEmpty = MsgArg::none();
  MsgArg current = kEmpty;
  return format_text(out, size, text, [&](int ordinal, int index) {
    if (ordinal >= max_conversions || index >= count) return &kEmpty;
    current = MsgArg::word(words[index]);
    return const_cast<const MsgArg*>(&current);
  });
}

// Without the monitor: the reader asks for it while holding its own lock, which is taken inside
// this module's monitor.
size_t rt_msg_line_width() { return line_width(); }

const char* _zKgetrtsmsg(int n) {
  if (n < 0 || n >= kRtMessages) return nullptr;
  if (!rt_msg_reader) return rt_message_table[n];
  MonitorHold hold(g_msg.monitor, true);
  if (g_msg.state[n] == kNotInFile) return rt_message_table[n];
  char* slot = cache_slot(n);
  if (!slot) return rt_message_table[n];
  if (g_msg.state[n] == kInSlot) return slot;
  // Message numbers of the file are one higher than the built-in index.
  const int rc = rt_msg_reader("rts.msg", n + 1, slot, g_msg.width + 1);
  if (rc == 0) {
    g_msg.state[n] = kInSlot;
    return slot;
  }
  if (rc == kReaderNoMemory) {
    // Asked again next time; reported once per process.
    if (g_no_memory.fetch_add(1, std::memory_order_relaxed) == 0) {
      std::fprintf(stderr, "%s: %s\n", kRtsName, "Not enough memory for message");
    }
  } else {
    g_msg.state[n] = kNotInFile;
  }
  return rt_message_table[n];
}

const char* _zKgetmsg(const char* name, int n) {
  if (!name) return nullptr;
  MonitorHold hold(g_msg.monitor, true);
  if (!rt_msg_reader) return nullptr;
  char* slot = cache_slot(kGetmsgSlot);
  if (!slot) return nullptr;
  const size_t length = std::strlen(name);
  auto* full = static_cast<char*>(mm_alloc(length + 5, nullptr, nullptr, 0, kTagMsgName));
  if (!full) return nullptr;
  std::memcpy(full, name, length);
  std::memcpy(full + length, ".msg", 5);
  const int rc = rt_msg_reader(full, n, slot, g_msg.width + 1);
  mm_free(full, nullptr, 0);
  return rc == 0 ? slot : nullptr;
}

int _zKprtmsg(const char* name, int n, ...) {
  std::string text;
  {
    // The slot is copied before another caller can overwrite it.
    MonitorHold hold(g_msg.monitor, true);
    const char* found = _zKgetmsg(name, n);
    if (!found) return 0;
    text = found;
  }
  MsgArg args[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  va_list ap;
  va_start(ap, n);
  const int count = read_args(text.c_str(), ap, args, 9);
  va_end(ap);
  if (count < 0) return 0;
  return print_text(text.c_str(), nullptr, args, count);
}

int _zKprtrtsmsg(int n, ...) {
  if (n < 0 || n >= kRtMessages) return 0;
  const char* builtin = rt_message_table[n];
  // The arguments are read as the built-in text says, whatever text formats them.
  MsgArg args[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  va_list ap;
  va_start(ap, n);
  const int count = read_args(builtin, ap, args, 9);
  va_end(ap);
  if (count < 0) return 0;
  return print_text(_zKgetrtsmsg(n), builtin, args, count);
}

int rt_msg_build(char* out, size_t size, int n, std::initializer_list<MsgArg> args) {
  const char* text = _zKgetrtsmsg(n);
  if (!text) return -1;
  int len = rt_msg_format(out, size, text, args.begin(), static_cast<int>(args.size()));
  if (len < 0 && n < kRtMessages && text != rt_message_table[n]) {
    len = rt_msg_format(out, size, rt_message_table[n], args.begin(), static_cast<int>(args.size()));
  }
  return len;
}

// ---- Hooks ----------------------------------------------------------------------------------

void rt_msg_init() {
  rt_monitor_create(&g_msg.monitor, 0);
  g_msg.closed = false;
}

void rt_msg_tidy(ThreadContext*) {
  {
    MonitorHold hold(g_msg.monitor, true);
    mm_free(g_msg.cache, nullptr, 0);
    g_msg.cache = nullptr;
    std::memset(g_msg.state, 0, sizeof g_msg.state);
    g_msg.closed = true;
  }
  rt_monitor_destroy(&g_msg.monitor, kMonNoError);
}
