// FMTGENB, the module: CALL "FMTGENB" USING heap handle, end offset, record count, OPCTL tables,
// output directory, IDE file name (fmtgenb.h). Fills the logic's operations with the run time's
// entries: the heap read, the console line, environment values, the file and name routines, the
// file handler, the program lock and low storage; CURRENT-DATE, UPPER-CASE and LOWER-CASE are
// called as compiled code calls intrinsic functions (a call record naming a static descriptor).
//
// Owns the program's header, whose cancel routine closes the IDE support file, and the working
// storage (FgbState) taken from low storage at the first entry, so that a CANCEL starts it
// afresh. Exports its records and its entry only (fmtgenb.map).
#include "cobbytefile.h"
#include "cobextfh.h"
#include "cobfile.h"
#include "cobfname.h"
#include "cobgen.h"
#include "cobgenacc.h"
#include "cobheap.h"
#include "cobkit_prog.h"
#include "cobthread.h"
#include "ims/common/imsenv.h"
#include "ims/common/imsmodule.h"
#include "ims/formatgen/fmtgenb.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_READ_VFILE);
ZK_BIND_STUB(_zKgF805);
ZK_IMS_ENV_STUBS();
ZK_BIND_STUB(CBL_FN_CURRENT0DATE);
ZK_BIND_STUB(CBL_FN_UPPER0CASE);
ZK_BIND_STUB(CBL_FN_LOWER0CASE);
ZK_BIND_STUB(CBL_JOIN_FILENAME);
ZK_BIND_STUB(CBL_SPLIT_FILENAME);
ZK_BIND_STUB(CBL_LOCATE_FILE);
ZK_BIND_STUB(CBL_CREATE_FILE);
ZK_BIND_STUB(CBL_WRITE_FILE);
ZK_BIND_STUB(CBL_CLOSE_FILE);
ZK_BIND_STUB(CBL_RENAME_FILE);
ZK_BIND_STUB(CBL_DELETE_FILE);
ZK_BIND_STUB(CBL_CHECK_FILE_EXIST);
ZK_BIND_STUB(EXTFH);
ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);

namespace {

ImsNames g_names{};

void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("FMTGENB\0", sizeof(FgbState), g_names);
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<6>();

FgbState& state() { return *reinterpret_cast<FgbState*>(g_program.data); }

// --- Intrinsic functions ------------------------------------------------------------------------

// Descriptors as the compiler lays them out: item count, typed codes with the descriptor's size
// in bits 16-31; item 0 the result, then the argument; alphanumeric items (type 0x9C).
constexpr uint32_t kAlphanumeric = 0x9C;
struct TwoItems {
  IntrinsicDescriptor head;
  IntrinsicItemEntry argument;
};
static_assert(offsetof(TwoItems, argument) == offsetof(IntrinsicDescriptor, items) + 8);
constexpr IntrinsicDescriptor kCurrentDate{1, 0, 0x00100001, {{21, kAlphanumeric}}};
constexpr TwoItems kUpperCase{{2, 0, 0x00180001, {{kFgbBaseName, kAlphanumeric}}},
                              {kFgbBaseName, kAlphanumeric}};
constexpr TwoItems kLowerCase{{2, 0, 0x00180001, {{1, kAlphanumeric}}}, {1, kAlphanumeric}};
struct ArgumentCall {
  IntrinsicCallRecord record;  // items[0]: the result
  void* argument;
};
static_assert(offsetof(ArgumentCall, argument) == offsetof(IntrinsicCallRecord, items) + 8);

void op_current_date(void* context, char* date) {
  IntrinsicCallRecord call{&kCurrentDate, static_cast<ProgramFrame*>(context), {date}};
  CBL_FN_CURRENT0DATE(&call);
}

void op_upper(void* context, char* base) {
  char result[kFgbBaseName];
  ArgumentCall call{{&kUpperCase.head, static_cast<ProgramFrame*>(context), {result}}, base};
  CBL_FN_UPPER0CASE(&call.record);
  std::memcpy(base, result, kFgbBaseName);
}

void op_lower(void* context, char* character) {
  char result[1];
  ArgumentCall call{{&kLowerCase.head, static_cast<ProgramFrame*>(context), {result}}, character};
  CBL_FN_LOWER0CASE(&call.record);
  character[0] = result[0];
}

// --- Console and environment ------------------------------------------------------------------

void op_line(void*, const char* text, uint32_t length) {
  _zKgF805(const_cast<char*>(text), static_cast<int32_t>(length));
}

void op_env(void*, const char* name, char* value, uint32_t length) {
  ims_env_read(name, value, static_cast<int32_t>(length));
}

FgbOps ops_of(void* frame) {
  return FgbOps{frame,          CBL_READ_VFILE,        op_line,        op_env,
                op_current_date, op_upper,             op_lower,       CBL_JOIN_FILENAME,
                CBL_SPLIT_FILENAME,
                CBL_LOCATE_FILE, CBL_CREATE_FILE,      CBL_WRITE_FILE, CBL_CLOSE_FILE,
                CBL_RENAME_FILE, CBL_DELETE_FILE,      EXTFH,          CBL_THREAD_PROG_LOCK,
                CBL_THREAD_PROG_UNLOCK, ow_low_alloc,  ow_low_free,    ow_addr32_put,
                CBL_CHECK_FILE_EXIST};
}

void cancel(ProgramHeader*) {
  if (!g_program.data) return;
  fgb_cancel(state(), ops_of(nullptr));
}

}  // namespace

ZK_KIT_ENTRY int32_t FMTGENB(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(FgbState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const FgbParams params{static_cast<const unsigned char*>(linkage[0]),
                                             static_cast<const unsigned char*>(linkage[1]),
                                             static_cast<const unsigned char*>(linkage[2]),
                                             static_cast<const unsigned char*>(linkage[3]),
                                             static_cast<const unsigned char*>(linkage[4]),
                                             static_cast<const unsigned char*>(linkage[5])};
                      return fgb_call(state(), ops_of(&frame), params);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(FMTGENB)
ZK_KIT_ENTRY_NAMES_END;
