// The file store of heap streams. See rthpfil.h.
#include "rts/io/rthpfil.h"

#include <algorithm>

#include "cobbytefile.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/io/cbbytes.h"
#include "rts/io/rtfsys.h"
#include "rts/io/rtheap.h"

RT_MODULE_VERSION("rthpfil");

namespace {

constexpr uint32_t kReadSize = 128;        // cb_file_read: the size into the offset
constexpr uint32_t kInfoEverything = 15;  // every item of a handle's information

struct CblFileStream {
  CblStream base;
  uint32_t file;  // the byte-stream file number
  uint32_t size;  // below 0xFFFFFFFF
};
static_assert(offsetof(CblFileStream, base) == 0);

CblFileStream* as_file(CblStream* s) { return reinterpret_cast<CblFileStream*>(s); }

// Reading: the page's bytes that lie within the file, read at once; none beyond the end. Writing
// can only reach a page already in memory, which the stream finds itself.
HeapPage* file_page_get(CblStream* stream, uint32_t number, int for_reading, int* error) {
  if (!for_reading) rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  CblFileStream* fs = as_file(stream);
  const uint64_t page_offset = uint64_t{number} << kHeapPageShift;
  if (page_offset >= fs->size) return nullptr;
  const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(kHeapPageSize, fs->size - page_offset));
  HeapPage* p = rt_heap_page_new();
  if (!p) {
    *error = kHeapFailed;
    return nullptr;
  }
  uint64_t at = page_offset;
  uint32_t count = bytes;
  if (rt_heap_page_commit(p, bytes) != kHeapOk ||
      cb_file_read(fs->file, &at, &count, 0, p->base) != 0 || count != bytes) {
    rt_heap_page_free(p);
    *error = kHeapFailed;
    return nullptr;
  }
  return p;
}

int file_unused(CblStream*) { return 1; }
void file_nothing(CblStream*) {}
void file_free(CblStream* stream) { mm_free(stream, nullptr, 1); }

constexpr HeapStreamOps kFileOps{file_page_get, file_unused, file_nothing, file_nothing, file_free};

}  // namespace

CblStream* rt_heap_file_stream_new(ThreadContext*, uint32_t file, char* status) {
  *status = '9';
  // Only a disk file can be read at page offsets: pipes, devices and consoles cannot.
  FsStatInfo info{};
  info.request = kInfoEverything;
  if (!cb_file_object_info(file, &info) || info.kind != kFsKindFile) return nullptr;
  uint64_t size = 0;
  uint32_t count = 0;
  if (cb_file_read(file, &size, &count, kReadSize, nullptr) != 0) return nullptr;
  if (size >= 0xFFFFFFFFu) zKt_execerr(106);
  auto* s = static_cast<CblFileStream*>(
      mm_alloc(sizeof(CblFileStream), nullptr, nullptr, 1, kTagHeapFileStream));
  if (!s) return nullptr;
  s->base.ops = &kFileOps;
  s->base.status = status;
  s->file = file;
  s->size = static_cast<uint32_t>(size);
  *status = '0';
  return &s->base;
}
