// CBL_GET_OS_INFO. See owosinfo.h.
#include "rts/core/owosinfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

#include "rts/core/owossp.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtmbcs.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

// Builds the caller's block from facts owned elsewhere: the kernel release, the locale facts of
// the support layer and the call mode of the calling program. The answer is put together in a
// zeroed local copy and then copied out, cut to the length the caller wrote into the block
// beforehand. Multi-byte fields are stored high byte first.
RT_MODULE_VERSION("owosinfo");

namespace {

constexpr uint16_t kBlockSize = 28;

// The kernel's release "major.minor.patch...".
void kernel_version(uint8_t* major, uint8_t* minor) {
  *major = *minor = 0;
  struct utsname name;
  if (uname(&name) != 0) return;
  char* end = nullptr;
  *major = static_cast<uint8_t>(std::strtoul(name.release, &end, 10));
  // Parsing stops at the first non-digit, so "6.1.0-13" gives 6 and 1; a release with no dot after
  // the first number leaves minor at 0.
  if (end && *end == '.') *minor = static_cast<uint8_t>(std::strtoul(end + 1, nullptr, 10));
}

// The caller's call state: the one its call recorded, else the thread's own (its innermost frame
// lives there too).
uint32_t caller_mode() {
  if (!xe_call_state_usable()) return 0;
  ProgramFrame* frame = nullptr;
  ThreadContext* ctx = xe_caller_frame_get(&frame, nullptr) && frame ? frame->ctx : nullptr;
  if (!ctx) ctx = rt_thread_context();
  return ctx ? xe_call_state(ctx)->mode_bits : 0;
}

}  // namespace

// For example 0x00000003 gives 3, 0x80000000 gives 19 and 0x80000001 gives 27: the low bits count
// only beside the top bit.
uint32_t ow_os_call_mode(uint32_t mode) {
  uint32_t value = 3;
  if (mode & 0x80000000u) value += (mode & 0x3) ? 24 : 16;
  return value;
}

int CBL_GET_OS_INFO(CblOsInfoBlock* block) {
  const uint16_t given = static_cast<uint16_t>(block->length[0] << 8 | block->length[1]);
  // A length of 2 or less leaves room for nothing but the length itself; the block stays
  // untouched.
  if (given <= 2) return -1;
  // A given length of 40 comes back as 28, while 10 stays 10 and gets the first 10 bytes.
  const uint16_t count = given < kBlockSize ? given : kBlockSize;
  CblOsInfoBlock b{};
  rt_put_be16(b.length, count);
  b.fixed1 = 131;
  b.fixed2 = 10;
  b.fixed3 = 128;
  kernel_version(&b.os_major, &b.os_minor);
  const bool double_byte = ow_oem_char_size() > 1;
  b.dbcs = double_byte ? 3 : 0;
  b.dbcs_set = double_byte ? static_cast<uint8_t>(rt_dbcs_kind) : 0;
  rt_put_be16(b.country, static_cast<uint32_t>(ow_country_code()));
  rt_put_be16(b.code_page, static_cast<uint32_t>(ow_code_page()));
  b.mode = static_cast<uint8_t>(ow_gui_mode);
  const uint32_t call_mode = ow_os_call_mode(caller_mode());
  for (int i = 0; i < 4; ++i) b.call_mode[i] = static_cast<uint8_t>(call_mode >> (24 - 8 * i));
  rt_put_be16(b.fixed4, 2);
  rt_put_be16(b.fixed5, 5);
  rt_put_be16(b.fixed8, 6);
  std::memcpy(block, &b, count);
  return 0;
}
