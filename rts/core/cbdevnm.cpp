// Device-name routines. See cbdevnm.h.
#include "rts/core/cbdevnm.h"

#include <cstring>

#include "cobinstal.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rtcobdr.h"
#include "rts/core/rterror.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cbdevnm");

namespace {

constexpr int kNameBuffer = 260;
constexpr int32_t kErrBadFunction = 165;
constexpr unsigned kRoutineA0 = 0xA0;

// Answers of the name mapper that say the name is a mapped device or file.
constexpr int kMappedDevice = 5;
constexpr int kMappedFile = 6;

// The current program's file name: directory, base name and extension of its record. A program
// that was not loaded from a module file (no load header) lives in the executable: with no
// directory of its own, the program directory stands in for it.
void program_file_name(const ProgramRecord* record, char* out) {
  const char* directory = record->directory ? record->directory : "";
  if (directory[0] == '\0' && record->load_header == nullptr) directory = rt_program_dir();
  gp_fname_join(out, directory, record->base_name, record->extension);
}

// The current program's record; a frame filled before its program's first entry made the record
// may not hold it yet, the header always does.
const ProgramRecord* current_record(const CallerContext& caller) {
  if (!caller.frame) return nullptr;
  if (caller.frame->record) return caller.frame->record;
  return caller.frame->header ? hdr_record(caller.frame->header) : nullptr;
}

// Function 7: offers the file name in the parameter to the file handler's name mapper.
uint8_t mapped_function(const char* parameter, int32_t size) {
  DdnameMapProc map = fh_ddname_map_hook;
  if (!map) return 0;
  char name[kNameBuffer];
  if (gp_cobol_to_cname(parameter, size < 0 ? -1 : size, name, sizeof name, 0) == 0) name[0] = '\0';
  char mapped[kLoadNameSize];
  DdnameMapResult result{mapped, {0, 0}};
  const int kind = map(name, &result, 0, 0);
  return kind == kMappedDevice || kind == kMappedFile ? 255 : 0;
}

}  // namespace

int32_t cb_arg_size(const CallDescriptor* descriptor, int index) {
  if (!descriptor || index >= descriptor->count) return -1;
  const uint32_t size = descriptor->args[index].size;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

void cb_put_name(const char* text, char* field, int32_t size) {
  if (size < 0) {
    gp_cname_to_cobol(text, -1, field, -1);
    return;
  }
  const int n = gp_cname_to_cobol(text, -1, field, size);
  const int32_t used = n < 0 ? 0 : n;
  if (used < size) std::memset(field + used, ' ', static_cast<size_t>(size - used));
}

int32_t _zKiD78E(char* input_name, char* output_name, char* third_name) {
  const CallerContext caller = xe_caller_context();
  cb_put_name(":CI:", input_name, cb_arg_size(caller.descriptor, 0));
  cb_put_name(":CO:", output_name, cb_arg_size(caller.descriptor, 1));
  cb_put_name("", third_name, cb_arg_size(caller.descriptor, 2));
  return 0;
}

int32_t _zKiD7A0(uint8_t* function, char* parameter) {
  const CallerContext caller = xe_caller_context();
  const int32_t size = cb_arg_size(caller.descriptor, 1);
  char text[kNameBuffer];
  switch (*function) {
    case 0:
      // The version bytes; a 1-byte parameter has room for the single byte 255 only.
      if (size == 1) {
        parameter[0] = static_cast<char>(255);
      } else if (size != 0) {
        parameter[0] = 1;
        parameter[1] = 3;
      }
      return 0;
    case 2: cb_put_name(":CI:", parameter, size); return 0;
    case 3: cb_put_name(":CO:", parameter, size); return 0;
    case 5:
      if (const ProgramRecord* record = current_record(caller)) {
        program_file_name(record, text);
      } else if (gp_cobol_to_cname(parameter, size, text, sizeof text, 0) == 0) {
        text[0] = '\0';
      }
      cb_put_name(text, parameter, size);
      return 0;
    case 7: *function = mapped_function(parameter, size); return 0;
    case 10:
      if (!rt_cobdir_get("rts.err", text, 0)) text[0] = '\0';
      cb_put_name(text, parameter, size);
      return 0;
    case 11: cb_put_name("LPT1", parameter, size); return 0;
    case 12: cb_put_name("LPT2", parameter, size); return 0;
    case 13: cb_put_name(":CE:", parameter, size); return 0;
    default: rt_error_in_routine(kErrBadFunction, kRoutineA0);
  }
}
