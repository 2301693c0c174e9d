// DBX42SET, the DL/I settings module: a request word (8 characters, or 12 from the call trace)
// and an answer of exactly the width the word gives. "AMODE   " and "USESPLI " 1 byte (0: no);
// "PLI31   " 8 spaces; "IMSWRK  " 12 bytes, the setting "IMSWRK" of DBX42SET (the fixture's
// work directory), blank-padded; "IMSLIB01" to "IMSLIB25" 16 bytes, the setting of that name,
// or spaces when there is none; "IMSLIB" followed by anything else names no library: 16 spaces.
// "LOADRGN " and "LOADDAS " (region control's library loads) pass an 80-byte area that is only
// recorded; a script fails a load by its return code. "GIDETYPE" answers a 1-byte type, 2 unless
// scripted. Any other word answers the setting named by the word up to its first blank, when
// there is one, writing only the setting's bytes (the caller's area is at least that wide);
// without one it writes nothing. Scripts are keyed on the word's first 8 characters.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

bool library(const std::string& r) {
  return r.compare(0, 6, "IMSLIB") == 0 && r.size() >= 8;
}

bool defined_library(const std::string& r) {
  if (r[6] < '0' || r[6] > '9' || r[7] < '0' || r[7] > '9') return false;
  const int n = (r[6] - '0') * 10 + (r[7] - '0');
  return n >= 1 && n <= 25;
}

// The word's size: 12 when the caller's call says so, else 8.
uint32_t word_size(const ImsCall& c) { return ims_item_size(c, 0) == 12 ? 12 : 8; }

// The word up to its first blank.
std::string key(const ImsCall& c) {
  const char* w = reinterpret_cast<const char*>(c.item(0));
  if (!w) return std::string();
  std::string k(w, word_size(c));
  return k.substr(0, k.find(' '));
}

constexpr uint32_t kValueMax = 256;

// The length of the setting the word names (its first 256 bytes in value), or -1.
long setting(const ImsCall& c, char* value) {
  const long n = ims_setting_get("DBX42SET", key(c).c_str(), value, kValueMax);
  return n < static_cast<long>(kValueMax) ? n : static_cast<long>(kValueMax);
}

// A word with an answer of its own width; any other word answers a setting.
uint32_t fixed_width(const std::string& r) {
  if (r == "AMODE   " || r == "USESPLI " || r == "GIDETYPE") return 1;
  if (r == "LOADRGN " || r == "LOADDAS ") return 80;
  if (r == "PLI31   ") return 8;
  if (r == "IMSWRK  ") return 12;
  if (library(r)) return 16;
  return 0;
}

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return word_size(c);
  if (const uint32_t n = fixed_width(c.request)) return n;
  char value[kValueMax];
  const long n = setting(c, value);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int32_t act(ImsCall& c) {
  unsigned char* a = c.item(1);
  if (!a) return 0;
  const uint32_t n = fixed_width(c.request);
  if (n == 0) {
    char value[kValueMax];
    const long got = setting(c, value);
    if (got > 0) std::memcpy(a, value, static_cast<size_t>(got));
    return 0;
  }
  if (n == 1) {
    a[0] = c.request == "GIDETYPE" ? 2 : 0;
    return 0;
  }
  if (n == 80) return c.scripted ? c.result : 0;
  std::memset(a, ' ', n);
  if (n == 8) return 0;
  if (n == 16 && !defined_library(c.request)) return 0;
  char value[16];
  const std::string key = c.request.substr(0, c.request.find(' '));
  const long got = ims_setting_get("DBX42SET", key.c_str(), value, sizeof value);
  if (got > 0) std::memcpy(a, value, got < static_cast<long>(n) ? got : n);
  return 0;
}

constexpr ImsStandin kSet{"DBX42SET", 2, width, ims_request_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42SET, kSet);
