// DYNALC99, the dynamic-allocation module: a compiled module on the binding layer whose program
// DYNALC99 takes the seven items of an SVC 99 call and runs the request (dywalk.h), and whose
// second entry DYNALC99-NULL-ENTRY only enters and leaves the program.
//
// The request's core reaches the outside through the operations filled here: CALLs by name through
// the call-name table, the job-step resource manager with its function number by value, low
// storage and its 4-byte address fields, and the date intrinsics, called as compiled code calls
// intrinsic functions (a call record on the stack naming a static argument descriptor, the result
// left in accumulator A of this program's work area and stored from there).
//
// Owns the program's header, its call-name table (one cell per CALL site, so the loader caches
// each target and clears the cell when the target's module goes) and the working data: one
// low-storage block taken at the first entry and handed to the binding layer's first-entry
// initialisation as the program's data, so a CANCEL starts it afresh. The module exports its
// information record, its entry-name table and the two entries, nothing else (see the version
// script). One request runs at a time; there is no lock.
#include <cstddef>
#include <cstring>

#include "cobkit_prog.h"
#include "dynalloc/dyexec.h"

ZK_KIT_LOW_STORAGE_STUBS();
ZK_BIND_STUB(_zKerr);
ZK_BIND_STUB(CBL_FN_INTEGER0OF0DAY);
ZK_BIND_STUB(CBL_FN_DATE0OF0INTEGER);
ZK_BIND_STUB(_zK3633);

namespace {

// --- The call-name table ---------------------------------------------------------------------

constexpr size_t cell_size(const char* name) { return std::char_traits<char>::length(name) + COB_CALLNAME_EXTRA; }

constexpr size_t table_size() {
  size_t n = COB_CALLNAMES_HEAD;
  for (int s = 0; s < kDySiteCount; ++s) n += cell_size(dy_site_program(s));
  return n;
}

struct CallNames {
  unsigned char bytes[table_size()];
  size_t cell[kDySiteCount];
};

// The table as compiled: size word, 4 zero bytes, then per site an empty cache, kind 0 (program),
// the name's length, the name and one blank.
CallNames make_call_names() {
  CallNames t{};
  const uint32_t size = sizeof t.bytes;
  std::memcpy(t.bytes, &size, sizeof size);
  size_t at = COB_CALLNAMES_HEAD;
  for (int s = 0; s < kDySiteCount; ++s) {
    const char* name = dy_site_program(s);
    const size_t n = std::strlen(name);
    t.cell[s] = at;
    t.bytes[at + COB_CALLNAME_KIND] = 0;
    t.bytes[at + COB_CALLNAME_LENGTH] = static_cast<unsigned char>(n);
    std::memcpy(t.bytes + at + COB_CALLNAME_NAME, name, n);
    t.bytes[at + COB_CALLNAME_NAME + n] = ' ';
    at += n + COB_CALLNAME_EXTRA;
  }
  return t;
}

CallNames g_call_names = make_call_names();

ZkKitProgram make_program() {
  ZkKitProgram p = zk_kit_program("DYNALC99\0DYNALC99-NULL-ENTRY\0", nullptr, sizeof(DyWork),
                                  nullptr, 0);
  p.header.call_names = g_call_names.bytes;
  return p;
}
ZkKitProgram g_program = make_program();

constexpr auto kParams = zk_kit_params<7>();
constexpr auto kNoParams = zk_kit_params<0>();

// --- Operations -------------------------------------------------------------------------------

template <uint16_t n>
int32_t call_with(ProgramFrame* frame, const void* target, ZkKitArguments<n>& args) {
  frame->call_descriptor = &args.descriptor.head;
  const int32_t rc =
      xe_call_c_entry(target, args.items, args.words, &args.descriptor.head, frame);
  frame->call_descriptor = nullptr;
  return rc;
}

int32_t call_items(ProgramFrame* frame, const void* target, int32_t count, void* const* items,
                   const uint32_t* sizes) {
  ZkKitArguments<5> args;
  for (int32_t i = 0; i < count; ++i) args.add(ZkKitItem{items[i], sizes[i]});
  return call_with(frame, target, args);
}

// The entry the site's cell names, resolved through the loader.
const void* site_target(int site) {
  unsigned char* cell = g_call_names.bytes + g_call_names.cell[site];
  return _zKfindp(reinterpret_cast<const char*>(cell + COB_CALLNAME_NAME),
                  cell[COB_CALLNAME_LENGTH], cell, 0);
}

int32_t op_call(void* context, int site, int32_t count, void* const* items, const uint32_t* sizes) {
  return call_items(static_cast<ProgramFrame*>(context), site_target(site), count, items, sizes);
}

int32_t op_convert(void* context, void* converter, unsigned char* word) {
  void* items[1] = {word};
  const uint32_t sizes[1] = {4};
  return call_items(static_cast<ProgramFrame*>(context), converter, 1, items, sizes);
}

int32_t op_manager(void* context, uint32_t function, unsigned char* block) {
  ZkKitArguments<2> args;
  args.add(zk_kit_value(function));
  args.add(ZkKitItem{block, dyrm::kRequestLength});
  return call_with(static_cast<ProgramFrame*>(context), site_target(kDySiteManager), args);
}

bool op_addr32_put(void*, unsigned char* field, const void* p) { return ow_addr32_put(field, p); }

// --- The date intrinsics ------------------------------------------------------------------------

// The intrinsic call record of compiled code for one argument (cobgen.h), and the compiler's
// static descriptor of a one-argument numeric function: item count 2, typed codes, result form
// chosen at run time, 24 bytes; the result is the accumulator (24 bytes, type 0x8E).
struct OneArgumentCall {
  IntrinsicCallRecord record;  // items[0]: the result
  void* argument;
};
static_assert(offsetof(OneArgumentCall, argument) == offsetof(IntrinsicCallRecord, items) + 8);
struct OneArgumentDescriptor {
  IntrinsicDescriptor head;  // items[0]: the result
  IntrinsicItemEntry argument;
};
static_assert(offsetof(OneArgumentDescriptor, argument) == offsetof(IntrinsicDescriptor, items) + 8 &&
              sizeof(OneArgumentDescriptor) == 24);
constexpr uint32_t kTypedOneArgument = 0x00180001;
constexpr IntrinsicItemEntry kResultInA{24, 0x8E};
// Type words: scale code 20 (an integer) in bits 24-31, digits in 16-23, the type code below.
constexpr OneArgumentDescriptor kDateArgument{{2, 0, kTypedOneArgument, {kResultInA}},
                                              {7, 0x14070012}};  // 7-digit unsigned display
constexpr OneArgumentDescriptor kDayArgument{{2, 0, kTypedOneArgument, {kResultInA}},
                                             {4, 0x14090004}};  // little-endian signed binary

// Calls a numeric intrinsic function on one argument from this program's frame and answers its
// result, stored from A as a 4-byte binary integer, as a compiled COMPUTE would store it.
int32_t intrinsic(ProgramFrame* frame, uint32_t (*function)(IntrinsicCallRecord*),
                  const OneArgumentDescriptor& descriptor, void* argument) {
  OneArgumentCall call{{&descriptor.head, frame, {work_acc_a(frame)}}, argument};
  function(&call.record);
  unsigned char result[4];
  _zK3633(result, sizeof result, frame);
  int32_t value;
  std::memcpy(&value, result, sizeof value);
  return value;
}

int32_t op_integer_of_day(void* context, int32_t yyyyddd) {
  char date[7];
  uint32_t rest = static_cast<uint32_t>(yyyyddd);
  for (int i = 6; i >= 0; --i, rest /= 10) date[i] = static_cast<char>('0' + rest % 10);
  return intrinsic(static_cast<ProgramFrame*>(context), CBL_FN_INTEGER0OF0DAY, kDateArgument,
                   date);
}

int32_t op_date_of_integer(void* context, int32_t day) {
  return intrinsic(static_cast<ProgramFrame*>(context), CBL_FN_DATE0OF0INTEGER, kDayArgument,
                   &day);
}

[[noreturn]] void op_error(void*, int number) { _zKerr(number, 0, 0); }

bool op_owns(void*, const void* p, size_t size) { return ow_low_owns(p, size); }

// The working data, taken in low storage at the first entry; none is error 105.
void take_data() {
  if (g_program.data) return;
  void* block = ow_low_alloc(sizeof(DyWork));
  if (!block) _zKerr(kDyErrNoMemory, 0, 0);
  g_program.data = static_cast<unsigned char*>(block);
}

DyWork& work() { return *reinterpret_cast<DyWork*>(g_program.data); }

}  // namespace

ZK_KIT_ENTRY int32_t DYNALC99(ZK_KIT_ARGS) {
  take_data();
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const DyOps ops{&frame,           op_call,          op_convert,
                                      op_error,         op_owns,          op_integer_of_day,
                                      op_date_of_integer, op_manager,     op_addr32_put};
                      const DyItems items{static_cast<unsigned char*>(linkage[0]),
                                          static_cast<const unsigned char*>(linkage[1]),
                                          linkage[2],
                                          static_cast<const unsigned char*>(linkage[3]),
                                          static_cast<const uint8_t*>(linkage[4]),
                                          static_cast<const uint8_t*>(linkage[5]),
                                          static_cast<const uint8_t*>(linkage[6])};
                      return dy_request(work(), ops, items);
                    });
}

// Entry and exit only: the program's data is initialised when it has not been, and the entry
// always returns to its caller (no exit test) with RETURN-CODE.
ZK_KIT_ENTRY int32_t DYNALC990NULL0ENTRY(ZK_KIT_ARGS) {
  take_data();
  return zk_kit_run(
      g_program, kNoParams.data(), ZK_KIT_ARGV,
      [](void**, ProgramFrame&) {
        dy_work_start(work());
        return work().return_code;
      },
      false);
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DYNALC99)
ZK_KIT_NAME_AS(DYNALC990NULL0ENTRY, "DYNALC99-NULL-ENTRY")
ZK_KIT_ENTRY_NAMES_END;
