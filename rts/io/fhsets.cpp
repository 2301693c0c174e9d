// File-handler settings and small file entries. See fhsets.h.
#include "rts/core/rtbytes.h"
#include "rts/io/fhsets.h"

#include <cstring>
#include <ctime>

#include "cobgen.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"
#include "rts/io/cbbytes.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("fhsets");

namespace {

constexpr int kStatusBadHandle = 0x3902;
constexpr uint32_t kInfoAll = 15;
constexpr uint16_t kLoadUsesFileHandler = 0x0001;  // the low byte of the load state, bit 0

// File times count 100-nanosecond units from 1601-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;
constexpr int64_t kFileTimeUnits = 10000000;

// DOS date and time of a broken-down time: year - 1980 in 7 bits (years since 1900 + 48, so
// 1980-2107 come out right), month, day; hours, minutes, seconds / 2.
void put_dos_time(uint8_t* field, const struct tm& t) {
  rt_put_be16(field, static_cast<uint32_t>(((t.tm_year + 48) & 0x7F) << 9 | (t.tm_mon + 1) << 5 |
                                     t.tm_mday));
  rt_put_be16(field + 2, static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2));
}

}  // namespace

int zK_GETIXBLKSZ(uint8_t* field) {
  rt_put_be16(field, static_cast<uint32_t>(rt_config_block.isam_block_size));
  return 0;
}

int zK_GETLOCKMODE(uint8_t* field) {
  rt_put_be16(field, static_cast<uint32_t>(rt_config_block.lock_mode));
  return 0;
}

int zK_GETRETRY(uint8_t* field) {
  rt_put_be16(field, rt_config_block.noretry_on_decl ? 1 : 0);
  return 0;
}

int zK_GETSKIPONLOCK(uint8_t* field) {
  rt_put_be16(field, rt_config_block.skip_on_lock ? 1 : 0);
  return 0;
}

int zK_GETFILEINFO(const void* handle, uint8_t* field) {
  uint32_t number;
  std::memcpy(&number, handle, sizeof number);
  FsStatInfo info{};
  info.request = kInfoAll;
  // Only plain files have a change time and a size to report.
  if (!cb_file_object_info(number, &info) || info.kind != kFsKindFile) return kStatusBadHandle;
  // A handle's information already carries the time as local time (the driver converted it), so
  // it is broken down as it stands: another conversion would shift it by the zone offset again.
  const int64_t seconds =
      static_cast<int64_t>(fs_join64(info.time_low, info.time_high) / kFileTimeUnits) -
      kFileTimeEpochSeconds;
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (gmtime_r(&t, &local) != nullptr) {
    put_dos_time(field, local);
  } else {
    std::memset(field, 0, 4);
  }
  const uint32_t size = info.size_low;
  for (int i = 0; i < 4; ++i) field[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return 0;
}

int CBL_CMPNLS(const void*, const uint8_t* length, const uint8_t* offset, const char* field1,
               const char* field2) {
  const int32_t n = length[0] << 8 | length[1];
  if (n == 0) return 0;
  const int32_t at = offset[0] << 8 | offset[1];
  const int order = xe_nls_compare(field1 + at, field2 + at, n);
  return order == 0 ? 0 : order < 0 ? 1 : 2;
}

int CBL_FHINIT(void) {
  if (ProgramHeader* header = xe_caller_context().header()) {
    header->load_state = static_cast<uint16_t>(header->load_state | kLoadUsesFileHandler);
  }
  return 0;
}

int CBL_LCKFILE(void) { return 0; }
int CBL_UNLFILE(void) { return 0; }
int CBL_CMPTYP(void) { return 0; }
int CBL_EXITPRC(void) { return 0; }

int cob_COYIELD(void) {
  struct timespec pause {0, 1000000};
  nanosleep(&pause, nullptr);
  return 0;
}
