// DBX42SET, the DL/I settings module: a request word and an answer of exactly the width the word
// gives. "AMODE   " and "USESPLI " 1 byte (0: no); "PLI31   " 8 spaces; "IMSWRK  " 12 bytes, the
// setting "IMSWRK" of DBX42SET (the fixture's work directory), blank-padded; "IMSLIB01" to
// "IMSLIB25" 16 bytes, the setting of that name, or spaces when there is none; "IMSLIB" followed
// by anything else names no library: 16 spaces. "LOADRGN " and "LOADDAS " (region control's
// library loads) pass an 80-byte area that is only recorded; a script fails a load by its return
// code. "GIDETYPE" answers a 1-byte type, 2 unless scripted; its word comes as 8 characters or,
// from the call trace, as 12 ("GIDETYPE" and four blanks): the first 8 are the request word
// either way. Any other word writes nothing.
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

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 8;
  const std::string& r = c.request;
  if (r == "AMODE   " || r == "USESPLI " || r == "GIDETYPE") return 1;
  if (r == "LOADRGN " || r == "LOADDAS ") return 80;
  if (r == "PLI31   ") return 8;
  if (r == "IMSWRK  ") return 12;
  if (library(r)) return 16;
  return 0;
}

int32_t act(ImsCall& c) {
  unsigned char* a = c.item(1);
  const uint32_t n = a ? width(c, 1) : 0;
  if (n == 0) return 0;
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

const ImsStandin kSet{"DBX42SET", 2, width, ims_request_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42SET, kSet);
