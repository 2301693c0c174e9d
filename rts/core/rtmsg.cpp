// Run-time messages. See rtmsg.h.
#include "rts/core/rtmsg.h"

#include <cstdio>
#include <cstring>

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
  switch (c.letter) {
    case 's': return a.kind == MsgArg::Str;
    case 'p': return a.kind == MsgArg::Ptr;
    default: return a.kind == MsgArg::Int || a.kind == MsgArg::Uns || a.kind == MsgArg::Chr;
  }
}

void emit(Sink& sink, const Conversion& c, const MsgArg& a) {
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
      n = static_cast<size_t>(std::snprintf(digits, sizeof digits, "0x%llx",
                                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.p))));
      break;
    default: {
      // The digits of a 32-bit value; these formats are constants of this file.
      const char* format = c.letter == 'd' ? "%d" : c.letter == 'u' ? "%u" : c.letter == 'x' ? "%x" : "%X";
      n = static_cast<size_t>(c.letter == 'd' ? std::snprintf(digits, sizeof digits, format, a.i)
                                              : std::snprintf(digits, sizeof digits, format, a.u));
      break;
    }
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

}  // namespace

int rt_msg_format(char* out, size_t size, const char* text, const MsgArg* args, int count) {
  Sink sink{out, size};
  int next = 0;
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
    if (!parse(p, c)) return -1;
    int index = c.position ? c.position - 1 : next++;
    if (index >= count || !fits(c, args[index])) return -1;
    emit(sink, c, args[index]);
  }
  if (size) out[sink.len < size ? sink.len : size - 1] = '\0';
  return static_cast<int>(sink.len);
}

const char* _zKgetrtsmsg(int n) {
  if (n < 0 || n >= kRtMessages) return nullptr;
  // Texts from a message file come with the message-file reader; until then the built-in ones.
  return rt_message_table[n];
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
