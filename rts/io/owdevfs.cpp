// The device driver. See owdevfs.h.
#include "rts/io/owdevfs.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/owpipefs.h"
#include "rts/io/owpipesig.h"
#include "rts/screen/shroute.h"

// Maps a small set of fixed device names onto Linux descriptors, device files, a pipe into lp or
// the screen router. A name passes through owdevfs_lookup, whose row decides how dev_open fills a
// DeviceHandle. Its device_type, device_flags and time-outs then steer the later calls: console
// handles go to the router, handles with a time-out to the poll-driven loops, the rest to plain
// transfers. Most handle calls reset last_error first and leave the failure there. dev_close must
// come last, since it closes what was opened by name and collects the lp child.
RT_MODULE_VERSION("owdevfs");

namespace {

constexpr uint16_t kTagHandle = 10024;
constexpr int32_t kPriority = 31;
constexpr int32_t kErrorNoMemory = 20;
constexpr int32_t kErrorInvalidAccess = 2;
constexpr int32_t kErrorDevice = 14;
constexpr int32_t kRouterEnd = -1;
// The length of the longest table names, STDOUT and STDERR. It also sizes the buffer in
// owdevfs_lookup, so a longer name added to the table would not be found until this grows.
constexpr int kMaxDeviceName = 6;
// File times count 100-nanosecond units from 1601-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;

constinit FsDriverNode* g_node = nullptr;
// Only its address is used here, as the data pointer of matched and opened handles.
int driver_word = 0;

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

// The cast holds only because header is the first member of DeviceHandle, and only for handles
// that dev_open made. The handle dev_match fills in belongs to its caller and carries the same
// ops, but must not come through here.
DeviceHandle* device(FsHandle* h) { return reinterpret_cast<DeviceHandle*>(h); }

// Changes ASCII letters only, so name matching does not depend on the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True also for a standard stream on the console terminal. Such a handle has a descriptor, yet its
// reads and writes go through the router and not to that descriptor.
bool is_console(const DeviceHandle* d) {
  return d->device_type == kDevTypeConsole || (d->device_flags & kDevFlagConsole);
}

// An executable file name along PATH.
bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (const char* p = path;; ++p) {
    const char* end = std::strchr(p, ':');
    std::string dir(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
    // An empty PATH element means the current directory: in "/usr/bin::/bin" the second place
    // tried is "./lp" when program is "lp".
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return true;
    if (end == nullptr) return false;
    p = end;
  }
}

// The device file that the registry's map under key_path gives name: the name of the first value
// whose text, after its last backslash, is name without regard to case; "" when none does.
std::string mapped_device(const char* key_path, const std::string& name) {
  RegKey* key = nullptr;
  if (reg_open_key(kRegLocalMachine, key_path, &key) != kRegOk) return std::string();
  std::string found;
  std::vector<char> value(128);
  std::vector<unsigned char> data(64);
  for (uint32_t i = 0;;) {
    // Both sizes are in-out arguments, so they are set afresh to the full buffer sizes on every
    // pass.
    size_t value_size = value.size();
    size_t data_size = data.size();
    uint32_t type = kRegNone;
    const int rc =
        reg_enum_value(key, i, value.data(), &value_size, &type, data.data(), &data_size);
    // i stays as it is here, so the same value is read again into the larger buffers.
    if (rc == kRegMoreData) {
      value.resize(std::max(value.size(), value_size + 1));
      data.resize(std::max(data.size(), data_size + 1));
      continue;
    }
    if (rc != kRegOk) break;
    ++i;
    if (type != kRegSz || value_size == 0) continue;
    std::string text(reinterpret_cast<const char*>(data.data()), data_size);
    // Cuts the text at its first NUL, so that a terminator counted in data_size does not spoil the
    // length comparison below. "\DosDevices\LPT2" then becomes "LPT2" once the part up to the last
    // backslash is gone.
    text.resize(std::strlen(text.c_str()));
    const size_t cut = text.find_last_of('\\');
    if (cut != std::string::npos) text.erase(0, cut + 1);
    if (text.size() == name.size() && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
      found.assign(value.data(), value_size);
      break;
    }
  }
  reg_close_key(key);
  return found;
}

// The device file of a port or printer: the registry's choice, else the system's usual name.
std::string port_file(const char* map, const char* stem, int unit, const char* system_stem) {
  // Registry names count from 1 and the system's from 0: unit 3 with stem "COM" looks for "COM3"
  // and falls back to /dev/ttyS2. Unit 0 would give a file number of -1, so dev_open and dev_stat
  // both turn it away beforehand.
  std::string file = mapped_device(map, stem + std::to_string(unit));
  return file.empty() ? std::string("/dev/") + system_stem + std::to_string(unit - 1) : file;
}

// The Linux file that stands for a row: what open and stat use for rows without a descriptor.
std::string linux_file(const OwDeviceRow* row, int unit) {
  switch (row->kind) {
    case kOwDeviceNull: return "/dev/null";
    case kOwDeviceConsole: return "/dev/tty";
    case kOwDeviceSerial: return port_file("HARDWARE\\DEVICEMAP\\SERIALCOMM", "COM", unit, "ttyS");
    case kOwDevicePrinter:
      return port_file("HARDWARE\\DEVICEMAP\\PARALLEL PORTS", "LPT", unit, "lp");
    default: return std::string();
  }
}

// A regular file is type 1. Any other object is a character device (3), except that a standard
// stream on the process's console terminal is the console (2): a terminal by itself is no console.
int32_t type_of(int fd, bool standard_stream) {
  struct stat st{};
  // The regular-file test comes first, so a standard stream redirected to a file is type 1 and
  // never reaches the console test.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return kDevTypeFile;
  return standard_stream && ow_console_terminal(fd) ? kDevTypeConsole : kDevTypeOther;
}

// The read time-out of a port: its own time setting (tenths of a second) when it has one, else
// the run time's.
int32_t port_time_out(int fd) {
  struct termios mode{};
  // VTIME is in tenths of a second: a setting of 5 gives 500 ms. A descriptor that is no terminal
  // fails tcgetattr and gets the default.
  if (tcgetattr(fd, &mode) == 0 && mode.c_cc[VTIME] > 0) return int32_t{mode.c_cc[VTIME]} * 100;
  return kOwPortReadTimeOutMs;
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(int32_t time_out_ms) {
  // A negative time-out, which means no limit, is clamped to 0 here. The resulting deadline is
  // then meaningless, and wait_for has to be told separately that the wait is unlimited.
  return Clock::now() + std::chrono::milliseconds(std::max(time_out_ms, 0));
}

// Waits for events on fd until the deadline (none when unlimited): false when the time is up.
bool wait_for(int fd, short events, Clock::time_point deadline, bool unlimited) {
  for (;;) {
    int wait_ms = -1;
    if (!unlimited) {
      // The time left is worked out again on each pass, so an interrupted poll does not lengthen
      // the wait. Less than a whole millisecond left counts as time up.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // The cap keeps the value within an int. If a capped poll runs out, the loop simply goes
      // round again until the real deadline.
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    struct pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, wait_ms);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // the next transfer reports the failure
  }
}

// Asking for the descriptor flags has no effect on the stream and fails for a closed descriptor.
bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

int open_flags(uint32_t access) {
  // O_NOCTTY keeps a serial line from becoming the process's controlling terminal, and O_CLOEXEC
  // keeps the descriptor out of programs started later, such as lp.
  const int rw = access == kFsRead ? O_RDONLY : access == kFsWrite ? O_WRONLY : O_RDWR;
  return rw | O_NOCTTY | O_CLOEXEC;
}

// Starts the print job of printer unit: lp reading the file's bytes, which it prints when the
// file is closed. 0, or an errno value.
int start_print_job(int unit, DeviceHandle* d) {
  const std::string destination = "lpt" + std::to_string(unit);
  const char* argv_default[] = {"lp", "-s", nullptr};
  // Points into destination, which must therefore live until the spawn call has returned. Unit 2
  // prints to "lpt2"; unit 1 passes no -d and goes to lp's default destination.
  const char* argv_unit[] = {"lp", "-s", "-d", destination.c_str(), nullptr};
  int unused = -1;
  return ow_spawn_piped(unit > 1 ? argv_unit : argv_default, true, kPipeWrite, &unused, &d->fd,
                        &d->printer_job);
}

// --- Slots ---------------------------------------------------------------------------------------

FsHandle* dev_match(FsHandle* handle, const char* directory) {
  // Claims a name only when the whole directory text is a device name; otherwise the handle is
  // left untouched. Nothing is opened or allocated at this stage.
  if (directory == nullptr || directory[0] == '\0' ||
      owdevfs_lookup(directory, static_cast<int>(std::strlen(directory)), nullptr) == nullptr) {
    return nullptr;
  }
  handle->ops = &owdevfs_ops;
  handle->data = &driver_word;
  return handle;
}

int dev_release(FsHandle* handle) {
  handle->ops = nullptr;
  handle->data = nullptr;
  return 0;
}

FsHandle* dev_open(FsHandle*, const char* name, uint32_t mode, int32_t* error) {
  *error = kOsNotFound;
  int unit = 1;
  const OwDeviceRow* row = owdevfs_lookup(name, static_cast<int>(std::strlen(name)), &unit);
  // A row with one direction accepts exactly that direction: ":CI" opens for reading but not for
  // reading and writing. A kFsReadWrite row accepts any non-empty access. Digit 0, as in "COM0",
  // finds a row but names no unit, so it is refused here.
  const uint32_t access = mode & kFsAccessMask;
  if (row == nullptr || access == 0 || (row->access != kFsReadWrite && access != row->access) ||
      unit == 0) {
    return nullptr;
  }
  auto* d = static_cast<DeviceHandle*>(mm_alloc(sizeof(DeviceHandle), nullptr, nullptr, 1, kTagHandle));
  if (d == nullptr) {
    *error = kErrorNoMemory;
    return nullptr;
  }
  d->header.ops = &owdevfs_ops;
  d->header.data = &driver_word;
  d->mode = mode;
  // -1 marks a handle without a descriptor. Console handles keep it, and dev_close tests for it
  // before closing.
  d->fd = -1;
  d->origin = kDevOriginByName;
  // A stream row counts as a stream only while its descriptor is open; otherwise the next branch
  // makes it the console.
  const bool stream = row->kind == kOwDeviceStream && descriptor_open(row->stream);
  if (stream) {
    // Replacing kDevOriginByName with the stream number is what stops dev_close from closing the
    // process's own descriptor 0, 1 or 2.
    d->origin = row->stream;
    d->fd = row->stream;
    d->device_type = type_of(d->fd, true);
    constexpr uint32_t kStreamFlags[] = {kDevFlagInput, kDevFlagOutput, kDevFlagError};
    // The device flag is set even when the stream is redirected to a regular file. dev_seek then
    // refuses to position it, while dev_info still reports a file with its size. Stream 2 gets 0x1
    // | 0x6 = 0x7.
    d->device_flags = kDevFlagDevice | kStreamFlags[row->stream];
  } else if (row->kind == kOwDeviceStream || row->kind == kOwDeviceConsole) {
    // A closed standard stream falls back to the console, as the console row always is.
    d->origin = kDevOriginConsole;
    d->device_type = kDevTypeConsole;
    d->device_flags = kDevFlagDevice | kDevFlagConsole;
  } else if (row->kind == kOwDevicePrinter && on_path("lp")) {
    // A failed start ends the open with kOsNotFound still in *error; the printer's device file is
    // not tried instead.
    if (start_print_job(unit, d) != 0) {
      mm_free(d, nullptr, 0);
      return nullptr;
    }
    d->device_type = kDevTypeOther;
    d->device_flags = kDevFlagDevice;
  } else {
    // Ports and printers stay non-blocking: a serial line without carrier would hold a blocking
    // open for ever, and their transfers wait with poll under their time-outs.
    const bool port = row->kind == kOwDeviceSerial;
    const bool printer = row->kind == kOwDevicePrinter;
    const int flags = open_flags(access) | (port || printer ? O_NONBLOCK : 0);
    d->fd = open(linux_file(row, unit).c_str(), flags);
    if (d->fd < 0) {
      mm_free(d, nullptr, 0);
      return nullptr;
    }
    d->device_type = type_of(d->fd, false);
    // A mapped name may lead to a regular file. Without the device flag, dev_seek can position it.
    d->device_flags = d->device_type == kDevTypeFile ? 0u : uint32_t{kDevFlagDevice};
    if (d->device_type != kDevTypeFile && port) {
      d->read_time_out_ms = port_time_out(d->fd);
      d->write_time_out_ms = -1;
    } else if (d->device_type != kDevTypeFile && printer) {
      d->read_time_out_ms = -1;
      d->write_time_out_ms = kOwPrinterWriteTimeOutMs;
    } else if (port || printer) {
      // A regular file gets no time-outs and is transferred by plain read and write, so the
      // non-blocking mode needed for the open is taken off again.
      fcntl(d->fd, F_SETFL, fcntl(d->fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  *error = kOsOk;
  return &d->header;
}

// A print job of which lp did not take every byte (a write it refused, bytes left unread when it
// closed its input, or an lp that did not end with 0) answers a broken pipe, as a write to an lp
// that has gone is a write that took nothing.
int dev_close(FsHandle* handle) {
  DeviceHandle* d = device(handle);
  // Must run before the close below, as it asks about bytes still in the pipe and needs the
  // descriptor.
  if (d->printer_job > 0 && d->fd >= 0 && ow_pipe_left_unread(d->fd)) d->job_short = true;
  if (d->origin == kDevOriginByName && d->fd >= 0) close(d->fd);
  int answer = kOsOk;
  // The print job goes once lp has seen the end of its input.
  if (d->printer_job > 0) {
    // Reaping has to follow the close: lp reads until its input ends, so waiting with the write
    // end still open could wait for ever.
    const int status = ow_child_reap(d->printer_job);
    if (d->job_short || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      answer = kOsBrokenPipe;
    }
  }
  std::memset(d, 0, sizeof *d);
  mm_free(d, nullptr, 0);
  return answer;
}

int32_t dev_read(FsHandle* handle, void* buffer, uint32_t count) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  if (is_console(d)) {
    auto* text = static_cast<char*>(buffer);
    // Stays in scope until the branch returns, so the hold covers the router call. Without a
    // usable thread context there is nothing to route through, and the -2 ends as a device error.
    ShConsoleHold hold(rt_thread_context_usable() ? rt_thread_context() : nullptr);
    const int32_t n =
        hold.ctx() ? sh_route_read_line(hold.ctx(), text, static_cast<int32_t>(count)) : -2;
    // End of input is a successful read of 0 bytes; other negative answers are failures.
    if (n == kRouterEnd) return 0;
    if (n < 0) {
      d->header.last_error = kErrorDevice;
      return -1;
    }
    const uint32_t got = static_cast<uint32_t>(n);
    // A line that fills the buffer gets no newline, which also keeps the store below within
    // bounds. With count 80 and a line of 5 characters, a padding handle gets 75 blanks and
    // answers 80; any other gets a newline and answers 6.
    if (got >= count) return static_cast<int32_t>(count);
    if (d->mode & kFsPadConsole) {
      std::memset(text + got, ' ', count - got);
      return static_cast<int32_t>(count);
    }
    text[got] = '\n';
    return n + 1;
  }
  int32_t n;
  if (d->read_time_out_ms != 0) {
    n = owdevfs_read_timed(d->fd, buffer, count, d->read_time_out_ms);
  } else if (d->device_type == kDevTypeOther) {
    n = ow_read_full(d->fd, buffer, count);
  } else {
    do {
      n = static_cast<int32_t>(read(d->fd, buffer, count));
    } while (n < 0 && errno == EINTR);
  }
  // errno must still be that of the failed transfer, so no other call may come between the two.
  if (n < 0) d->header.last_error = ow_oserr_map(errno);
  return n;
}

int32_t dev_write(FsHandle* handle, const void* buffer, uint32_t count) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  if (is_console(d)) {
    ShConsoleHold hold(rt_thread_context_usable() ? rt_thread_context() : nullptr);
    const int32_t n = hold.ctx() ? sh_route_write(hold.ctx(), static_cast<const char*>(buffer),
                                                  static_cast<int32_t>(count))
                                 : 0;
    // A short router write is a device error, yet the count actually written is still returned.
    if (n < static_cast<int32_t>(count)) d->header.last_error = kErrorDevice;
    return n;
  }
  int32_t n;
  if (d->write_time_out_ms != 0) {
    n = owdevfs_write_timed(d->fd, buffer, count, d->write_time_out_ms);
  } else if (d->device_type == kDevTypeOther) {
    n = ow_write_pipe(d->fd, buffer, count);
  } else {
    do {
      n = static_cast<int32_t>(write(d->fd, buffer, count));
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0) d->header.last_error = ow_oserr_map(errno);
  // Stays set for the life of the handle: one short or failed write makes dev_close answer a
  // broken pipe, even if later writes succeed.
  if (d->printer_job > 0 && n < static_cast<int32_t>(count)) d->job_short = true;
  return n;
}

uint32_t dev_seek(FsHandle* handle, uint32_t offset_low, uint32_t offset_high, uint64_t* position,
                  int whence) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  if (d->device_flags & kDevFlagDevice) {
    if (position) *position = ~uint64_t{0};
    return ~uint32_t{0};
  }
  // Any whence other than 1 or 2 counts from the start.
  const int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  const off_t at = lseek(d->fd, static_cast<off_t>(fs_join64(offset_low, offset_high)), how);
  if (at < 0) {
    d->header.last_error = ow_oserr_map(errno);
    if (position) *position = ~uint64_t{0};
    return ~uint32_t{0};
  }
  if (position) *position = static_cast<uint64_t>(at);
  // Only the low half is returned, so a caller working beyond 4 GiB needs position. A failure sets
  // all bits in both and leaves its code in last_error.
  return fs_low(static_cast<uint64_t>(at));
}

int dev_unlock(FsHandle*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int all) {
  // Only the release of all locks is accepted, and it has nothing to do, since the lock slot
  // itself is unsupported.
  if (!all) unsupported();
  return 0;
}

int dev_info(FsHandle* handle, FsStatInfo* info) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  info->size_low = info->size_high = 0;
  // The answer is 0 on every path. If fstat fails, the sizes remain 0 and last_error holds the
  // reason.
  if (d->device_flags & kDevFlagConsole) {
    info->kind = kFsKindConsole;
  } else if (d->device_type == kDevTypeFile) {
    info->kind = kFsKindFile;
    struct stat st{};
    if (fstat(d->fd, &st) == 0) {
      info->size_low = fs_low(static_cast<uint64_t>(st.st_size));
      info->size_high = fs_high(static_cast<uint64_t>(st.st_size));
    } else {
      d->header.last_error = ow_oserr_map(errno);
    }
  } else if (d->device_type == kDevTypeConsole) {
    info->kind = kFsKindConsole;
  } else {
    info->kind = kFsKindCharacter;
  }
  return 0;
}

int dev_truncate(FsHandle* handle, uint32_t size_low, uint32_t size_high) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  if (d->device_type != kDevTypeFile) {
    d->header.last_error = kErrorInvalidAccess;
    return 0;
  }
  const off_t size = static_cast<off_t>(fs_join64(size_low, size_high));
  // The seek leaves the file positioned at its new end, and its failure keeps ftruncate from
  // running. The answer is 0 either way, so callers must look at last_error.
  if (lseek(d->fd, size, SEEK_SET) < 0 || ftruncate(d->fd, size) != 0) {
    d->header.last_error = ow_oserr_map(errno);
  }
  return 0;
}

int dev_flush(FsHandle* handle) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  // As in dev_truncate, a device or pipe is refused through last_error and not through the return
  // value.
  if (d->device_type != kDevTypeFile) {
    d->header.last_error = kErrorInvalidAccess;
  } else if (fsync(d->fd) != 0) {
    d->header.last_error = ow_oserr_map(errno);
  }
  return 0;
}

// The stat of the Linux file behind the name: a standard stream's descriptor (a closed one: the
// console's terminal), else the row's device file.
int dev_stat(FsHandle*, const char* name, FsStatInfo* info) {
  int unit = 1;
  const OwDeviceRow* row = owdevfs_lookup(name, static_cast<int>(std::strlen(name)), &unit);
  // A name under a device's directory that is no device itself ("STDIN/x") does not exist.
  if (row == nullptr) return kOsNotFound;
  struct stat st{};
  int rc;
  if (row->kind == kOwDeviceStream && descriptor_open(row->stream)) {
    rc = fstat(row->stream, &st);
  } else {
    // Stands in for a closed standard stream, so that linux_file yields /dev/tty, in line with
    // dev_open's fall back to the console.
    const OwDeviceRow console{"CON", kOwDeviceConsole, 0, kFsReadWrite};
    const OwDeviceRow* file_row = row->kind == kOwDeviceStream ? &console : row;
    rc = unit == 0 ? -1 : stat(linux_file(file_row, unit).c_str(), &st);
  }
  if (rc != 0) return kOsNotFound;
  info->kind = ow_stat_kind(st.st_mode);
  info->size_low = fs_low(static_cast<uint64_t>(st.st_size));
  info->size_high = fs_high(static_cast<uint64_t>(st.st_size));
  // Seconds are moved to the 1601 epoch before scaling: a file time of 0 in Unix terms becomes
  // 116444736000000000. Nanoseconds are cut down to whole 100 ns units, so 150 ns adds 1.
  const uint64_t time = static_cast<uint64_t>(st.st_mtim.tv_sec + kFileTimeEpochSeconds) * 10000000u +
                        static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
  info->time_low = fs_low(time);
  info->time_high = fs_high(time);
  return 0;
}

// Answers 2 for every call and leaves the output arguments untouched.
int dev_dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) { return 2; }

}  // namespace

const OwDeviceRow* owdevfs_lookup(const char* text, int length, int* unit) {
  // Only a trailing colon goes, so the leading one of ":CI" survives. "\com3:" is reduced to
  // "com3", becomes "COMn" and gives unit 3; "COM10" has five characters, gets no digit treatment
  // and matches nothing.
  if (length > 0 && text[length - 1] == ':') --length;
  int start = 0;
  if (start < length && (text[0] == '\\' || text[0] == '/')) ++start;
  const int n = length - start;
  if (n <= 0 || n > kMaxDeviceName) return nullptr;
  char name[kMaxDeviceName];
  for (int i = 0; i < n; ++i) name[i] = upper(text[start + i]);
  int digit = -1;
  if (n == 4 && name[3] >= '0' && name[3] <= '9') {
    digit = name[3] - '0';
    // The lower-case n cannot be typed by a caller, because the text has been upper-cased: "COMN"
    // does not match the "COMn" row.
    name[3] = 'n';
  }
  for (const OwDeviceRow& row : kOwDeviceNameTable) {
    // name has no terminator, so the lengths are compared first and memcmp then stays within both
    // texts.
    if (std::strlen(row.name) == static_cast<size_t>(n) && std::memcmp(row.name, name, n) == 0) {
      if (unit) *unit = digit >= 0 ? digit : 1;
      return &row;
    }
  }
  return nullptr;
}

int32_t owdevfs_read_timed(int fd, void* buffer, uint32_t count, int32_t time_out_ms) {
  // Fixed once for the whole call, so pieces that trickle in do not extend it.
  const Clock::time_point deadline = deadline_after(time_out_ms);
  auto* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    // Reading comes before waiting, so data already there is returned even with a time-out of 0.
    // The deadline is looked at only when the descriptor has nothing to give.
    const ssize_t n = read(fd, out + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // After some bytes have come, a failure ends the read with those bytes and no error. A
      // time-out before the first byte answers 0, the same as the end of the data.
      if (done == 0) return -1;
      break;
    }
    if (!wait_for(fd, POLLIN, deadline, time_out_ms < 0)) break;
  }
  return static_cast<int32_t>(done);
}

int32_t owdevfs_write_timed(int fd, const void* buffer, uint32_t count, int32_t time_out_ms) {
  const Clock::time_point deadline = deadline_after(time_out_ms);
  // Has to be in place before the first write, which could otherwise raise SIGPIPE, and lasts
  // until the function returns.
  PipeSignalBlock block(true);
  const auto* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = write(fd, in + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline, time_out_ms < 0)) break;
      continue;
    }
    if (n < 0 && errno == EPIPE) {
      // Tells the block that a SIGPIPE came from this write. A vanished reader is not answered
      // with -1: the result is the bytes written before it, possibly 0, so callers must compare it
      // with count.
      block.raised();
      errno = 0;
      break;
    }
    if (n < 0 && done == 0) return -1;
    break;
  }
  return static_cast<int32_t>(done);
}

// Every matched or opened handle points at this table. constinit makes it constant-initialised, so
// it is complete before any dynamic initialisation runs. The redirect and lock slots end in
// unsupported(), which does not return.
constinit const FsDriverOps owdevfs_ops{
    .match = dev_match,
    .release = dev_release,
    .redirect = FsUnsupported<unsupported, decltype(FsDriverOps::redirect)>::call,
    .flags_of = nullptr,
    .translate = nullptr,
    .stat = dev_stat,
    .open = dev_open,
    .close = dev_close,
    .read = dev_read,
    .write = dev_write,
    .seek = dev_seek,
    .lock = FsUnsupported<unsupported, decltype(FsDriverOps::lock)>::call,
    .unlock = dev_unlock,
    .info = dev_info,
    .set_size = dev_truncate,
    .flush = dev_flush,
    .dir_scan = dev_dir_scan,
    .flags = kFsDriverSystemObjects | kFsDriverNoFallThrough,
};

void owdevfs_init() { g_node = rt_fsys_register(&owdevfs_ops, kPriority); }

void owdevfs_tidy(ThreadContext*) {
  // The node is cleared afterwards, so a second tidy, or one without a registration, does nothing.
  if (g_node) rt_fsys_deregister(g_node);
  g_node = nullptr;
}
