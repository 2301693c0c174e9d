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

namespace {

// An open file over the fuzzer's bytes: only what the loader uses (seek, read, close).
struct MemFile {
  FsHandle handle;
  const uint8_t* data;
  size_t size;
  size_t at;
};

MemFile* of(FsHandle* h) { return reinterpret_cast<MemFile*>(h); }

int32_t mem_read(FsHandle* h, void* buffer, uint32_t count) {
  MemFile* f = of(h);
  size_t n = std::min<size_t>(count, f->size - f->at);
  std::memcpy(buffer, f->data + f->at, n);
  f->at += n;
  return static_cast<int32_t>(n);
}

uint32_t mem_seek(FsHandle* h, uint32_t low, uint32_t high, uint64_t* position, int whence) {
  MemFile* f = of(h);
  uint64_t base = whence == 0 ? 0 : whence == 1 ? f->at : f->size;
  uint64_t to = base + fs_join64(low, high);
  if (to > f->size) to = f->size;
  f->at = static_cast<size_t>(to);
  if (position) *position = to;
  return fs_low(to);
}

int mem_close(FsHandle*) { return 0; }

const FsDriverOps kMemOps = [] {
  FsDriverOps ops{};
  ops.read = mem_read;
  ops.seek = mem_seek;
  ops.close = mem_close;
  return ops;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    setenv("COBPATH", "/nonexistent", 1);
    return cobinit() == 0;
  }();
  if (!started) return 0;
  MemFile file{{&kMemOps, nullptr, 0}, data, size, 0};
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
