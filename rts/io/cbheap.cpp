// Virtual-heap files and the locked stream routines. See cbheap.h.
#include "rts/io/cbheap.h"

#include <cstring>

#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtplist.h"
#include "rts/io/rtheap.h"
#include "rts/io/rthpfil.h"
#include "rts/io/rthpswp.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xehandle.h"

RT_MODULE_VERSION("cbheap");

namespace {

constexpr int32_t kCloseProcPriority = 1150;

// Guarded by lock (stream_status too).
struct VfileState {
  RtMutex lock;  // cb_vfile_mutex
  bool made;
  char stream_status;  // the status byte of every CBL_STREAM_OPEN stream
};
constinit VfileState g{};

class VfileLock : public RtMutexHold {
 public:
  VfileLock() : RtMutexHold(&g.lock) {}
};

// The stream of an open handle, or null.
CblStream* stream_of(uint16_t handle) {
  void* stream = nullptr;
  if (!xe_handle_get(kHandleTableVheap, &stream, handle)) return nullptr;
  return static_cast<CblStream*>(stream);
}

// Takes the handle out of the table; with detach, the close procedure off the opener's list too.
// Nothing for a handle that is not open.
void close_handle(ThreadContext* ctx, uint16_t handle, bool detach) {
  void* pointer = nullptr;
  if (!xe_handle_remove(kHandleTableVheap, &pointer, handle)) return;
  auto* stream = static_cast<CblStream*>(pointer);
  if (detach && stream->close_registration) rt_savarea_proc_remove(ctx, stream->close_registration, 0);
  stream->close_registration = nullptr;
  rt_heap_stream_close(stream);
}

// Posted on the opener's cancel list with a copy of the handle.
void cancel_proc(ThreadContext* ctx, void*, int32_t, void* data) {
  uint16_t handle;
  std::memcpy(&handle, data, sizeof handle);
  if (!g.made) {
    // A program cancelled by the tidy after this module's own: no other thread runs any more.
    close_handle(ctx, handle, false);
    return;
  }
  VfileLock lock;
  close_handle(ctx, handle, false);
}

// The open of a file: a memory store, or a file store over file. The handle, or 0.
uint16_t open_worker(uint32_t file, char* status) {
  CallerContext cc = xe_caller_context();
  VfileLock lock;
  CblStream* stream = file ? rt_heap_file_stream_new(cc.ctx, file, status)
                           : rt_heap_swap_stream_new(cc.ctx, status);
  if (!stream) return 0;
  const uint32_t number = xe_handle_add(kHandleTableVheap, stream);
  const auto handle = static_cast<uint16_t>(number);
  if (handle == 0) {
    rt_heap_stream_close(stream);
    *status = '9';
    return 0;
  }
  if (ProgramHeader* opener = cc.header()) {
    stream->close_registration =
        rt_savarea_proc_add(opener, kCloseProcPriority, cancel_proc, &handle, sizeof handle);
  }
  *status = '0';
  return handle;
}

// Reads or writes through an open handle: 1 without touching a status for a handle not open.
template <typename Transfer>
int transfer(uint16_t handle, Transfer move) {
  xe_caller_context();
  VfileLock lock;
  CblStream* stream = stream_of(handle);
  if (!stream) return 1;
  *stream->status = '9';
  if (move(stream) != 0) return 1;
  *stream->status = '0';
  return 0;
}

}  // namespace

void cb_vfile_init() {
  if (g.made) return;
  rt_mutex_init(&g.lock);
  g.made = true;
}

void cb_vfile_tidy(ThreadContext*) {
  if (!g.made) return;
  g.made = false;
  rt_mutex_delete(&g.lock);
}

// --- Streams ----------------------------------------------------------------------------------

void* CBL_STREAM_OPEN(void) {
  CallerContext cc = xe_caller_context();
  VfileLock lock;
  return rt_heap_swap_stream_new(cc.ctx, &g.stream_status);
}

int CBL_STREAM_WRITE(void* stream, uint32_t offset, uint32_t length, const void* buffer) {
  xe_caller_context();
  VfileLock lock;
  return rt_heap_stream_write(static_cast<CblStream*>(stream), offset, length, buffer);
}

int CBL_STREAM_READ(void* stream, uint32_t offset, uint32_t length, void* buffer) {
  xe_caller_context();
  VfileLock lock;
  return rt_heap_stream_read(static_cast<CblStream*>(stream), offset, length, buffer);
}

void CBL_STREAM_CLOSE(void* stream) {
  xe_caller_context();
  VfileLock lock;
  rt_heap_stream_close(static_cast<CblStream*>(stream));
}

// --- Virtual-heap files -----------------------------------------------------------------------

uint16_t cb_vfile_open_on_file(uint32_t file, char* status) { return open_worker(file, status); }

int CBL_OPEN_VFILE(uint16_t* handle, char* status) {
  *handle = open_worker(0, status);
  return *handle ? 0 : 9;
}

int CBL_CLOSE_VFILE(uint16_t handle) {
  CallerContext cc = xe_caller_context();
  VfileLock lock;
  close_handle(cc.ctx, handle, true);
  return 0;
}

int CBL_READ_VFILE(uint16_t handle, uint32_t offset, uint32_t length, void* buffer) {
  return transfer(handle, [&](CblStream* s) { return rt_heap_stream_read(s, offset, length, buffer); });
}

int CBL_WRITE_VFILE(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer) {
  return transfer(handle,
                  [&](CblStream* s) { return rt_heap_stream_write(s, offset, length, buffer); });
}

int CBL_COPY_VFILE(uint16_t source, uint32_t source_offset, uint16_t target, uint32_t target_offset,
                   uint32_t length) {
  xe_caller_context();
  VfileLock lock;
  CblStream* from = stream_of(source);
  CblStream* to = stream_of(target);
  if (!from || !to) return 1;
  return rt_heap_copy_range(from, source_offset, to, target_offset, length);
}

int zK_COPYOUT_VFILE(uint16_t handle, uint32_t offset, uint32_t length, FILE* file) {
  xe_caller_context();
  VfileLock lock;
  CblStream* stream = stream_of(handle);
  return stream ? rt_heap_copy_out(stream, offset, length, file) : 1;
}

int zK_COPYIN_VFILE(uint16_t handle, uint32_t offset, uint32_t length, FILE* file) {
  xe_caller_context();
  VfileLock lock;
  CblStream* stream = stream_of(handle);
  return stream ? rt_heap_copy_in(stream, offset, length, file) : 1;
}
