// Routines kept for programs written for PC systems (cobcompat.h), x"B6", and the call-by-number
// routines this system does not provide (cobgen.h).
//
// Keeps no state and takes no lock of its own: the drive answers come from the operating-system
// layer, _EXTNAME's look-up takes the environment monitor, PC_EXIT_PROC the exit-procedure list's.
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "cobcompat.h"
#include "cobgen.h"
#include "rts/core/cbdevnm.h"
#include "rts/core/cobenv.h"
#include "rts/core/owossp.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/io/rtfname.h"
#include "rts/loader/xecall.h"
#include "rts/screen/shroute.h"

RT_MODULE_VERSION("cbpccomp");

namespace {

constexpr int kNameBuffer = 260;
constexpr int32_t kPrinterReady = 1;
constexpr int32_t kNotAvailable = 202;
constexpr int32_t kErrNotProvided = 164;

[[noreturn]] void not_provided(unsigned number) { rt_error_in_routine(kErrNotProvided, number); }

}  // namespace

int32_t PC_FIND_DRIVES(uint8_t* mask) {
  uint32_t drives = 0;
  ow_logical_drives(&drives);
  rt_put_be32(mask, drives);
  return 0;
}

int32_t PC_READ_DRIVE(char* letter) { return ow_read_drive(letter) == 0 ? 0 : -1; }

int32_t PC_SET_DRIVE(const char* letter) {
  return ow_set_drive(static_cast<unsigned char>(*letter)) == 0 ? 0 : -1;
}

int32_t PC_TEST_PRINTER(void) { return kPrinterReady; }

int PC_EXIT_PROC(const uint8_t* function, CblExitProcBlock* block) {
  return CBL_EXIT_PROC(function, block);
}

int32_t _COYIELD(void) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

int32_t _EXTNAME(const char* name, char* result) {
  const CallerContext caller = xe_caller_context();
  const int32_t name_size = cb_arg_size(caller.descriptor, 0);
  const int32_t size = cb_arg_size(caller.descriptor, 1);
  char key[kNameBuffer];
  if (gp_cobol_to_cname(name, name_size, key, sizeof key, 0) == 0) key[0] = '\0';
  for (char* c = key; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  const char* value = key[0] ? cob_env_get(key, 0) : nullptr;
  if (size == 0) return value ? 0 : 1;
  if (!value) {
    result[0] = ' ';
    return 1;
  }
  // The value and its space, cut to the field the call gives; a C caller's field takes them all.
  size_t n = std::strlen(value);
  if (size > 0 && n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(result, value, n);
  if (size < 0 || n < static_cast<size_t>(size)) result[n] = ' ';
  return 0;
}

// A program about to show a screen of its own: a debugger watching the screen is told.
int32_t _USRSCRN(void) {
  sh_event_notify(xe_caller_context().ctx, 1);
  return 0;
}

int32_t _TGETVAL(void) { return kNotAvailable; }

int32_t _ZKSTOP(void) { return 0; }

int32_t CICS(void) { return 0; }

int32_t _zKiD7B6(void) { return 0; }

void _zKiD784(void) { not_provided(0x84); }
void _zKiD785(void) { not_provided(0x85); }
void _zKiD786(void) { not_provided(0x86); }
void _zKiD787(void) { not_provided(0x87); }
void _zKiD788(void) { not_provided(0x88); }
void _zKiD794(void) { not_provided(0x94); }
void _zKiD795(void) { not_provided(0x95); }
void _zKiD796(void) { not_provided(0x96); }
void _zKiD797(void) { not_provided(0x97); }
