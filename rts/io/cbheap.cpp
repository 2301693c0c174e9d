// Virtual-heap files and the locked stream routines. See cbheap.h.
#include "rts/io/cbheap.h"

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

struct CloseTicket;

// Guarded by lock (stream_status, serial and the open list too).
struct VfileState {
  RtMutex lock;  // cb_vfile_mutex
  bool made;
  char stream_status;    // the status byte of every CBL_STREAM_OPEN stream
  uint64_t serial;       // the last serial handed out; never reset, so a ticket of an earlier
                         // run matches no stream
  CblStream* open;       // every stream not yet closed, vfiles and CBL_STREAM_OPEN streams alike
  CloseTicket* spares;   // cleared tickets still posted on their openers' lists
};
constinit VfileState g{};

class VfileLock : public RtMutexHold {
 public:
  VfileLock() : RtMutexHold(&g.lock) {}
};

// The data of a close procedure posted on an opener's cancel list: which file, and which opening
// of it, since the number may have been closed and handed out again by the time it runs. A close
// never touches the opener's list, which the opener's cancel may free at any moment: it clears
// the ticket, which then waits on the spare list to serve the next file opened with that list.
// Guarded by cb_vfile_mutex.
struct CloseTicket {
  uint64_t serial;     // of the stream it closes; 0 while it closes none
  uint16_t handle;     // 0 while it closes none
  bool spare;          // on the spare list
  GpPriorityList* list;
  CloseTicket* spare_next;
  CloseTicket* spare_prev;
};

void spare_push(CloseTicket* t) {
  t->serial = 0;
  t->handle = 0;
  t->spare = true;
  t->spare_prev = nullptr;
  t->spare_next = g.spares;
  if (g.spares) g.spares->spare_prev = t;
  g.spares = t;
}

void spare_unlink(CloseTicket* t) {
  if (!t->spare) return;
  if (t->spare_prev) {
    t->spare_prev->spare_next = t->spare_next;
  } else {
    g.spares = t->spare_next;
  }
  if (t->spare_next) t->spare_next->spare_prev = t->spare_prev;
  t->spare = false;
  t->spare_next = t->spare_prev = nullptr;
}

// A spare ticket already posted on list, taken off the spare list, or null.
CloseTicket* spare_take(GpPriorityList* list) {
  for (CloseTicket* t = g.spares; t; t = t->spare_next) {
    if (t->list != list) continue;
    spare_unlink(t);
    return t;
  }
  return nullptr;
}

// Takes a new stream onto the open list and gives it its serial. Under cb_vfile_mutex.
CblStream* track(CblStream* stream) {
  if (!stream) return nullptr;
  stream->serial = ++g.serial;
  stream->open_prev = nullptr;
  stream->open_next = g.open;
  if (g.open) g.open->open_prev = stream;
  g.open = stream;
  return stream;
}

// Takes the stream off the open list, spares its ticket and closes it. Under cb_vfile_mutex.
void untrack_close(CblStream* stream) {
  if (stream->open_prev) {
    stream->open_prev->open_next = stream->open_next;
  } else {
    g.open = stream->open_next;
  }
  if (stream->open_next) stream->open_next->open_prev = stream->open_prev;
  if (stream->close_ticket) spare_push(static_cast<CloseTicket*>(stream->close_ticket));
  stream->close_ticket = nullptr;
  rt_heap_stream_close(stream);
}

// The stream of an open handle, or null.
CblStream* stream_of(uint16_t handle) {
  void* stream = nullptr;
  if (!xe_handle_get(kHandleTableVheap, &stream, handle)) return nullptr;
  return static_cast<CblStream*>(stream);
}

// Posted on the opener's cancel list, whose lock is held while it runs. It takes cb_vfile_mutex
// inside that lock, which is why nothing takes a cancel-list lock while holding the mutex. After
// the tidy the streams are gone already and every ticket is cleared.
void cancel_proc(ThreadContext*, void*, int32_t, void* data) {
  auto* ticket = static_cast<CloseTicket*>(data);
  if (!g.made) return;
  VfileLock lock;
  // The node is freed after this call: a spare ticket leaves the spare list.
  spare_unlink(ticket);
  if (ticket->handle == 0) return;
  CblStream* stream = stream_of(ticket->handle);
  if (!stream || stream->serial != ticket->serial) return;  // closed, maybe reused, meanwhile
  stream->close_ticket = nullptr;
  void* removed;
  xe_handle_remove(kHandleTableVheap, &removed, ticket->handle);
  untrack_close(stream);
}

// The open of a file: a memory store, or a file store over file. The close procedure is posted
// (or a spare one taken) before the handle is added, so that a program's file never stands in
// the table without it; a failure undoes the steps in reverse. The cancel list is posted on with
// the mutex released; the opener, running, cannot be cancelled meanwhile. The handle, or 0 with
// status "9".
uint16_t open_worker(uint32_t file, char* status) {
  CallerContext cc = xe_caller_context();
  ProgramHeader* opener = cc.header();
  GpPriorityList* list = opener ? rt_savarea_proc_list(cc.ctx, opener) : nullptr;
  CblStream* stream;
  CloseTicket* ticket = nullptr;
  {
    VfileLock lock;
    stream = track(file ? rt_heap_file_stream_new(cc.ctx, file, status)
                        : rt_heap_swap_stream_new(cc.ctx, status));
    if (!stream) return 0;
    if (list) ticket = spare_take(list);
  }
  if (list && !ticket) {
    const CloseTicket fresh{0, 0, false, list, nullptr, nullptr};
    PostedProcNode* node =
        rt_plist_post_copy(opener, list, kCloseProcPriority, cancel_proc, &fresh, sizeof fresh);
    if (node) ticket = static_cast<CloseTicket*>(node->data);
  }
  VfileLock lock;
  if (list && !ticket) {
    untrack_close(stream);
    *status = '9';
    return 0;
  }
  const auto handle = static_cast<uint16_t>(xe_handle_add(kHandleTableVheap, stream));
  if (handle == 0) {
    if (ticket) spare_push(ticket);
    untrack_close(stream);
    *status = '9';
    return 0;
  }
  if (ticket) {
    ticket->serial = stream->serial;
    ticket->handle = handle;
    stream->close_ticket = ticket;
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

// Every stream still open goes, opened by a program or not, without touching its opener's status
// byte, and every ticket is cleared; close procedures that run later (programs cancelled after
// this hook) see the module tidied and do nothing. The mutex goes last.
void cb_vfile_tidy(ThreadContext*) {
  if (!g.made) return;
  {
    VfileLock lock;
    g.made = false;
    while (CblStream* stream = g.open) {
      // The handle tables may be gone already; their numbers are not used again in this run. The
      // status bytes of the openers may be gone too: the close writes the module's own byte.
      stream->status = &g.stream_status;
      untrack_close(stream);
    }
    // The tickets stay posted until their programs go; cleared and off the list, they do nothing.
    while (CloseTicket* t = g.spares) spare_unlink(t);
  }
  rt_mutex_delete(&g.lock);
}

// --- Streams ----------------------------------------------------------------------------------

void* CBL_STREAM_OPEN(void) {
  CallerContext cc = xe_caller_context();
  VfileLock lock;
  return track(rt_heap_swap_stream_new(cc.ctx, &g.stream_status));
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
  untrack_close(static_cast<CblStream*>(stream));
}

// --- Virtual-heap files -----------------------------------------------------------------------

uint16_t cb_vfile_open_on_file(uint32_t file, char* status) { return open_worker(file, status); }

int CBL_OPEN_VFILE(uint16_t* handle, char* status) {
  *handle = open_worker(0, status);
  return *handle ? 0 : 9;
}

// The file's close procedure stays posted, cleared, for the opener's next file (see CloseTicket).
int CBL_CLOSE_VFILE(uint16_t handle) {
  xe_caller_context();
  VfileLock lock;
  void* stream = nullptr;
  if (xe_handle_remove(kHandleTableVheap, &stream, handle)) {
    untrack_close(static_cast<CblStream*>(stream));
  }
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
