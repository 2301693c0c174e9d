// DBX42SYS, the DL/I system module, as the IMS modules call it: a request word and one item, each
// recorded at the width its request gives it.
//
// Unscripted answers: GETSTATE writes nothing (a script fills the bytes its callers read), and
// never a byte past the length in the answer's first halfword; GETDFED and GETAERT 0; SETCFG
// records the 255-byte region definition record; GETPARMP 0 in the cell
// (a script patches in the address of a parameter string the test keeps in low storage); GETPCBT
// 'N'; GETPID the process id as text at 4, its length big-endian at 14; SETDCX, SETAE and NOMBP
// are only recorded, and so are USRABEND and SYSABEND with their 4-byte abend code, SETKS with its
// 1-byte value, SETERRH with its 4 characters and OPENTRAC (the call trace's record file opened;
// the word alone); the session words (INIT, AERTLON, DFEDLON) come alone. The cancel routine is
// recorded (imsstandin.h). ZKPM
// function 0 answers the state: 1 while the setting "MAPPING" of DBX42SYS is there, else 0. Every
// other function answers result 2 (no mapping in force) unless the setting is there; with it, an
// address is mapped by setting bit X'80000000' (low storage lies below 2 GB): functions 1 and 3
// give the mapped form of +2 at +6, 2 unmaps, 4 gives the native
// address of +6 at +2, 5 puts 1 at +6 when +2 is a mapped address, else 0; result 1, or 0 for
// another function. A script fails a request by patching result byte +1 to 0.
#include <unistd.h>

#include <cstdio>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kMapped = 0x80000000u;
constexpr uint32_t kStateMax = 92;  // the widest GETSTATE area a caller passes

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return 8;
  const std::string& r = c.request;
  if (r == "GETSTATE") {
    const unsigned char* a = c.item(1);
    const uint32_t n = (uint32_t{a[0]} << 8) | a[1];
    return n < kStateMax ? n : kStateMax;
  }
  if (r == "GETDFED " || r == "GETAERT " || r == "GETPCBT " || r == "SETDCX  " || r == "SETAE   ") return 1;
  if (r == "GETPARMP" || r == "USRABEND" || r == "SYSABEND" || r == "SETERRH ") return 4;
  if (r == "SETKS   ") return 1;
  if (r == "GETPID  ") return 18;
  if (r == "ZKPM    ") return 14;
  if (r == "SETCFG  ") return 255;
  return 0;
}

uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

void zkpm(unsigned char* q) {
  char on;
  const bool mapping = ims_setting_get("DBX42SYS", "MAPPING", &on, 1) >= 0;
  if (q[0] == 0) {  // the state
    q[1] = mapping ? 1 : 0;
    return;
  }
  if (!mapping) {
    q[1] = 2;
    return;
  }
  q[1] = 1;
  switch (q[0]) {
    case 1:
    case 3: put32(q + 6, get32(q + 2) | kMapped); break;
    case 2: break;
    case 4: put32(q + 2, get32(q + 6) & ~kMapped); break;
    case 5: put32(q + 6, (get32(q + 2) & kMapped) ? 1 : 0); break;
    default: q[1] = 0; break;
  }
}

int32_t act(ImsCall& c) {
  unsigned char* a = c.item(1);
  const std::string& r = c.request;
  if (!a) return 0;
  if (r == "GETDFED " || r == "GETAERT ") {
    a[0] = 0;
  } else if (r == "GETPCBT ") {
    a[0] = 'N';
  } else if (r == "GETPARMP") {
    put32(a, 0);
  } else if (r == "GETPID  ") {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(getpid()));
    std::memcpy(a + 4, text, n);
    for (int i = 0; i < 4; ++i) a[14 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
  } else if (r == "ZKPM    ") {
    zkpm(a);
  }
  return 0;
}

constexpr ImsStandin kSys{"DBX42SYS", 2, width, ims_request_word, act, true};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42SYS, kSys);
