// A definition-data module as region control calls it, built once per name (ZK_LIBIO_ENTRY):
// ZKIMSDI2, the DBD definition cache, among the system stand-ins, and PSBDATIO, the PSB data
// module. Three items, LIB-IO-PARMS: the function (4 characters, "OPEN" or "CLOS"), the status
// (2) and an 80-byte I/O area. Scripts are keyed by the function and patch the status, so that a
// test scripts one "OPEN" status per call in sequence; unscripted, every function answers "00".
// All three items are recorded, and a fourth, "FRESH", on the first call after the module was
// loaded or cancelled (its working storage starts at zero then).
#include "imsstandin.h"

#ifndef ZK_LIBIO_ENTRY
#error "ZK_LIBIO_ENTRY names the entry"
#endif
#define ZK_LIBIO_TEXT2(x) #x
#define ZK_LIBIO_TEXT(x) ZK_LIBIO_TEXT2(x)
#define ZK_LIBIO_WS2(x) zk_ims_ws_##x
#define ZK_LIBIO_WS(x) ZK_LIBIO_WS2(x)

ZK_KIT_MODULE();

namespace {
// The action reads the working storage the entry's declaration makes, so it comes after it.
uint32_t width(const ImsCall&, int k);
std::string function(const ImsCall& c);
int32_t act(ImsCall& c);
constexpr ImsStandin kLibio{ZK_LIBIO_TEXT(ZK_LIBIO_ENTRY), 3, width, function, act};
}  // namespace

ZK_IMS_ONLY_ENTRY(ZK_LIBIO_ENTRY, kLibio);

namespace {

uint32_t width(const ImsCall&, int k) { return k == 0 ? 4 : k == 1 ? 2 : 80; }

std::string function(const ImsCall& c) {
  const unsigned char* f = c.item(0);
  return f ? std::string(reinterpret_cast<const char*>(f), 4) : std::string();
}

int32_t act(ImsCall& c) {
  unsigned char& started = ZK_LIBIO_WS(ZK_LIBIO_ENTRY)[0];
  if (!started) ims_note(c, "FRESH", 5);
  started = 1;
  if (unsigned char* status = c.item(1)) std::memcpy(status, "00", 2);
  return c.scripted ? c.result : 0;
}

}  // namespace
