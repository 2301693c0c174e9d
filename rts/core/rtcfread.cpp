// Text configuration files: the tokenizer, the set and setenv statements, the file loop, the two
// library procedures and the init hook.
#include "rts/core/rtcfread.h"

#include <cctype>
#include <cstring>

#include "rts/core/cobenv.h"
#include "rts/core/rtcobdr.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmsg.h"
#include "rts/io/rtfsys.h"

RT_MODULE_VERSION("rtcfread");

namespace {

constexpr uint16_t kTagEnvEntry = 349;
constexpr int kLineBuffer = 82;  // lines of at most 81 characters
constexpr int kCtrlZ = 26;
constexpr uint32_t kSaturated = 0xFFFFFFFF;

// Token kinds (internal codes).
enum : int32_t {
  kTokBad = -1,  // a quoted text without its closing quote, or a backslash ending the line
  kTokEnd = 0,
  kTokWord = 1,
  kTokNumber = 4,
  kTokSetenv = 0x100001,
  kTokSet = 0x200001,
  kTokTrue = 0x300003,
  kTokFalse = 0x400003,
  kTokText = 0x500001,
  kTokEquals = 0x6000000,
  kTokOpen = 0x7000000,
  kTokClose = 0x8000000,
  kTokOther = -256,
};

// Tokenizer options used by the statements.
enum : uint32_t {
  kOptCharNumber = 1,
  kOptKeywords = 4,
  kOptRestOfLine = 8,
  kOptLower = 0x1000000,
};

struct Token {
  int32_t kind;
  uint32_t number;
  int length;               // of text
  char text[kLineBuffer];   // a word or a text, zero-terminated
};

struct Scanner {
  const char* p;
};

bool is_word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits in base, saturating at 0xFFFFFFFF: a wrapped value could pass a range check that the
// written one fails.
uint32_t read_digits(const char** p, uint32_t base) {
  uint64_t value = 0;
  for (int d; (d = digit_value(**p)) < static_cast<int>(base); ++*p) {
    value = value * base + static_cast<uint64_t>(d);
    if (value > kSaturated) value = kSaturated;
  }
  return static_cast<uint32_t>(value);
}

uint32_t read_number(const char** p) {
  const char* s = *p;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16) {
    *p = s + 2;
    return read_digits(p, 16);
  }
  return read_digits(p, s[0] == '0' ? 8 : 10);
}

// A quoted text from the opening quote at s.p; kTokBad when it does not close on this line.
void read_quoted(Scanner& s, Token& t) {
  const char quote = *s.p++;
  t.length = 0;
  t.kind = kTokBad;
  while (*s.p != '\0') {
    char c = *s.p++;
    if (c == quote) {
      t.kind = kTokText;
      break;
    }
    if (c == '\\') {
      if (*s.p == '\0') break;
      if (*s.p >= '0' && *s.p <= '7') {
        unsigned code = 0;
        for (int i = 0; i < 3 && *s.p >= '0' && *s.p <= '7'; ++i) code = code * 8 + (*s.p++ - '0');
        c = static_cast<char>(code);
      } else {
        c = *s.p++;
      }
    }
    t.text[t.length++] = c;  // never longer than the line it came from
  }
  t.text[t.length] = '\0';
}

void next_token(Scanner& s, uint32_t options, Token& t) {
  while (*s.p == ' ' || *s.p == '\t' || *s.p == '\n' || *s.p == '\r' || *s.p == '\f' ||
         *s.p == '\v') {
    ++s.p;
  }
  t.number = 0;
  t.length = 0;
  t.text[0] = '\0';
  const char c = *s.p;
  if (options & kOptRestOfLine) {
    t.length = static_cast<int>(std::strlen(s.p));
    std::memcpy(t.text, s.p, static_cast<size_t>(t.length) + 1);
    s.p += t.length;
    t.kind = kTokText;
  } else if (c == '\0' || c == kCtrlZ || c == '#') {
    t.kind = kTokEnd;
  } else if (is_word_start(c)) {
    const bool lower = (options & (kOptKeywords | kOptLower)) != 0;
    while (is_word_char(*s.p)) {
      const char w = *s.p++;
      t.text[t.length++] = lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(w))) : w;
    }
    t.text[t.length] = '\0';
    t.kind = kTokWord;
    if (options & kOptKeywords) {
      if (std::strcmp(t.text, "setenv") == 0) t.kind = kTokSetenv;
      if (std::strcmp(t.text, "set") == 0) t.kind = kTokSet;
      if (std::strcmp(t.text, "true") == 0) t.kind = kTokTrue;
      if (std::strcmp(t.text, "false") == 0) t.kind = kTokFalse;
    }
  } else if (c >= '0' && c <= '9') {
    t.number = read_number(&s.p);
    t.kind = kTokNumber;
  } else if (c == '"' || c == '\'') {
    read_quoted(s, t);
    if (t.kind == kTokText && (options & kOptCharNumber) && t.length == 1) {
      t.kind = kTokNumber;
      t.number = static_cast<unsigned char>(t.text[0]);
    }
  } else {
    ++s.p;
    t.kind = c == '=' ? kTokEquals : c == '(' ? kTokOpen : c == ')' ? kTokClose : kTokOther;
  }
}

// setenv NAME value. The name is taken as written: environment names are case-sensitive here.
int do_setenv(RtsConfigBlock* block, ConfigSetEnvProc setenv_proc, Scanner& s, Token& t) {
  next_token(s, 0, t);
  if (t.kind != kTokWord) return 79;
  char name[kLineBuffer];
  std::memcpy(name, t.text, static_cast<size_t>(t.length) + 1);
  next_token(s, kOptRestOfLine, t);
  char* value = t.text;
  if (value[0] == '"' || value[0] == '\'') {
    if (t.length < 2 || value[t.length - 1] != value[0]) return 79;
    value[t.length - 1] = '\0';
    ++value;
  }
  // COBDIR locates the run time itself; a configuration file must not move it.
  if (std::strcmp(name, "COBDIR") == 0) return 0;
  return setenv_proc(block, name, value);
}

// set name[(index)] = value.
int do_set(RtsConfigBlock* block, ConfigSetProc set_proc, Scanner& s, Token& t) {
  next_token(s, kOptLower, t);
  if (t.kind != kTokWord) return 79;
  const TunableRecord* record = rt_tunable_find(t.text);
  if (record == nullptr) return 79;
  uint32_t index = 0;
  next_token(s, 0, t);
  if (t.kind == kTokOpen) {
    if (!(record->flags & kTuneArray)) return 79;
    next_token(s, 0, t);
    if (t.kind != kTokNumber || t.number > record->count) return 79;
    index = t.number;
    next_token(s, 0, t);
    if (t.kind != kTokClose) return 79;
    next_token(s, 0, t);
  }
  if (t.kind != kTokEquals) return 79;

  TunableValue value{0, nullptr};
  const uint32_t type = record->flags & kTuneTypeMask;
  if (type == kTuneInteger) {
    next_token(s, kOptCharNumber, t);
    if (t.kind != kTokNumber) return 79;
    if (!(record->flags & kTuneBitField) && !rt_tunable_value_valid(record, t.number)) return 79;
    value.number = t.number;
  } else if (type == kTuneBoolean) {
    next_token(s, kOptKeywords, t);
    if (t.kind != kTokTrue && t.kind != kTokFalse) return 79;
    value.number = t.kind == kTokTrue ? 1 : 0;
  } else if (type == kTuneText && (record->flags & kTuneChar)) {
    next_token(s, 0, t);
    if (t.kind != kTokText || t.length > 1) return 79;
    value.number = static_cast<unsigned char>(t.text[0]);
  } else if (type == kTuneText) {
    next_token(s, 0, t);
    if (t.kind != kTokText) return 79;
    value.text = t.text;  // the set procedure copies it
  } else {
    return 0;
  }
  // The value must stand alone on the line before anything is stored.
  Token rest;
  next_token(s, 0, rest);
  if (rest.kind != kTokEnd) return 79;
  return set_proc(block, record, index, &value);
}

int do_line(RtsConfigBlock* block, ConfigSetProc set_proc, ConfigSetEnvProc setenv_proc,
            const char* line) {
  Scanner s{line};
  Token t;
  next_token(s, kOptKeywords, t);
  switch (t.kind) {
    case kTokEnd:
      return 0;
    case kTokSetenv:
      return do_setenv(block, setenv_proc, s, t);
    case kTokSet:
      return do_set(block, set_proc, s, t);
    default:
      return 79;
  }
}

// Reads the rest of a line that did not fit the buffer. True when the line was longer than the
// buffer holds; a line of exactly the buffer's length followed by its line feed is not.
bool skip_long_line(FsTextStream* stream, char* buffer) {
  bool longer = false;
  while (rt_fsys_fgets(stream, buffer, kLineBuffer) != nullptr) {
    if (std::strcmp(buffer, "\n") != 0) longer = true;
    if (std::strchr(buffer, '\n') != nullptr) break;
  }
  return longer;
}

}  // namespace

int rt_config_read(RtsConfigBlock* block, ConfigSetProc set_proc, ConfigSetEnvProc setenv_proc,
                   char* name, int* line_out) {
  if (line_out) *line_out = 0;
  bool along_cobdir = false;
  if (name[0] == '\0') {
    const char* env = cob_env_get("COBCONFIG_", 0);
    if (env != nullptr && env[0] != '\0') {
      // A longer name cannot be held, so it is a file that cannot be opened.
      if (std::strlen(env) >= static_cast<size_t>(kConfigNameSize)) return 13;
      std::strcpy(name, env);
    } else {
      std::strcpy(name, "\\cobopt.cfg");
      along_cobdir = true;
    }
  }
  FsTextStream* stream =
      along_cobdir ? rt_cobdir_open(name, nullptr, "r") : rt_fsys_fopen(name, "r");
  if (stream == nullptr) return 13;

  int line = 0;
  int result = 0;
  char buffer[kLineBuffer];
  while (rt_fsys_fgets(stream, buffer, kLineBuffer) != nullptr) {
    ++line;
    const size_t len = std::strlen(buffer);
    int status;
    if (len > 0 && buffer[len - 1] == '\n') {
      buffer[len - 1] = '\0';
      status = do_line(block, set_proc, setenv_proc, buffer);
    } else if (len == kLineBuffer - 1) {
      char tail[kLineBuffer];
      status = skip_long_line(stream, tail) ? 79 : do_line(block, set_proc, setenv_proc, buffer);
    } else {
      status = do_line(block, set_proc, setenv_proc, buffer);  // the last line, without a line feed
    }
    if (status != 0 && block->cobconfig_error_report) {
      result = status;
      break;
    }
  }
  rt_fsys_fclose(stream);
  if (line_out) *line_out = line;
  return result;
}

int rt_config_set_value(void* context, const TunableRecord* record, uint32_t index,
                        const void* value) {
  return rt_tunable_set(static_cast<RtsConfigBlock*>(context), record, index,
                        *static_cast<const TunableValue*>(value));
}

int rt_config_set_env(void*, const char* name, const char* value) {
  const size_t name_len = std::strlen(name);
  const size_t value_len = std::strlen(value);
  auto* entry = static_cast<char*>(mm_alloc(name_len + value_len + 2, nullptr, nullptr, 0,
                                            kTagEnvEntry));
  if (entry == nullptr) return 105;
  std::memcpy(entry, name, name_len);
  entry[name_len] = '=';
  std::memcpy(entry + name_len + 1, value, value_len + 1);
  const int rc = cobputenv(entry);  // the environment keeps its own copy
  mm_free(entry, nullptr, 0);
  return rc == 0 ? 0 : 105;
}

void rt_config_init() {
  const char* env = cob_env_get("COBCONFIG_", 0);
  if (env == nullptr || env[0] == '\0') return;
  if (std::strlen(env) >= static_cast<size_t>(kConfigNameSize)) return;  // cannot be opened
  char name[kConfigNameSize];
  std::strcpy(name, env);
  int line = 0;
  const int rc = rt_config_read(&rt_config_block, rt_config_set_value, rt_config_set_env, name,
                                &line);
  if (rc == 13) return;
  if (rc != 0) {
    char extra[256];
    if (rt_msg_build(extra, sizeof extra, 25, {static_cast<const char*>(name), line}) < 0) {
      extra[0] = '\0';
    }
    zKt_rt_error_exec_extra(rc, name, "%s", extra);
  }
  uint32_t limit;
  std::memcpy(&limit, &rt_config_block.dynamic_memory_limit, sizeof limit);
  mm_set_limit(limit);
}
