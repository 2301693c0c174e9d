// Feeds arbitrary bytes to the program-library reader as a library file served by a memory
// driver, find-only: the header is checked, the directory walked and the members registered;
// a library that opens is closed again at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cobinit.h"
#include "rts/io/rtfname.h"
#include "rts/loader/fuzz/memfile.h"
#include "rts/loader/ldlbr.h"
#include "rts/loader/ldrecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FileNameRecord* name = [] {
    setenv("COBPATH", "/nonexistent", 1);
    if (cobinit() != 0) return static_cast<FileNameRecord*>(nullptr);
    int error = 0;
    return rt_fname_parse("/fuzz/FUZZ.lbr", -1, &error, kParseUpper | kParseSplit);
  }();
  if (!name) return 0;
  MemFile file{{&kMemFileOps, nullptr, 0}, data, size, 0};
  LoadStatus status{};
  LbrOpenRequest request{&file.handle, &status, 1, 0, nullptr};
  if (ld_lbr_open(nullptr, &request, name)) {
    ld_lbr_close(nullptr, reinterpret_cast<LbrLibrary*>(request.found));
  }
  return 0;
}
