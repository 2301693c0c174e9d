// Feeds arbitrary bytes to the generated-code loader as a file served by a memory driver, in
// listing mode (the image is read, relocated and its name list walked, nothing registered).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cobinit.h"
#include "rts/core/mmkey.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldgnt.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/fuzz/memfile.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    setenv("COBPATH", "/nonexistent", 1);
    return cobinit() == 0;
  }();
  if (!started) return 0;
  MemFile file{{&kMemFileOps, nullptr, 0}, data, size, 0};
  LoadStatus status{};
  std::strcpy(status.name, "/fuzz/FUZZ.gnt");
  LoadProbe probe{};
  probe.file = &file.handle;
  probe.status = &status;
  LdThreadArea* area = ld_area(nullptr);
  area->listing_request = 1;
  ld_gnt_load(nullptr, &probe, nullptr);
  area->listing_request = 0;
  if (area->listed_image) {
    size_t names = 0;
    for (const char* p = static_cast<const char*>(area->name_cursor); *p; p += std::strlen(p) + 1) ++names;
    mm_free_code(area->listed_image);
    area->listed_image = nullptr;
    area->name_cursor = nullptr;
    (void)names;
  }
  return 0;
}
