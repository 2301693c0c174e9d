// Byte-stream files, region locks and semaphores. See cbbytes.h.
//
// Divisions: handles and their list; open and create; read, write, close, flush; locks.
#include "rts/io/cbbytes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "cobfile.h"
#include "coboserr.h"
#include "rts/core/cbthred.h"
#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"

RT_MODULE_VERSION("cbbytes");

namespace {

constexpr uint16_t kTagHandle = 180;
constexpr uint16_t kTagReadBuffer = 10030;

constexpr int kStatusEnd = 0x3130;
constexpr int kStatusBadHandle = 0x3902;
constexpr int kStatusNothingWritten = 0x3907;
constexpr int kStatusShortRead = 0x3912;
constexpr int kStatusDirectory = 0x3915;
constexpr int kStatusLocked = 0x3944;
constexpr int kStatusNoAccess = 0x39B5;
// 9/188: a name longer than 259 characters, refused, never cut (a cut name is another file).
constexpr int kStatusNameTooLong = 0x39BC;
constexpr int kLocateTooLong = 3;  // cb_locate_file: the result does not fit

constexpr int kErrNoMemory = 105;
constexpr size_t kNameSize = 260;

// Access bits, read flags, device codes and device kinds.
constexpr int kAccessOpenOrCreate = 8;
constexpr int kAccessOption40 = 16;
constexpr int kAccessAsGiven = 32;
constexpr int kAccessLargeFile = 64;
constexpr int kAccessWriteThrough = 128;
constexpr int kDenyLargeIfAble = 16;
// A driver open option the caller may ask for; passed on, the landed drivers do not use it.
constexpr uint32_t kFsOption40 = 0x40;
constexpr uint32_t kReadShortCount = 64;
constexpr uint32_t kReadSizeQuery = 128;
enum : uint8_t {
  kDeviceCharacter = 1,
  kDeviceConsoleIn = 2,
  kDeviceConsoleOut = 3,
  kDeviceConsoleError = 4,
  kDevicePipeRead = 6,
  kDeviceSearch = 10,
  kDeviceNull = 11,
  kDeviceStream = 12,
};
constexpr int32_t kKindDisk = 0;
constexpr int32_t kKindStream = 1;
constexpr int32_t kKindConsole = 3;

// Open modes of the worker.
constexpr int kModeCreate = 1;
constexpr int kModeOpen = 2;

// API numbers of the trace.
constexpr uint32_t kApiCreate = 17;
constexpr uint32_t kApiOpen = 18;
constexpr uint32_t kApiRead = 19;
constexpr uint32_t kApiWrite = 20;
constexpr uint32_t kApiClose = 21;
constexpr uint32_t kApiSetSema = 25;
constexpr uint32_t kApiFreeSema = 26;
constexpr uint32_t kApiUnlock = 27;

// Handle-information requests.
constexpr uint32_t kInfoKind = 1;

struct CbFileHandle {
  CbFileHandle* next;      // cb_open_list, newest first
  FsHandle* fs;
  int32_t device_kind;     // kKindDisk, kKindStream, kKindConsole
  int32_t reserved;
  uint8_t* read_buffer;    // pipes only; null when none
  uint32_t buffer_position;
  uint32_t buffer_fill;
  uint32_t buffer_size;
  uint32_t number;         // the caller's handle
  uint32_t busy;           // a waiting lock call runs on the handle
};

// The module's state. fh_monitor guards the list, the owner list, the number counter and every
// handle; the wait section guards the event count.
struct ByteState {
  CbFileHandle* open_list;
  MemOwnerList owned;
  uint32_t last_number;   // never reset: numbers are not handed out twice in the process
  OsCritSec wait_cs;
  OsCond idle;            // broadcast when a busy handle becomes idle
  uint64_t idle_events;
};
constinit ByteState g{};

// Entry and exit events of an API routine around body.
template <typename Body>
int traced(uint32_t api, Body body) {
  rt_trace_api_mark(kTraceApiEntry, api);
  const int status = body();
  rt_trace_api_mark(kTraceApiExit, api);
  return status;
}

// --- Numbers in parameter blocks -------------------------------------------------------------------

uint64_t get_be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void put_be(uint8_t* p, int n, uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

uint32_t number_of(const void* handle) {
  uint32_t n;
  std::memcpy(&n, handle, sizeof n);
  return n;
}

int fs_status(const FsHandle* fs) { return op_errno_file_status(fs->last_error); }

// --- Handles ---------------------------------------------------------------------------------------

CbFileHandle* find(uint32_t number) {
  if (number == 0) return nullptr;
  for (CbFileHandle* h = g.open_list; h; h = h->next) {
    if (h->number == number) return h;
  }
  return nullptr;
}

void unlink(CbFileHandle* h) {
  for (CbFileHandle** link = &g.open_list; *link; link = &(*link)->next) {
    if (*link == h) {
      *link = h->next;
      return;
    }
  }
}

// Closes the driver handle and frees the read buffer; the node stays allocated. A close that says
// the bytes written did not reach their end (a failed print job) answers as a write that took
// nothing.
int release(CbFileHandle* h) {
  int status = 0;
  if (h->fs) {
    const int rc = h->fs->ops->close(h->fs);
    if (rc == kOsBrokenPipe) status = kStatusNothingWritten;
    else if (rc != 0) status = op_errno_file_status(rc);
    h->fs = nullptr;
  }
  mm_free(h->read_buffer, nullptr, 0);
  h->read_buffer = nullptr;
  return status;
}

// The destructor of a handle whose owner list is freed (tidy).
void handle_gone(void* data) {
  MonitorHold hold(fh_monitor, true);
  auto* h = static_cast<CbFileHandle*>(data);
  release(h);
  unlink(h);
}

// fh_monitor let go for a scope of waiting and taken again when the scope ends, also when a kill
// unwinds the wait: the caller's hold of it stays balanced.
class MonitorLetGo {
 public:
  MonitorLetGo() { op_monitor_unwrite(fh_monitor); }
  ~MonitorLetGo() { op_monitor_write(fh_monitor); }
  MonitorLetGo(const MonitorLetGo&) = delete;
  MonitorLetGo& operator=(const MonitorLetGo&) = delete;
};

// The kill's wake procedure: a thread waiting for a handle to become idle re-tests and meets its
// kill.
void wake_idle_waiters() {
  ow_cs_enter(&g.wait_cs);
  ow_cond_broadcast(&g.idle);
  ow_cs_leave(&g.wait_cs);
}

// The open handle of number, ready for use by the caller: when another thread's waiting lock
// call has it busy, waits (without fh_monitor) until it is idle and looks it up again. Null when
// the number is not open. fh_monitor is held for writing on entry and on return.
CbFileHandle* take(uint32_t number) {
  for (;;) {
    CbFileHandle* h = find(number);
    if (!h || h->busy == 0 || !fh_monitor) return h;
    cb_thread_wake_register(wake_idle_waiters);
    // The event count is read while the handle is seen busy; it can change only after the busy
    // call has taken fh_monitor again, so no wake-up is lost.
    ow_cs_enter(&g.wait_cs);
    const uint64_t seen = g.idle_events;
    ow_cs_leave(&g.wait_cs);
    MonitorLetGo let_go;
    ow_cs_enter(&g.wait_cs);
    while (g.idle_events == seen) ow_cond_wait(&g.idle, &g.wait_cs);
    ow_cs_leave(&g.wait_cs);
  }
}

// A handle busy for a waiting lock call: made idle again, and its waiters woken, when the call
// ends, also when a kill unwinds it.
class BusyHandle {
 public:
  explicit BusyHandle(CbFileHandle* h) : h_(h) { h_->busy = 1; }
  ~BusyHandle() {
    h_->busy = 0;
    ow_cs_enter(&g.wait_cs);
    ++g.idle_events;
    ow_cond_broadcast(&g.idle);
    ow_cs_leave(&g.wait_cs);
  }
  BusyHandle(const BusyHandle&) = delete;
  BusyHandle& operator=(const BusyHandle&) = delete;

 private:
  CbFileHandle* h_;
};

// A driver lock call on h. A call that may wait runs with h busy and fh_monitor released; the
// mapped answer is taken before h is idle again.
template <typename Call, typename Map>
int lock_call(CbFileHandle* h, uint32_t flags, Call call, Map map) {
  if (!(flags & kFsLockWait) || !fh_monitor) return map(call());
  BusyHandle busy(h);
  int answer;
  {
    MonitorLetGo let_go;
    answer = call();
  }
  return map(answer);
}

// --- Open and create ---------------------------------------------------------------------------

// The name to open: for device codes 0 and 10 (unless used as given) the locate search's answer;
// when the search finds nothing, its expansion with the first list element, so that a create or
// an open-or-create makes the file there. Answers 0, or 9/188 for a name (or its expansion) of
// 260 bytes or more: such a name is refused, never cut.
int choose_name(const char* name, int access, uint8_t device, char* out) {
  switch (device) {
    case kDeviceConsoleIn: std::strcpy(out, ":CI"); return 0;
    case kDeviceConsoleOut: std::strcpy(out, ":CO"); return 0;
    case kDeviceConsoleError: std::strcpy(out, ":CE"); return 0;
    default: break;
  }
  if (strnlen(name, kNameSize) >= kNameSize) return kStatusNameTooLong;
  if ((device == 0 || device == kDeviceSearch) && !(access & kAccessAsGiven)) {
    uint8_t exist = 0;
    uint8_t path = 0;
    constexpr int kSize = static_cast<int>(kNameSize);
    if (cb_locate_file(nullptr, name, 0, out, kSize, &exist, &path) == 0) return 0;
    const int creating = cb_locate_file(nullptr, name, 1, out, kSize, &exist, &path);
    if (creating == 0) return 0;
    if (creating == kLocateTooLong) return kStatusNameTooLong;
  }
  std::strcpy(out, name);
  return 0;
}

uint32_t driver_mode(int access, int deny, int mode) {
  static constexpr uint32_t kDeny[4] = {kFsExclusive, kFsDenyWrite, kFsDenyRead, 0};
  uint32_t flags = static_cast<uint32_t>(access) & kFsAccessMask;
  flags |= kDeny[deny & 3];
  if (deny & kDenyLargeIfAble) flags |= kFsLargeIfAble;
  if (mode == kModeCreate) flags |= kFsCreate;
  if (mode == kModeOpen) flags |= kFsOpenOrCreate;
  if (access & kAccessLargeFile) flags |= kFsLargeFile;
  if (access & kAccessWriteThrough) flags |= kFsWriteThrough;
  if (access & kAccessOption40) flags |= kFsOption40;
  return flags | kFsPadConsole;
}

bool names_null_device(const char* name) {
  return std::toupper(static_cast<unsigned char>(name[0])) == 'N' &&
         std::toupper(static_cast<unsigned char>(name[1])) == 'U' &&
         std::toupper(static_cast<unsigned char>(name[2])) == 'L' &&
         (name[3] == '\0' || (name[3] == ':' && name[4] == '\0'));
}

// Sets the handle's kind and the caller's device code from what the driver opened.
void classify(CbFileHandle* h, const char* name, uint32_t kind, int access, uint8_t* device) {
  const int rw = access & kFsAccessMask;
  if (names_null_device(name)) {
    h->device_kind = kind == kFsKindConsole ? kKindConsole : kKindStream;
    *device = kDeviceNull;
  } else if (kind == kFsKindConsole) {
    h->device_kind = kKindConsole;
    if (*device < kDeviceConsoleIn || *device > kDeviceConsoleError) {
      *device = rw == kFsRead ? kDeviceConsoleIn : kDeviceConsoleOut;
    }
  } else if (kind == kFsKindCharacter) {
    h->device_kind = kKindStream;
    *device = kDeviceCharacter;
  } else if (kind == kFsKindPipe) {
    h->device_kind = kKindStream;
    *device = static_cast<uint8_t>(kDevicePipeRead + rw - 1);
    const int32_t size = rt_config_block.pipe_buffer_size;
    if (size > 0) {
      // No buffer is no error: reads then go straight to the driver.
      h->read_buffer = static_cast<uint8_t*>(
          mm_alloc(static_cast<size_t>(size), nullptr, nullptr, 0, kTagReadBuffer));
      if (h->read_buffer) {
        h->buffer_size = h->buffer_position = h->buffer_fill = static_cast<uint32_t>(size);
      }
    }
  } else if (kind != kFsKindFile) {
    h->device_kind = kKindStream;
    *device = kDeviceStream;
  } else {
    h->device_kind = kKindDisk;
  }
}

int open_worker(ThreadContext* ctx, const char* name, int access, int deny, uint8_t* device,
                uint32_t* number, int mode) {
  char chosen[kNameSize];
  if (const int status = choose_name(name, access, *device, chosen); status != 0) return status;
  MonitorHold hold(fh_monitor, true);
  int error = 0;
  FileNameRecord* record = rt_fname_parse(chosen, -1, &error, 0);
  if (!record) return 0x3900 + error;
  int32_t os_error = 0;
  FsHandle* fs = rt_fsys_open(ctx, record, driver_mode(access, deny, mode), &os_error);
  rt_fname_free(record);
  if (!fs) return op_errno_file_status(os_error ? os_error : kOsNotFound);
  FsStatInfo info{};
  info.request = kInfoKind;
  fs->ops->info(fs, &info);
  if (info.kind == kFsKindDirectory) {
    fs->ops->close(fs);
    return kStatusDirectory;
  }
  if (g.last_number == UINT32_MAX) {
    fs->ops->close(fs);
    return op_errno_file_status(kOsTooManyFiles);
  }
  auto* h = static_cast<CbFileHandle*>(
      mm_alloc(sizeof(CbFileHandle), &g.owned, handle_gone, 1, kTagHandle));
  if (!h) {
    fs->ops->close(fs);
    zKt_execerr(kErrNoMemory);
  }
  h->fs = fs;
  classify(h, chosen, info.kind, access, device);
  h->number = ++g.last_number;
  h->next = g.open_list;
  g.open_list = h;
  *number = h->number;
  return 0;
}

// --- Transfers -----------------------------------------------------------------------------------

// Reads through the pipe buffer: refills of the buffer's size until count bytes are handed out; a
// refill that brings nothing, fails or comes short ends the read (a short refill empties what the
// pipe had, and another would wait for more). Returns the bytes handed out, or -1 when the first
// refill failed.
int64_t read_buffered(CbFileHandle* h, uint8_t* out, uint32_t count) {
  uint32_t done = 0;
  bool last_refill = false;
  while (done < count) {
    if (h->buffer_position >= h->buffer_fill) {
      if (last_refill) break;
      const int32_t got = h->fs->ops->read(h->fs, h->read_buffer, h->buffer_size);
      if (got <= 0) {
        h->buffer_position = h->buffer_fill = h->buffer_size;
        if (got < 0 && done == 0) return -1;
        break;
      }
      h->buffer_position = 0;
      h->buffer_fill = static_cast<uint32_t>(got);
      last_refill = static_cast<uint32_t>(got) < h->buffer_size;
    }
    out[done++] = h->read_buffer[h->buffer_position++];
  }
  return done;
}

// Seeks a disk handle to offset: 0, or the mapped status of a failure other than "not found".
int seek_to(CbFileHandle* h, uint64_t offset) {
  if (h->device_kind != kKindDisk) return 0;
  uint64_t position = 0;
  h->fs->last_error = kOsOk;
  h->fs->ops->seek(h->fs, fs_low(offset), fs_high(offset), &position, 0);
  const int32_t e = h->fs->last_error;
  return e == kOsOk || e == kOsNotFound ? 0 : op_errno_file_status(e);
}

int read_handle(CbFileHandle* h, uint64_t* offset, uint32_t* count, uint32_t flags, void* buffer) {
  if (flags & kReadSizeQuery) {
    FsStatInfo info{};
    info.request = kFsWantSize;
    h->fs->ops->info(h->fs, &info);
    if (h->fs->last_error != kOsOk) return fs_status(h->fs);
    *offset = fs_join64(info.size_low, info.size_high);
    return 0;
  }
  if (const int status = seek_to(h, *offset)) return status;
  int64_t got;
  if (h->read_buffer) {
    got = read_buffered(h, static_cast<uint8_t*>(buffer), *count);
  } else {
    got = *count == 0 ? 0 : h->fs->ops->read(h->fs, buffer, *count);
  }
  if (got < 0) return fs_status(h->fs);
  if (got == 0 && *count != 0) return kStatusEnd;
  if (got < *count) {
    if (flags & kReadShortCount) *count = static_cast<uint32_t>(got);
    return kStatusShortRead;
  }
  return 0;
}

int write_handle(CbFileHandle* h, uint64_t offset, uint32_t count, const void* buffer) {
  if (count == 0) {
    h->fs->ops->set_size(h->fs, fs_low(offset), fs_high(offset));
    return h->fs->last_error == kOsOk ? 0 : fs_status(h->fs);
  }
  if (const int status = seek_to(h, offset)) return status;
  // The write slot moves at most 2^31 - 1 bytes a call: a longer count goes in pieces, each from
  // where the last ended. A piece written short ends the write with the error the driver noted
  // (x"3907" when it noted none): the caller learns that not all was written.
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = std::min<uint32_t>(count - done, INT32_MAX);
    h->fs->last_error = kOsOk;
    const int32_t put = h->fs->ops->write(h->fs, bytes + done, piece);
    if (put < 0) return fs_status(h->fs);
    if (static_cast<uint32_t>(put) < piece) {
      return h->fs->last_error == kOsOk ? kStatusNothingWritten : fs_status(h->fs);
    }
    done += piece;
  }
  return 0;
}

// --- Locks ---------------------------------------------------------------------------------------

// The status of a lock slot's answer.
int lock_status(const FsHandle* fs, int answer) {
  switch (answer) {
    case 0: return 0;
    case 1: return kStatusLocked;
    case 2: return fs_status(fs);
    case 3: return 1;
    default: return kStatusBadHandle;
  }
}

enum class RegionOp { kGet, kFree, kTest };

int region_lock(const void* handle, uint64_t offset, uint32_t length, uint32_t flags,
                RegionOp op) {
  MonitorHold hold(fh_monitor, true);
  CbFileHandle* h = take(number_of(handle));
  if (!h || !h->fs) return kStatusBadHandle;
  if (rt_config_block.oc_compat_locking) ++offset;
  FsHandle* fs = h->fs;
  if (op == RegionOp::kFree) {
    return fs->ops->unlock(fs, fs_low(offset), fs_high(offset), length, 0, flags, 0);
  }
  if (op == RegionOp::kTest) flags |= kFsLockTestOnly;
  return lock_call(
      h, flags,
      [&] { return fs->ops->lock(fs, fs_low(offset), fs_high(offset), length, 0, flags); },
      [&](int answer) { return lock_status(fs, answer); });
}

int region_lock4(const void* handle, const uint8_t* offset, const uint8_t* length,
                 const uint8_t* flags, RegionOp op) {
  return region_lock(handle, get_be(offset, 4), static_cast<uint32_t>(get_be(length, 4)),
                     static_cast<uint32_t>(get_be(flags, 2)), op);
}

int region_lock8(const void* handle, const uint8_t* offset, const uint8_t* length,
                 const uint8_t* flags, RegionOp op) {
  return region_lock(handle, get_be(offset, 8), static_cast<uint32_t>(get_be(length, 4)),
                     static_cast<uint32_t>(get_be(flags, 2)), op);
}

// The whole-file lock: set waits until granted; both map the driver's answer as region locks do.
int lock_whole(const void* handle, uint32_t flags, bool set) {
  return traced(set ? kApiSetSema : kApiFreeSema, [&] {
    MonitorHold hold(fh_monitor, true);
    CbFileHandle* h = take(number_of(handle));
    if (!h || !h->fs) return kStatusBadHandle;
    FsHandle* fs = h->fs;
    auto map = [fs](int answer) { return lock_status(fs, answer); };
    if (!set) return map(fs->ops->unlock(fs, 0, 0, 0, 0, flags | kFsLockWholeFile, 0));
    const uint32_t lock_flags = flags | kFsLockWholeFile | kFsLockWait;
    return lock_call(h, lock_flags, [&] { return fs->ops->lock(fs, 0, 0, 0, 0, lock_flags); },
                     map);
  });
}

}  // namespace

// --- Entries -------------------------------------------------------------------------------------

bool cb_file_object_info(uint32_t number, FsStatInfo* info) {
  MonitorHold hold(fh_monitor, true);
  CbFileHandle* h = take(number);
  if (!h || !h->fs) return false;
  h->fs->ops->info(h->fs, info);
  return h->fs->last_error == kOsOk;
}

int cb_file_create(ThreadContext* ctx, const char* name, int access, int deny, uint8_t* device,
                   uint32_t* handle) {
  if ((access & kFsAccessMask) == 0) access |= kFsReadWrite;
  return open_worker(ctx, name, access, deny, device, handle, kModeCreate);
}

int cb_file_open(ThreadContext* ctx, const char* name, int access, int deny, uint8_t* device,
                 uint32_t* handle) {
  // Without a read or write bit there is nothing the driver could be asked to open.
  if ((access & kFsAccessMask) == 0) return kStatusNoAccess;
  return open_worker(ctx, name, access, deny, device, handle,
                     (access & kAccessOpenOrCreate) ? kModeOpen : 0);
}

namespace {

// CBL_CREATE_FILE and CBL_OPEN_FILE: the COBOL name converted, then the worker.
template <typename Worker>
int open_entry(uint32_t api, Worker worker, const char* name, const uint8_t* access,
               const uint8_t* deny, uint8_t* device, void* handle) {
  return traced(api, [&] {
    char cname[kNameSize];
    if (!gp_cobol_to_cname(name, -1, cname, sizeof cname, 0)) {
      // A name that filled the buffer goes on past 259 characters; otherwise its quotes were
      // left open, and the empty name is refused by the open.
      if (std::strlen(cname) >= kNameSize - 1) return kStatusNameTooLong;
      cname[0] = '\0';
    }
    uint32_t number = 0;
    const int status = worker(nullptr, cname, *access, *deny, device, &number);
    if (status == 0) std::memcpy(handle, &number, sizeof number);
    return status;
  });
}

}  // namespace

int CBL_CREATE_FILE(const char* name, const uint8_t* access, const uint8_t* deny, uint8_t* device,
                    void* handle) {
  return open_entry(kApiCreate, cb_file_create, name, access, deny, device, handle);
}

int CBL_OPEN_FILE(const char* name, const uint8_t* access, const uint8_t* deny, uint8_t* device,
                  void* handle) {
  return open_entry(kApiOpen, cb_file_open, name, access, deny, device, handle);
}

int cb_file_read(uint32_t handle, uint64_t* offset, uint32_t* count, uint32_t flags,
                 void* buffer) {
  MonitorHold hold(fh_monitor, true);
  CbFileHandle* h = take(handle);
  if (!h || !h->fs) return kStatusBadHandle;
  return read_handle(h, offset, count, flags, buffer);
}

int cb_file_write(uint32_t handle, uint32_t count, uint32_t offset_low, uint32_t offset_high,
                  uint32_t, const void* buffer) {
  MonitorHold hold(fh_monitor, true);
  CbFileHandle* h = take(handle);
  if (!h || !h->fs) return kStatusBadHandle;
  return write_handle(h, fs_join64(offset_low, offset_high), count, buffer);
}

int CBL_READ_FILE(const void* handle, uint8_t* offset, uint8_t* count, const uint8_t* flags,
                  void* buffer) {
  return traced(kApiRead, [&] {
    uint64_t position = get_be(offset, 8);
    uint32_t n = static_cast<uint32_t>(get_be(count, 4));
    const int status = cb_file_read(number_of(handle), &position, &n, *flags, buffer);
    if (*flags & kReadShortCount) {
      put_be(count, 4, n);
    } else {
      put_be(offset, 8, position);
    }
    return status;
  });
}

int CBL_WRITE_FILE(const void* handle, const uint8_t* offset, const uint8_t* count,
                   const uint8_t*, const void* buffer) {
  return traced(kApiWrite, [&] {
    const uint64_t position = get_be(offset, 8);
    return cb_file_write(number_of(handle), static_cast<uint32_t>(get_be(count, 4)),
                         fs_low(position), fs_high(position), 0, buffer);
  });
}

int CBL_CLOSE_FILE(const void* handle) {
  return traced(kApiClose, [&] {
    MonitorHold hold(fh_monitor, true);
    CbFileHandle* h = take(number_of(handle));
    if (!h) return kStatusBadHandle;
    const int status = release(h);
    unlink(h);
    mm_free(h, &g.owned, 0);
    return status;
  });
}

int CBL_FLUSH_FILE(const void* handle) {
  MonitorHold hold(fh_monitor, true);
  CbFileHandle* h = take(number_of(handle));
  if (!h || !h->fs) return kStatusBadHandle;
  h->fs->ops->flush(h->fs);
  const int32_t e = h->fs->last_error;
  return e == kOsOk || e == kOsNotFound ? 0 : op_errno_file_status(e);
}

int CBL_GET_RECORD_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                        const uint8_t* flags) {
  return region_lock4(handle, offset, length, flags, RegionOp::kGet);
}
int CBL_FREE_RECORD_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                         const uint8_t* flags) {
  return region_lock4(handle, offset, length, flags, RegionOp::kFree);
}
int CBL_TEST_RECORD_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                         const uint8_t* flags) {
  return region_lock4(handle, offset, length, flags, RegionOp::kTest);
}
int CBL_GET_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                 const uint8_t* flags) {
  return region_lock8(handle, offset, length, flags, RegionOp::kGet);
}
int CBL_FREE_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                  const uint8_t* flags) {
  return region_lock8(handle, offset, length, flags, RegionOp::kFree);
}
int CBL_TEST_LOCK(const void* handle, const uint8_t* offset, const uint8_t* length,
                  const uint8_t* flags) {
  return region_lock8(handle, offset, length, flags, RegionOp::kTest);
}

int CBL_UNLOCK(const void* handle) {
  return traced(kApiUnlock, [&] {
    MonitorHold hold(fh_monitor, true);
    CbFileHandle* h = take(number_of(handle));
    if (!h || !h->fs) return kStatusBadHandle;
    h->fs->ops->unlock(h->fs, 0, 0, 0, 0, 0, 1);
    return 0;
  });
}

int CBL_SETSEMA(const void* handle) { return lock_whole(handle, 2, true); }
int CBL_RELSEMA(const void* handle) { return lock_whole(handle, 2, false); }
int CBL_SET_SEMAPHORE(const void* handle, const uint8_t* flags) {
  return lock_whole(handle, *flags, true);
}
int CBL_FREE_SEMAPHORE(const void* handle, const uint8_t* flags) {
  return lock_whole(handle, *flags, false);
}

void cb_bytes_tidy(ThreadContext*) {
  // Nothing open, nothing to do: the heap need not be in service (a process whose start-up
  // never ran reaches this at its end too).
  if (!g.owned) return;
  MonitorHold hold(fh_monitor, true);
  mm_free_list(&g.owned, 1);
  RT_CHECK(g.open_list == nullptr);
}
