// Operating-system support layer: names, existence and disk space. See owossp.h.
#include "rts/core/owossp.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

RT_MODULE_VERSION("owossp");

namespace {

constexpr long kFsNfs = 0x6969;
constexpr long kFsSmb = 0x517B;
constexpr long kFsCifs = 0xFF534D42;
constexpr long kFsSmb2 = 0xFE534D42;
constexpr long kFsCoda = 0x73757245;
constexpr long kFsAfs = 0x5346414F;
constexpr long kFsCeph = 0x00C36400;
constexpr long kFsNcp = 0x564C;
constexpr long kFsIso9660 = 0x9660;
constexpr long kFsUdf = 0x15013346;

void put64(uint32_t* low, uint32_t* high, uint64_t value) {
  *low = static_cast<uint32_t>(value);
  *high = static_cast<uint32_t>(value >> 32);
}

}  // namespace

bool ow_path_native(const char* name, char* out, size_t size) {
  if (size == 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  out[0] = '\0';
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (i + 1 >= size) {
      out[0] = '\0';
      errno = ENAMETOOLONG;
      return false;
    }
    out[i] = name[i] == '\\' ? '/' : name[i];
  }
  out[i] = '\0';
  return true;
}

int ow_access(const char* name, int mode) {
  char path[PATH_MAX];
  if (!ow_path_native(name, path, sizeof path)) return -1;
  return ::access(path, (mode & 2) ? W_OK : F_OK) == 0 ? 0 : -1;
}

bool ow_fs_is_network(long f_type) {
  switch (f_type) {
    case kFsNfs: case kFsSmb: case kFsCifs: case kFsSmb2: case kFsCoda: case kFsAfs: case kFsCeph:
    case kFsNcp:
      return true;
    default:
      return false;
  }
}

int ow_disk_space(int flag, const char* directory, OwDiskSpaceBlock* block) {
  if (flag != 0 || block == nullptr || block->version != 0 || block->size != sizeof *block) {
    return 2;
  }
  char path[PATH_MAX];
  if (directory == nullptr || directory[0] == '\0') directory = ".";
  if (!ow_path_native(directory, path, sizeof path)) return 1;
  struct statvfs vfs;
  struct statfs fs;
  if (::statvfs(path, &vfs) != 0 || ::statfs(path, &fs) != 0) {
    switch (errno) {
      case ENOMEDIUM: case EIO: return 6;
      case EHOSTUNREACH: case ENETUNREACH: case EHOSTDOWN: return 5;
      case ECONNRESET: case ECOMM: case EREMOTEIO: return 4;
      default: return 1;
    }
  }
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  put64(&block->free_low, &block->free_high, uint64_t{vfs.f_bfree} * unit);
  put64(&block->total_low, &block->total_high, uint64_t{vfs.f_blocks} * unit);
  put64(&block->available_low, &block->available_high, uint64_t{vfs.f_bavail} * unit);
  const long type = static_cast<long>(fs.f_type);
  block->kind = static_cast<uint8_t>((type == kFsIso9660 || type == kFsUdf ? 13 : 15) +
                                     (ow_fs_is_network(type) ? 16 : 0));
  return 0;
}
