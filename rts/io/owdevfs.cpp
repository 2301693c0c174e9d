// The device driver. See owdevfs.h.
#include "rts/io/owdevfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/io/owdiskfs.h"
#include "rts/io/owpipefs.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("owdevfs");

const char* owdevfs_dev_dir = "/dev";

namespace {

constexpr uint16_t kTagHandle = 10024;
constexpr int32_t kPriority = 31;
constexpr int32_t kErrorNoMemory = 20;
constexpr int32_t kErrorInvalidAccess = 2;
constexpr int32_t kErrorDevice = 14;
constexpr int32_t kRouterEnd = -1;
constexpr int kMaxDeviceName = 6;
// File times count 100-nanosecond units from 1601-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;

constinit FsDriverNode* g_node = nullptr;
int driver_word = 0;

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

DeviceHandle* device(FsHandle* h) { return reinterpret_cast<DeviceHandle*>(h); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return true;
    if (end == nullptr) return false;
    p = end;
  }
}

std::string dev_file(const char* stem, int number) {
  return std::string(owdevfs_dev_dir) + "/" + stem + std::to_string(number);
}

// The Linux file that stands for a row: what open and stat use for rows without a descriptor.
std::string linux_file(const OwDeviceRow* row, int unit) {
  switch (row->kind) {
    case kOwDeviceNull: return "/dev/null";
    case kOwDeviceConsole: return "/dev/tty";
    case kOwDeviceSerial: return dev_file("ttyS", unit - 1);
    case kOwDevicePrinter: return dev_file("lp", unit - 1);
    default: return std::string();
  }
}

int32_t type_of(int fd) {
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return kDevTypeFile;
  return isatty(fd) ? kDevTypeConsole : kDevTypeOther;
}

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

int open_flags(uint32_t access) {
  const int rw = access == kFsRead ? O_RDONLY : access == kFsWrite ? O_WRONLY : O_RDWR;
  return rw | O_NOCTTY | O_CLOEXEC;
}

// Starts the print job of printer unit: lp reading the file's bytes, which it prints when the
// file is closed. 0, or an errno value.
int start_print_job(int unit, DeviceHandle* d) {
  const std::string destination = "lpt" + std::to_string(unit);
  const char* argv_default[] = {"lp", "-s", nullptr};
  const char* argv_unit[] = {"lp", "-s", "-d", destination.c_str(), nullptr};
  int unused = -1;
  return ow_spawn_piped(unit > 1 ? argv_unit : argv_default, true, kPipeWrite, &unused, &d->fd,
                        &d->printer_job);
}

// --- Slots ---------------------------------------------------------------------------------------

FsHandle* dev_match(FsHandle* handle, const char* directory) {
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
  d->fd = -1;
  d->origin = kDevOriginByName;
  const bool stream = row->kind == kOwDeviceStream && descriptor_open(row->stream);
  if (stream) {
    d->origin = row->stream;
    d->fd = row->stream;
    d->device_type = type_of(d->fd);
    constexpr uint32_t kStreamFlags[] = {kDevFlagInput, kDevFlagOutput, kDevFlagError};
    d->device_flags = kDevFlagDevice | kStreamFlags[row->stream];
  } else if (row->kind == kOwDeviceStream || row->kind == kOwDeviceConsole) {
    // A closed standard stream falls back to the console, as the console row always is.
    d->origin = kDevOriginConsole;
    d->device_type = kDevTypeConsole;
    d->device_flags = kDevFlagDevice | kDevFlagConsole;
  } else if (row->kind == kOwDevicePrinter && on_path("lp")) {
    if (start_print_job(unit, d) != 0) {
      mm_free(d, nullptr, 0);
      return nullptr;
    }
    d->device_type = kDevTypeOther;
    d->device_flags = kDevFlagDevice;
  } else {
    // A serial line without carrier would hold the open for ever: opened without waiting, then
    // switched back to blocking I/O.
    const bool serial = row->kind == kOwDeviceSerial;
    d->fd = open(linux_file(row, unit).c_str(), open_flags(access) | (serial ? O_NONBLOCK : 0));
    if (d->fd < 0) {
      mm_free(d, nullptr, 0);
      return nullptr;
    }
    if (serial) fcntl(d->fd, F_SETFL, fcntl(d->fd, F_GETFL) & ~O_NONBLOCK);
    d->device_type = type_of(d->fd);
    d->device_flags = d->device_type == kDevTypeFile ? 0u : uint32_t{kDevFlagDevice};
  }
  *error = kOsOk;
  return &d->header;
}

// A print job whose lp did not end with 0 did not take what was written: the close answers a
// broken pipe, as a write to an lp that has gone is a write that took nothing.
int dev_close(FsHandle* handle) {
  DeviceHandle* d = device(handle);
  if (d->origin == kDevOriginByName && d->fd >= 0) close(d->fd);
  int answer = kOsOk;
  // The print job goes once lp has seen the end of its input.
  if (d->printer_job > 0) {
    const int status = ow_child_reap(d->printer_job);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) answer = kOsBrokenPipe;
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
    ShConsoleHold hold(rt_thread_context_usable() ? rt_thread_context() : nullptr);
    const int32_t n =
        hold.ctx() ? sh_route_read_line(hold.ctx(), text, static_cast<int32_t>(count)) : -2;
    if (n == kRouterEnd) return 0;
    if (n < 0) {
      d->header.last_error = kErrorDevice;
      return -1;
    }
    const uint32_t got = static_cast<uint32_t>(n);
    if (got >= count) return static_cast<int32_t>(count);
    if (d->mode & kFsPadConsole) {
      std::memset(text + got, ' ', count - got);
      return static_cast<int32_t>(count);
    }
    text[got] = '\n';
    return n + 1;
  }
  int32_t n;
  if (d->device_type == kDevTypeOther) {
    n = ow_read_full(d->fd, buffer, count);
  } else {
    do {
      n = static_cast<int32_t>(read(d->fd, buffer, count));
    } while (n < 0 && errno == EINTR);
  }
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
    if (n < static_cast<int32_t>(count)) d->header.last_error = kErrorDevice;
    return n;
  }
  int32_t n;
  if (d->device_type == kDevTypeOther) {
    n = ow_write_pipe(d->fd, buffer, count);
  } else {
    do {
      n = static_cast<int32_t>(write(d->fd, buffer, count));
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0) d->header.last_error = ow_oserr_map(errno);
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
  const int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  const off_t at = lseek(d->fd, static_cast<off_t>(fs_join64(offset_low, offset_high)), how);
  if (at < 0) {
    d->header.last_error = ow_oserr_map(errno);
    if (position) *position = ~uint64_t{0};
    return ~uint32_t{0};
  }
  if (position) *position = static_cast<uint64_t>(at);
  return fs_low(static_cast<uint64_t>(at));
}

int dev_unlock(FsHandle*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int all) {
  if (!all) unsupported();
  return 0;
}

int dev_info(FsHandle* handle, FsStatInfo* info) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
  info->size_low = info->size_high = 0;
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
  if (lseek(d->fd, size, SEEK_SET) < 0 || ftruncate(d->fd, size) != 0) {
    d->header.last_error = ow_oserr_map(errno);
  }
  return 0;
}

int dev_flush(FsHandle* handle) {
  DeviceHandle* d = device(handle);
  d->header.last_error = kOsOk;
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
    const OwDeviceRow console{"CON", kOwDeviceConsole, 0, kFsReadWrite};
    const OwDeviceRow* file_row = row->kind == kOwDeviceStream ? &console : row;
    rc = unit == 0 ? -1 : stat(linux_file(file_row, unit).c_str(), &st);
  }
  if (rc != 0) return kOsNotFound;
  info->kind = ow_stat_kind(st.st_mode);
  info->size_low = fs_low(static_cast<uint64_t>(st.st_size));
  info->size_high = fs_high(static_cast<uint64_t>(st.st_size));
  const uint64_t time = static_cast<uint64_t>(st.st_mtim.tv_sec + kFileTimeEpochSeconds) * 10000000u +
                        static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
  info->time_low = fs_low(time);
  info->time_high = fs_high(time);
  return 0;
}

int dev_dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) { return 2; }

}  // namespace

const OwDeviceRow* owdevfs_lookup(const char* text, int length, int* unit) {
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
    name[3] = 'n';
  }
  for (const OwDeviceRow& row : kOwDeviceNameTable) {
    if (std::strlen(row.name) == static_cast<size_t>(n) && std::memcmp(row.name, name, n) == 0) {
      if (unit) *unit = digit >= 0 ? digit : 1;
      return &row;
    }
  }
  return nullptr;
}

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
  if (g_node) rt_fsys_deregister(g_node);
  g_node = nullptr;
}
