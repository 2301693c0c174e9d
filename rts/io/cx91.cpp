// CALL x"91". See cx91.h.
//
// Divisions: the parameter forms and the call's own items; the command line, drives, directories
// and files; the shared area; the switches; the loader's services (CHAIN, program search and
// state, the frame's count); commands; file control blocks; the table and the entry.
#include "rts/io/cx91.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "cobcmdln.h"
#include "cobextfh.h"
#include "cobmem.h"
#include "cobos.h"
#include "cobterm.h"
#include "rts/core/owossp.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtdscan.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xecancel.h"
#include "rts/loader/xechain.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cx91");

Cx91Hook cx91_function1_hook;

namespace {

constexpr int kNameMax = 259;
constexpr size_t kShmemSize = 80;
constexpr size_t kSwitchBlock = 26;  // letter switches A-X and the two bytes after them
constexpr size_t kCobolSwitches = 8;
constexpr size_t kSwitchD = 3;       // the letter switch D among the letter switches

// The items of the x"91" call being served on this thread, for a CHAIN that hands them on.
struct X91Call {
  uint8_t* items[3];
  const CallDescriptor* descriptor;  // null for a plain C caller
};
// Initial-exec: each x"91" call reads and sets it, without a call into the dynamic loader.
constinit thread_local X91Call t_call [[gnu::tls_model("initial-exec")]] = {};

std::atomic<int32_t> g_last_exit{0};  // the exit code of function 35's last command
std::atomic<uint8_t*> g_shmem{nullptr};

// A counted name (byte 0 the length) as a C name of at most 259 characters; false when it
// cannot be converted.
bool counted_name(const uint8_t* field, char (&out)[kNameMax + 1]) {
  out[0] = '\0';
  if (field[0] == 0) return false;
  return gp_cobol_to_cname(reinterpret_cast<const char*>(field + 1), field[0], out, kNameMax + 1,
                           0) != 0 &&
         out[0] != '\0';
}

// Item i of a descriptor. The items run on past the one the structure declares, so they are
// reached through the address of the first.
const CallArgDescriptor& descriptor_item(const CallDescriptor* d, uint32_t i) {
  const auto* first = reinterpret_cast<const unsigned char*>(d) + offsetof(CallDescriptor, args);
  return reinterpret_cast<const CallArgDescriptor*>(first)[i];
}

// The size of item i of this call when its descriptor gives one by reference, else 0.
uint32_t own_item_size(uint32_t i) {
  const CallDescriptor* d = t_call.descriptor;
  if (!d || d->count < 3) return 0;
  const CallArgDescriptor& item = descriptor_item(d, i);
  return (item.flags & kArgByValue) ? 0 : item.size;
}

// The size of this call's third item when its descriptor gives one, else fallback.
size_t parameter_size(size_t fallback) {
  uint32_t size = own_item_size(2);
  return size ? size : fallback;
}

// --- The command line, drives, directories and files ---------------------------------------------

int32_t cmdline_write(uint8_t* p) {
  int32_t taken = rt_cmdline_write_mark(reinterpret_cast<const char*>(p + 1), p[0]);
  return taken < p[0] ? 1 : 0;
}

int32_t cmdline_read(uint8_t* p) {
  int32_t stored = zK_rt_cmdline_read(nullptr, 0);
  zK_rt_cmdline_read(reinterpret_cast<char*>(p + 1), p[0]);
  if (stored != p[0]) return 1;
  rt_cmdline_clear();
  return 0;
}

int32_t cmdline_length(uint8_t* p) {
  int32_t n = zK_rt_cmdline_read(nullptr, 0);
  p[0] = static_cast<uint8_t>(n > 255 ? 255 : n);
  return 0;
}

// There are no drives: the drive letter is a space and a drive cannot be made current.
int32_t drive_query(uint8_t* p, int32_t answer) {
  p[0] = 1;
  p[1] = ' ';
  return answer;
}

// The current directory, blank-padded to the area's n bytes; 1 when it does not fit.
int32_t current_directory(uint8_t* p) {
  char cwd[4096];
  size_t n = p[0];
  if (!ow_getcwd(cwd, sizeof cwd) || std::strlen(cwd) > n) return 1;
  std::memset(p + 1, ' ', n);
  std::memcpy(p + 1, cwd, std::strlen(cwd));
  return 0;
}

int32_t errno_byte() { return errno & 0xFF; }

// Function 17 keeps the first name in a 16-byte field, so the second starts at byte 17; function
// 58 puts it right after the first.
int32_t rename_file(uint8_t* p, bool fixed_field) {
  char from[kNameMax + 1];
  char to[kNameMax + 1];
  const uint8_t* second = fixed_field ? p + 17 : p + 1 + p[0];
  char from_native[kNameMax + 1];
  char to_native[kNameMax + 1];
  if (!counted_name(p, from) || !counted_name(second, to)) return ENOENT;
  if (!ow_path_native(from, from_native, sizeof from_native) ||
      !ow_path_native(to, to_native, sizeof to_native)) {
    return errno_byte();
  }
  return std::rename(from_native, to_native) == 0 ? 0 : errno_byte();
}

int32_t delete_file(uint8_t* p) {
  char name[kNameMax + 1];
  char native[kNameMax + 1];
  if (!counted_name(p, name)) return ENOENT;
  if (!ow_path_native(name, native, sizeof native)) return errno_byte();
  // unlink, not remove: a directory is not deleted by this function.
  return unlink(native) == 0 ? 0 : errno_byte();
}

// --- The shared area --------------------------------------------------------------------------

uint8_t* shmem_area() {
  uint8_t* area = g_shmem.load(std::memory_order_acquire);
  if (area) return area;
  void* found = nullptr;
  uint32_t size = 0;
  if (cb_shmem_area_get(&found, &size) != 0 || !found || size < kShmemSize) return nullptr;
  g_shmem.store(static_cast<uint8_t*>(found), std::memory_order_release);
  return static_cast<uint8_t*>(found);
}

int32_t shmem_byte(uint8_t* p, bool write) {
  uint8_t* area = shmem_area();
  if (!area) return 1;
  if (write) {
    area[0] = p[0];
  } else {
    p[0] = area[0];
  }
  return 0;
}

int32_t shmem_text(uint8_t* p, bool write) {
  size_t n = p[0];
  if (n > kShmemSize) return 1;
  uint8_t* area = shmem_area();
  if (!area) return 1;
  if (write) {
    std::memcpy(area, p + 1, n);
  } else {
    std::memcpy(p + 1, area, n);
  }
  return 0;
}

// --- The switches -----------------------------------------------------------------------------

uint8_t* letter_switches() { return rt_config_block.letter_switches; }
uint8_t* cobol_switches() { return rt_config_block.cobol_switch; }

// Copies the COBOL switches into the calling program's copy, at its header's switch offset in
// its data, as many as the header's switch length.
void refresh_program_switches(const CallerContext& caller) {
  ProgramFrame* frame = caller.frame;
  ProgramHeader* h = caller.header();
  if (!frame || !h || !h->switch_length || !frame->work_area) return;
  size_t slot = (h->state & kHdrSwitchSecondBase) ? kWorkLocalBase : kWorkDataBase;
  unsigned char* base;
  std::memcpy(&base, static_cast<const unsigned char*>(frame->work_area) + slot, sizeof base);
  if (!base) return;
  size_t n = std::min<size_t>(h->switch_length, sizeof rt_config_block.cobol_switch);
  std::memcpy(base + h->switch_offset, cobol_switches(), n);
}

// Sets the COBOL switches 0 .. count-1 and switch D, then refreshes the program's copy.
void switches_set(const CallerContext& caller, const uint8_t* cobol, size_t count, uint8_t d) {
  for (size_t i = 0; i < count; ++i) cobol_switches()[i] = cobol[i] ? 1 : 0;
  letter_switches()[kSwitchD] = d ? 1 : 0;
  refresh_program_switches(caller);
}

int32_t switches_write(const CallerContext& caller, uint8_t* p) {
  switches_set(caller, p, kCobolSwitches, p[kCobolSwitches]);
  return 0;
}

int32_t switches_read(uint8_t* p) {
  std::memcpy(p, cobol_switches(), kCobolSwitches);
  p[kCobolSwitches] = letter_switches()[kSwitchD] & 1;
  return 0;
}

int32_t switch_block(uint8_t* p, bool write) {
  if (write) {
    std::memcpy(letter_switches(), p, kSwitchBlock);
  } else {
    std::memcpy(p, letter_switches(), kSwitchBlock);
  }
  return 0;
}

// Function 64: byte 0 the sub-function, byte 1 the length n, the data after. The run-time block
// is 26 bytes and switch D with the COBOL switches 9: a longer n is cut to them, so that the
// bytes after the block are never read or written.
int32_t switches_counted(const CallerContext& caller, uint8_t* p) {
  uint8_t* data = p + 2;
  size_t n = p[1];
  switch (p[0]) {
    case 0:
      std::memcpy(data, letter_switches(), std::min(n, kSwitchBlock));
      break;
    case 1:
      std::memcpy(letter_switches(), data, std::min(n, kSwitchBlock));
      break;
    case 2:
      n = std::min(n, kCobolSwitches + 1);
      if (n > 0) data[0] = letter_switches()[kSwitchD] & 1;
      if (n > 1) std::memcpy(data + 1, cobol_switches(), n - 1);
      break;
    case 3:
      n = std::min(n, kCobolSwitches + 1);
      if (n > 0) switches_set(caller, data + 1, n - 1, data[0]);
      break;
    default:
      break;
  }
  return 0;
}

// --- The loader's services --------------------------------------------------------------------

// The CHAIN of function 1: resolves the named program, records it as the CHAIN's target and
// chains to it, handing on this call's three items by content.
int32_t chain(ThreadContext* ctx, uint8_t options, uint8_t* parameter) {
  char name[kNameMax + 1];
  counted_name(parameter, name);
  if (options & 0x1) rt_error_runtime(200, "\nFunction x'91' subfunction 0x01 not supported");
  LoadStatus status{};
  EntryRecord* entry = xe_call_resolve(ctx, name, &status);
  if (!entry) {
    if (status.rts_error == 173 || status.rts_error == 0) status.rts_error = 179;
    if (!status.name[0]) std::snprintf(status.name, sizeof status.name, "%s", name);
    rt_load_error_raise(&status);
  }
  ld_call_target(ctx, entry, entry->name, kFindpChain);
  if (options & 0x2) xe_call_state(ctx)->chain_resume_flags = kChainNeither;
  // The items' sizes come from this call's descriptor; a caller that gave none hands on the two
  // bytes and the counted name.
  alignas(CallDescriptor) unsigned char raw[offsetof(CallDescriptor, args) +
                                            3 * sizeof(CallArgDescriptor)] = {};
  auto* d = reinterpret_cast<CallDescriptor*>(raw);
  auto* items = reinterpret_cast<CallArgDescriptor*>(raw + offsetof(CallDescriptor, args));
  d->count = 3;
  const uint32_t fallback[3] = {1, 1, 1u + parameter[0]};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t size = own_item_size(i);
    items[i] = CallArgDescriptor{size ? size : fallback[i], 0};
  }
  // Room for the six words the chain reads as registers.
  void* argv[8] = {t_call.items[0], t_call.items[1], t_call.items[2]};
  xe_chain_argv(ctx, d, 3, argv);
}

// Function 15: 0 with the name found written back (counted form, cut to the parameter's size),
// else the search's answer.
int32_t find_program(ThreadContext* ctx, uint8_t* p) {
  char name[kNameMax + 1];
  if (!counted_name(p, name)) return 1;
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &error, kParseFolded);
  if (!record) return 1;
  int answer = ld_findprog(ctx, record, 0);
  if (answer == 0) {
    size_t room = parameter_size(256) - 1;
    size_t n = std::min({std::strlen(record->name), room, size_t{255}});
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, record->name, n);
  }
  rt_fname_free(record);
  return answer;
}

int32_t frame_count(const CallerContext& caller, uint8_t* p) {
  const ProgramFrame* f = caller.frame;
  uint32_t count = 0;
  if (f) count = (f->frame_flags & kFrame16BitCounts) ? f->argc16 : f->argc8;
  p[0] = static_cast<uint8_t>(count > 255 ? 255 : count);
  return 0;
}

// Function 32: the two-byte result field (big-endian) 1 when the program resolves, else 0.
int32_t can_resolve(ThreadContext* ctx, uint8_t* result, uint8_t* p) {
  char name[kNameMax + 1];
  LoadStatus status{};
  bool found = counted_name(p, name) && xe_call_resolve(ctx, name, &status);
  result[0] = 0;
  result[1] = found ? 1 : 0;
  return -1;  // the result field is written
}

// Function 42: the state of a program in the entry table.
int32_t program_state(ThreadContext* ctx, uint8_t* p) {
  char name[kNameMax + 1];
  if (!counted_name(p, name)) return 127;
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &error, kParseFolded);
  if (!record) return 127;
  const uint32_t flags = kFindAcceptPlaceholder | kFindNoSelfResolve;
  EntryRecord* e = ld_table_find(ctx, name, nullptr, flags);
  if (!e && record->base_copy) {
    e = ld_table_find(ctx, record->base_copy, record->extension, flags);
  }
  bool library = record->extension && strcasecmp(record->extension, "lbr") == 0;
  rt_fname_free(record);
  if (!e) return library ? 255 : 127;
  if (e->flags & kEntryAlternative) return (e->flags & kEntryPlaceholder) ? 255 : 128;
  if (e->flags & kEntryPlaceholder) return 127;
  return xe_prog_module_active(ctx, e) ? 1 : 0;
}

// Function 34: the program named runs with the caller as its keyboard provider.
int32_t session_run(ThreadContext* ctx, uint8_t* result, uint8_t* p) {
  return sh_session_run(ctx, p, result + 2) & 0xFF;
}

// --- Commands ---------------------------------------------------------------------------------

// Function 35: the parameter text, a space and the command-line buffer, without trailing spaces.
int32_t run_command(uint8_t* p) {
  std::string command;
  try {
    command.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    int32_t stored = zK_rt_cmdline_read(nullptr, 0);
    if (stored > 0) {
      std::string buffer(static_cast<size_t>(stored), ' ');
      zK_rt_cmdline_read(buffer.data(), stored);
      if (!command.empty()) command += ' ';
      command += buffer;
    }
  } catch (const std::bad_alloc&) {
    return 255;
  }
  size_t end = command.find_last_not_of(' ');
  command.resize(end == std::string::npos ? 0 : end + 1);
  int32_t code = SYSTEM(command.c_str());
  g_last_exit.store(code, std::memory_order_relaxed);
  if (p[0] == 0 && code != -1) return 0;
  return code & 0xFF;
}

int32_t last_exit(uint8_t* p) {
  int32_t code = g_last_exit.load(std::memory_order_relaxed);
  p[0] = static_cast<uint8_t>(code >> 8);
  p[1] = static_cast<uint8_t>(code);
  return 0;
}

int32_t run_nul_command(uint8_t* p) {
  return SYSTEM(reinterpret_cast<const char*>(p)) & 0xFF;
}

// --- File control blocks ----------------------------------------------------------------------

// Sets or clears a bit of status_type_flags; with check only on an open sequential block.
int32_t fcb_status_bit(uint8_t* fcb, uint8_t bit, bool set, bool check) {
  const bool short_layout = fcb[FCD_LAYOUT] == 0;
  if (check && (fcb[FCD_OPEN_MODE] == 128 || fcb[FCD_ORGANISATION] != 0)) return 1;
  uint8_t& flags = fcb[short_layout ? FCD_STATUS_TYPE : FCDL_STATUS_TYPE];
  flags = static_cast<uint8_t>(set ? flags | bit : flags & ~bit);
  return 0;
}

// --- Directory scans --------------------------------------------------------------------------

// Function 69's block: byte 0 the sub-function, bytes 1-2 the scan handle, byte 3 the attribute
// byte, from byte 4 the name field (COBOL form, ended by a space) that an entry record then
// overwrites. The record takes the rest of the block as this call's descriptor gives its size,
// else a whole record (9 bytes and a 260-byte name field).
constexpr size_t kScanHead = 4;
constexpr size_t kScanRecord = 9 + kNameMax + 1;

int32_t dir_scan(uint8_t* p) {
  uint8_t* handle = p + 1;
  uint8_t* entry = p + kScanHead;
  size_t size = parameter_size(kScanHead + kScanRecord);
  size_t entry_size = size > kScanHead ? size - kScanHead : 0;
  // The name is read before the record is written over it.
  char name[kNameMax + 2];
  if (p[0] == 0 || p[0] == 3) {
    std::memcpy(name, entry, std::min(entry_size, sizeof name - 1));
    name[std::min(entry_size, sizeof name - 1)] = '\0';
  }
  switch (p[0]) {
    case 0:
      return ow_dscan_first(handle, name, p[3], entry, entry_size);
    case 1:
      return ow_dscan_next(handle, entry, entry_size);
    case 2:
      return ow_dscan_end(handle);
    case 3:
      return ow_dscan_find_one(name, p[3], entry, entry_size);
    default:
      ow_dscan_end(handle);
      return 2;
  }
}

// --- The table and the entry ------------------------------------------------------------------

enum Case : uint8_t {
  kChain, kCmdWrite, kCmdRead, kCmdLength, kDriveGet, kDriveSet, kDirGet, kDirSet, kShmemPut,
  kShmemGet, kSwitchesSet, kSwitchesGet, kBlockSet, kBlockGet, kFindProgram, kFrameCount,
  kRename, kDelete, kLastExit, kDriveCurrent, kShmemWrite, kShmemRead, kDiskSpace, kNothing,
  kResolvable, kSession, kCommand, kProgramState, kFcbSet2, kFcbClear2, kFcbSet4, kFcbClear4,
  kFcbSet8, kFcbClear8, kCommandNul, kSwitchesCounted, kDirScan, kNotProvided,
};
static_assert(kNotProvided == 37);

constexpr uint8_t N = kNotProvided;
// Functions 1-69 in order.
constexpr uint8_t kFunctionTable[69] = {
    kChain, kCmdWrite, kCmdRead, kCmdLength, kDriveGet,                      // 1-5
    kDriveSet, kDirGet, kDirSet, kShmemPut, kShmemGet,                       // 6-10
    kSwitchesSet, kSwitchesGet, kBlockSet, kBlockGet, kFindProgram,          // 11-15
    kFrameCount, kRename, kDelete, kLastExit, N,                             // 16-20
    kDriveCurrent, kDriveCurrent, N, kShmemWrite, kShmemRead,                // 21-25
    kDiskSpace, N, kNothing, N, N,                                           // 26-30
    N, kResolvable, N, kSession, kCommand,                                   // 31-35
    N, N, N, N, N,                                                           // 36-40
    N, kProgramState, N, N, N,                                               // 41-45
    kFcbSet2, kFcbClear2, kFcbSet4, kFcbClear4, N,                           // 46-50
    N, kFcbSet8, kFcbClear8, N, N,                                           // 51-55
    N, N, kRename, kCommandNul, kNothing,                                    // 56-60
    kNothing, N, N, kSwitchesCounted, N,                                     // 61-65
    N, N, N, kDirScan,                                                       // 66-69
};

int32_t not_provided(int function) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "cli: function %d not implemented\n", function);
  ow_write_std(2, text, static_cast<size_t>(n));
  return 1;
}

int32_t serve(const CallerContext& caller, int function, uint8_t* result, uint8_t* p) {
  uint8_t c = kNotProvided;
  if (function >= 1 && function <= 69) c = kFunctionTable[function - 1];
  ThreadContext* ctx = caller.ctx;
  switch (c) {
    case kChain: {
      Cx91Hook hook = __atomic_load_n(&cx91_function1_hook, __ATOMIC_ACQUIRE);
      if (!hook) return not_provided(function);
      return hook(ctx, result[0], p);
    }
    case kCmdWrite: return cmdline_write(p);
    case kCmdRead: return cmdline_read(p);
    case kCmdLength: return cmdline_length(p);
    case kDriveGet: return drive_query(p, 1);
    case kDriveSet: return 1;
    case kDirGet: return current_directory(p);
    case kDirSet: return ow_chdir_counted(p);
    case kShmemPut: return shmem_byte(p, true);
    case kShmemGet: return shmem_byte(p, false);
    case kSwitchesSet: return switches_write(caller, p);
    case kSwitchesGet: return switches_read(p);
    case kBlockSet: return switch_block(p, true);
    case kBlockGet: return switch_block(p, false);
    case kFindProgram: return find_program(ctx, p);
    case kFrameCount: return frame_count(caller, p);
    case kRename: return rename_file(p, function == 17);
    case kDelete: return delete_file(p);
    case kLastExit: return last_exit(p);
    case kDriveCurrent: return drive_query(p, 0);
    case kShmemWrite: return shmem_text(p, true);
    case kShmemRead: return shmem_text(p, false);
    case kDiskSpace: return ow_disk_free_space(p);
    case kNothing: return 0;
    case kResolvable: return can_resolve(ctx, result, p);
    case kSession: return session_run(ctx, result, p);
    case kCommand: return run_command(p);
    case kCommandNul: return run_nul_command(p);
    case kProgramState: return program_state(ctx, p);
    case kFcbSet2: return fcb_status_bit(p, 2, true, true);
    case kFcbClear2: return fcb_status_bit(p, 2, false, true);
    case kFcbSet4: return fcb_status_bit(p, 4, true, true);
    case kFcbClear4: return fcb_status_bit(p, 4, false, true);
    case kFcbSet8: return fcb_status_bit(p, 8, true, false);
    case kFcbClear8: return fcb_status_bit(p, 8, false, false);
    case kSwitchesCounted: return switches_counted(caller, p);
    case kDirScan: return dir_scan(p);
    default: return not_provided(function);
  }
}

// Restores the thread's record of the call being served (x"91" may be re-entered by a program
// that function 34 or 35 runs).
struct CallScope {
  X91Call saved = t_call;
  ~CallScope() { t_call = saved; }
};

}  // namespace

void cx91_init() { __atomic_store_n(&cx91_function1_hook, &chain, __ATOMIC_RELEASE); }

int32_t _zKiD791(uint8_t* result, uint8_t* function, uint8_t* parameter) {
  CallerContext caller = xe_caller_context();
  CallScope scope;
  t_call = X91Call{{result, function, parameter}, caller.descriptor};
  int32_t answer = serve(caller, *function, result, parameter);
  if (answer >= 0) result[0] = static_cast<uint8_t>(answer);
  return 0;
}
