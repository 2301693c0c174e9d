// The file-system switch and its text streams. See rtfsys.h.
#include "rts/io/rtfsys.h"

#include <cstdint>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/rtfname.h"

// Serves requests by name by asking one driver after another, and reads text through a small
// buffer over an open handle. A request splits its name, has rt_fsys_find fill a handle on the
// caller's stack, tries the operation, and moves that same handle on with rt_fsys_next until a
// driver answers or none is left. A loop that stops early releases the handle itself; when
// rt_fsys_next returns null, the handle has already been released. Stream readers take a
// pushed-back byte first, then the buffer, which refill loads through the handle's own table; a
// seek discards all of this.
RT_MODULE_VERSION("rtfsys");

// The unread bytes are buffer[cursor] up to, but not including, buffer[available]. The handle's
// own position is after the last buffered byte, so it runs ahead of what the reader has been
// given.
struct FsTextStream {
  FsHandle* handle;
  uint8_t buffer[256];
  int32_t cursor;     // next byte of buffer
  int32_t available;  // bytes in buffer
  uint8_t flags;      // kStream*
  int32_t pushed;     // the pushed-back byte, -1 none
};

namespace {

constexpr uint16_t kTagDriverNode = 192;
constexpr uint16_t kTagStream = 193;
constexpr int kDiskPriority = 32;

enum : uint8_t {
  kStreamPushed = 0x1,       // a pushed-back byte is pending
  kStreamEndBeforePush = 0x2,  // the end of data was reached before the push-back
  kStreamEnd = 0x4,
  kStreamBinary = 0x10,
};
// Leaves out kStreamBinary, so a seek that clears these bits keeps the stream's mode.
constexpr uint8_t kStreamPositionFlags = 0xF;

// The bits a "+" adds to a text stream's open mode.
constexpr uint32_t kStreamUpdateMode = kFsRead | kFsWrite | kFsCreate;

constexpr int kCarriageReturn = 13;
constexpr int kCtrlZ = 26;

constinit FsDriverNode disk_node{nullptr, kDiskPriority, &owdiskfs_ops};

struct DriverList {
  FsDriverNode* first;
  Monitor* monitor;
};
constinit DriverList drivers{&disk_node, nullptr};

class ListHold : public MonitorHold {
 public:
  explicit ListHold(bool write) : MonitorHold(drivers.monitor, write) {}
};

// A null open with error 0 counts as a driver that declined. rt_fsys_fopen uses a narrower test
// that stops at kOsNotSupported.
bool falls_through(int32_t error) {
  return error == kOsOk || error == kOsNotFound || error == kOsNotSupported;
}

// Takes a pending pushed-back byte (the caller checked kStreamPushed).
int take_pushed(FsTextStream* s) {
  s->flags &= static_cast<uint8_t>(~kStreamPushed);
  // rt_fsys_ungetc hid the end mark so that the byte could be read. It comes back here, and the
  // next read returns -1 without asking the driver again.
  if (s->flags & kStreamEndBeforePush) {
    s->flags &= static_cast<uint8_t>(~kStreamEndBeforePush);
    s->flags |= kStreamEnd;
  }
  const int c = s->pushed;
  s->pushed = -1;
  return c;
}

// Refills the buffer through the driver; false, with the end of data marked, when nothing came.
bool refill(FsTextStream* s) {
  // The end mark sticks until a seek or a push-back clears it. A driver's error (-1) sets it just
  // as the end of data (0) does.
  if (s->flags & kStreamEnd) return false;
  const int32_t n = s->handle->ops->read(s->handle, s->buffer, sizeof s->buffer);
  if (n <= 0) {
    s->flags |= kStreamEnd;
    return false;
  }
  s->cursor = 0;
  s->available = n;
  return true;
}

}  // namespace

// --- Drivers -------------------------------------------------------------------------------------

FsDriverNode* rt_fsys_register(const FsDriverOps* ops, int32_t priority) {
  // The node is allocated and filled before the monitor is taken, so the list is not held during
  // the allocation or the fatal error.
  auto* node = static_cast<FsDriverNode*>(
      mm_alloc(sizeof(FsDriverNode), nullptr, nullptr, 1, kTagDriverNode));
  if (node == nullptr) zKt_execerr(105);
  node->priority = priority;
  node->ops = ops;
  ListHold hold(true);
  // Walks the links rather than the nodes, so that inserting at the head needs no special case.
  // With priorities 10, 32, 40 in the list, a new 32 passes the 10 and the old 32 and lands before
  // the 40.
  FsDriverNode** link = &drivers.first;
  while (*link && (*link)->priority <= priority) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return node;
}

void rt_fsys_deregister(FsDriverNode* node) {
  if (node == nullptr) return;
  {
    ListHold hold(true);
    for (FsDriverNode** link = &drivers.first; *link; link = &(*link)->next) {
      if (*link == node) {
        *link = node->next;
        break;
      }
    }
  }
  node->next = nullptr;
  // Handles copy the table pointer and not the node, so freeing the node leaves no handle pointing
  // at it. The disk node is static storage and must not reach mm_free.
  if (node != &disk_node) mm_free(node, nullptr, 0);
}

FsHandle* rt_fsys_find(FsHandle* handle, const char* directory) {
  ListHold hold(false);
  handle->ops = nullptr;
  handle->data = nullptr;
  for (FsDriverNode* node = drivers.first; node; node = node->next) {
    handle->ops = node->ops;
    if (node->ops->match(handle, directory) != nullptr) return handle;
  }
  // The loop leaves the last driver's table here. Clearing it makes a later rt_fsys_release do
  // nothing, as no match succeeded.
  handle->ops = nullptr;
  return nullptr;
}

FsHandle* rt_fsys_next(FsHandle* handle, FsHandle* out, const char* directory) {
  ListHold hold(false);
  if (out == nullptr) out = handle;
  // The candidate is built apart from handle, which is still needed for its redirect call and to
  // find its place in the list, even when out is the same object.
  FsHandle local{};
  FsHandle* result = nullptr;
  const uint32_t flags = handle->ops->flags;
  if (flags & kFsDriverAlternatives) result = handle->ops->redirect(handle, &local);
  // The driver's own alternatives were tried first, so a driver that forbids fall-through can
  // still offer those.
  if (result == nullptr && !(flags & kFsDriverNoFallThrough)) {
    // The place in the list is found by table address. If that driver has been deregistered
    // meanwhile, the walk ends at null and no further driver is asked.
    FsDriverNode* node = drivers.first;
    while (node && node->ops != handle->ops) node = node->next;
    for (node = node ? node->next : nullptr; node; node = node->next) {
      local.ops = node->ops;
      local.data = nullptr;
      if (node->ops->match(&local, directory) != nullptr) {
        result = &local;
        break;
      }
    }
  }
  // Comes after the search, because redirect may need what match attached. It also runs when
  // nothing was found, which is why callers just break on null. With a separate out, handle stays
  // the caller's to release.
  if (out == handle) rt_fsys_release(handle);
  if (result == nullptr) return nullptr;
  out->ops = result->ops;
  out->data = result->data;
  return out;
}

int rt_fsys_release(FsHandle* handle) {
  int rc = 0;
  // A cleared handle is accepted and gives 0, so a second release is harmless.
  if (handle->ops) rc = handle->ops->release(handle);
  handle->ops = nullptr;
  handle->data = nullptr;
  return rc;
}

FsHandle* rt_fsys_open(ThreadContext*, FileNameRecord* record, uint32_t mode, int32_t* error) {
  // Stays as the answer when the split fails or no driver claims the directory.
  int32_t err = kOsPathNotFound;
  FsHandle* opened = nullptr;
  FsHandle h{};
  if (((record->flags & kFnameSplit) || rt_fname_split(record)) &&
      rt_fsys_find(&h, record->directory) != nullptr) {
    for (;;) {
      opened = h.ops->open(&h, record->name, mode, &err);
      if (opened != nullptr || !falls_through(err)) {
        // Only the matched handle goes; the open handle is a separate object and lives on.
        rt_fsys_release(&h);
        break;
      }
      if (rt_fsys_next(&h, &h, record->directory) == nullptr) break;
    }
  }
  if (error) *error = err;
  return opened;
}

int rt_fsys_stat(const char* name, FsStatInfo* info) {
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &error, kParseSplit);
  if (record == nullptr) return kOsNotFound;
  int rc = kOsNotFound;
  FsHandle h{};
  if (rt_fsys_find(&h, record->directory) != nullptr) {
    for (;;) {
      rc = h.ops->stat(&h, record->name, info);
      // Unlike an open, any error moves on to the next driver, so the caller sees the last one's.
      // If the first driver answers 13 and the last 19, the result is 19.
      if (rc == 0) {
        rt_fsys_release(&h);
        break;
      }
      if (rt_fsys_next(&h, &h, record->directory) == nullptr) break;
    }
  }
  rt_fname_free(record);
  return rc;
}

int rt_fsys_is_directory(const char* name) {
  FsStatInfo info{};
  // A failed stat counts as "not a directory", whatever the error.
  return rt_fsys_stat(name, &info) == 0 && (info.kind & kFsKindDirectory) ? 1 : 0;
}

int rt_fsys_dir_scan(FsScan** scan, FileNameRecord* record, uint32_t selection, char* name,
                     FsStatInfo* info) {
  if (record == nullptr || (!(record->flags & kFnameSplit) && !rt_fname_split(record))) return 2;
  FsHandle h{};
  if (rt_fsys_find(&h, record->directory) == nullptr) return 2;
  int rc = 2;
  for (;;) {
    rc = h.ops->dir_scan ? h.ops->dir_scan(&h, scan, record, selection, name, info) : 2;
    // Answer 1, no entry, also ends the search; only 2 or an empty slot goes on. The scan outlives
    // h, which is released here, so it must not point into h.
    if (rc != 2) {
      rt_fsys_release(&h);
      break;
    }
    if (rt_fsys_next(&h, &h, record->directory) == nullptr) break;
  }
  return rc;
}

int rt_fsys_scan_next(FsScan* scan, char* name, FsStatInfo* info) {
  return scan->next(scan, name, info);
}

int rt_fsys_scan_end(FsScan* scan) { return scan->end(scan); }

void rt_fsys_init() { rt_monitor_create(&drivers.monitor, kMonReaderPref); }

void rt_fsys_tidy(ThreadContext*) { rt_monitor_destroy(&drivers.monitor, kMonNoError); }

// --- Text streams --------------------------------------------------------------------------------

FsTextStream* rt_fsys_stream_open(FsHandle* handle, const char* name, const char* mode,
                                  int32_t* error) {
  *error = kOsBadArgument;
  if (mode == nullptr) return nullptr;
  uint32_t open_mode;
  if (mode[0] == 'r') {
    open_mode = kFsRead;
  } else if (mode[0] == 'w') {
    open_mode = kFsWrite | kFsCreate | kFsExclusive;
  } else {
    return nullptr;
  }
  const char* p = mode + 1;
  if (*p == 'b') {
    open_mode |= kFsBinary;
    ++p;
  }
  // The "b" is recognised only before the "+". "wb+" gives 0x30A, then 0x30E, then 0x30F.
  if (*p == '+') {
    open_mode |= kStreamUpdateMode;  // characters after the "+" are not examined
  } else if (*p != '\0') {
    return nullptr;
  }
  auto* s = static_cast<FsTextStream*>(
      mm_alloc(sizeof(FsTextStream), nullptr, nullptr, 0, kTagStream));
  if (s == nullptr) {
    *error = kOsNoMemory;
    return nullptr;
  }
  s->pushed = -1;
  s->flags = (open_mode & kFsBinary) ? kStreamBinary : 0;
  s->cursor = 0;
  s->available = 0;
  // The stream owns the handle returned here; the matched handle stays with the caller, who must
  // release it.
  s->handle = handle->ops->open(handle, name, open_mode, error);
  if (s->handle == nullptr) {
    mm_free(s, nullptr, 0);
    return nullptr;
  }
  return s;
}

FsTextStream* rt_fsys_fopen_driver(FsHandle* handle, const char* name, const char* mode) {
  // rt_fsys_stream_open writes through its error pointer without testing it, so it needs a real
  // variable even though the value is dropped.
  int32_t error;
  return rt_fsys_stream_open(handle, name, mode, &error);
}

FsTextStream* rt_fsys_fopen(const char* name, const char* mode) {
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &error, kParseSplit);
  if (record == nullptr) return nullptr;
  FsTextStream* s = nullptr;
  FsHandle h{};
  if (rt_fsys_find(&h, record->directory) != nullptr) {
    for (;;) {
      int32_t err = 0;
      s = rt_fsys_stream_open(&h, record->name, mode, &err);
      // A bad mode or lack of memory stops the loop at once, since another driver could not cure
      // either.
      if (s != nullptr || (err != kOsOk && err != kOsNotFound)) {
        rt_fsys_release(&h);
        break;
      }
      if (rt_fsys_next(&h, &h, record->directory) == nullptr) break;
    }
  }
  rt_fname_free(record);
  return s;
}

void rt_fsys_fclose(FsTextStream* stream) {
  if (stream == nullptr) return;
  stream->handle->ops->close(stream->handle);
  mm_free(stream, nullptr, 0);
}

int rt_fsys_getc(FsTextStream* s) {
  if (s->flags & kStreamPushed) return take_pushed(s);
  for (;;) {
    // Tested on every round, because a dropped carriage return may be the last byte in the buffer.
    if (s->cursor >= s->available && !refill(s)) return -1;
    // The buffer is unsigned, so byte 0xFF comes out as 255 and cannot be mistaken for -1.
    const int c = s->buffer[s->cursor++];
    if (c == kCarriageReturn && !(s->flags & kStreamBinary)) continue;
    return c;
  }
}

int rt_fsys_ungetc(int byte, FsTextStream* s) {
  // There is room for one byte, and a second push-back replaces the first. The mask would turn -1
  // into 255, so callers must check for the end first, as rt_fsys_feof does.
  s->pushed = byte & 0xFF;
  s->flags |= kStreamPushed;
  // rt_fsys_feof looks at kStreamEnd first and would report the end while this byte is still
  // waiting, so the mark is set aside.
  if (s->flags & kStreamEnd) {
    s->flags &= static_cast<uint8_t>(~kStreamEnd);
    s->flags |= kStreamEndBeforePush;
  }
  return 0;
}

char* rt_fsys_fgets(FsTextStream* s, char* buffer, int size) {
  if (s == nullptr || buffer == nullptr) return nullptr;
  // No data is consumed here; with size 0 or less the buffer is not touched either.
  if (size <= 1) {
    if (size == 1) buffer[0] = '\0';
    return buffer;
  }
  int stored = 0;
  // Counts bytes taken, dropped carriage returns included, so stored never exceeds it and the NUL
  // always fits. With size 5 and data A, CR, CR, CR, B, the call returns "A" and leaves B for the
  // next one.
  int used = 0;
  bool at_end = false;
  if (s->flags & kStreamPushed) {
    const int c = take_pushed(s);
    buffer[stored++] = static_cast<char>(c);
    ++used;
    if (c == '\n' || used >= size - 1) {
      buffer[stored] = '\0';
      return buffer;
    }
  }
  while (used < size - 1) {
    if (s->cursor >= s->available && !refill(s)) {
      at_end = true;
      break;
    }
    const int c = s->buffer[s->cursor++];
    ++used;
    if (c == kCarriageReturn && !(s->flags & kStreamBinary)) continue;
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (at_end) {
    if (stored == 0) return nullptr;
    // Applies to binary streams too, but only when this call met the end. Data of a single Ctrl-Z
    // gives an empty line, and the next call returns null.
    if (buffer[stored - 1] == kCtrlZ) --stored;
  }
  buffer[stored] = '\0';
  return buffer;
}

size_t rt_fsys_fread(void* buffer, size_t size, size_t count, FsTextStream* stream) {
  if (stream == nullptr || buffer == nullptr || size == 0 || count == 0) return 0;
  // Keeps the product below from wrapping round to a small total.
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t total = size * count;
  size_t n = 0;
  // The limit is tested before the read, so no byte beyond the request is taken from the stream.
  for (int c; n < total && (c = rt_fsys_getc(stream)) >= 0; ++n) out[n] = static_cast<uint8_t>(c);
  // Bytes of an incomplete last item are stored but not counted: 10 bytes with size 4 return 2.
  return n / size;
}

int rt_fsys_feof(FsTextStream* stream) {
  if (stream->flags & kStreamEnd) return 1;
  // Reading through rt_fsys_getc means a text stream with only carriage returns left is at its
  // end.
  const int c = rt_fsys_getc(stream);
  if (c < 0) return 1;
  rt_fsys_ungetc(c, stream);
  return 0;
}

uint32_t rt_fsys_fseek(FsTextStream* stream, long offset, int whence) {
  // The handle stands after the buffered bytes; a seek from the current position counts from
  // where the stream's reader stands.
  int64_t ahead = stream->available - stream->cursor;
  // After 256 buffered bytes with cursor 100, ahead is 156, or 157 with a byte pushed back. A seek
  // by 0 from the current position then asks for -157, which is byte 99, the one pushed back.
  if (stream->flags & kStreamPushed) ++ahead;
  stream->cursor = 0;
  stream->available = 0;
  stream->pushed = -1;
  stream->flags &= static_cast<uint8_t>(~kStreamPositionFlags);
  int64_t target = offset;
  if (whence == 1) target -= ahead;
  // A negative target travels as two's complement over both words: -157 becomes low 0xFFFFFF63 and
  // high 0xFFFFFFFF.
  const auto bits = static_cast<uint64_t>(target);
  return stream->handle->ops->seek(stream->handle, fs_low(bits), fs_high(bits), nullptr, whence);
}

uint32_t rt_fsys_rewind(FsTextStream* stream) { return rt_fsys_fseek(stream, 0, 0); }

// Reads or seeks made directly on this handle bypass the buffer and start after the bytes already
// buffered, not at the stream's own position.
FsHandle* rt_fsys_fhandle(FsTextStream* stream) { return stream->handle; }
