// The debugger description record. See dbuinfo.h for its layout.
#include "rts/loader/dbuinfo.h"

#include <cstring>

#include "cobdebug.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtthred.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/opdyndbg.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("dbuinfo");

namespace {

// Aligned to 8 so that the pointer fields, stored at multiples of 8, are naturally aligned for
// whoever reads the record in place.
alignas(8) uint8_t g_record[kDbInfoSize];

// The fields a debugger walks: each as its offset and size, 4 bytes each.
#define DB_FIELD(type, field) {static_cast<uint32_t>(offsetof(type, field)), \
                               static_cast<uint32_t>(sizeof(type::field))}
struct FieldPair {
  uint32_t offset, size;
};
// Order is part of the layout: a pair with offset 0 and a whole structure's size opens each group,
// and the pairs after it are fields of that structure.
const FieldPair kFields[] = {
    {0, static_cast<uint32_t>(sizeof(ThreadContext))},
    DB_FIELD(ThreadContext, owner),
    DB_FIELD(ThreadContext, area),
    {0, static_cast<uint32_t>(sizeof(ThreadCallState))},
    DB_FIELD(ThreadCallState, chain_head),
    DB_FIELD(ThreadCallState, call_descriptor),
    DB_FIELD(ThreadCallState, mode_bits),
    DB_FIELD(ThreadCallState, error_in_progress),
    DB_FIELD(ThreadCallState, last_error),
    {0, static_cast<uint32_t>(sizeof(ProgramHeader))},
    DB_FIELD(ProgramHeader, names),
    DB_FIELD(ProgramHeader, record),
    DB_FIELD(ProgramHeader, monitor),
    DB_FIELD(ProgramHeader, state),
    {0, static_cast<uint32_t>(sizeof(ProgramRecord))},
    DB_FIELD(ProgramRecord, base_name),
    DB_FIELD(ProgramRecord, header),
    DB_FIELD(ProgramRecord, data),
    DB_FIELD(ProgramRecord, code_base),
    {0, static_cast<uint32_t>(sizeof(ProgramFrame))},
    DB_FIELD(ProgramFrame, link),
    DB_FIELD(ProgramFrame, activation),
    DB_FIELD(ProgramFrame, header),
    DB_FIELD(ProgramFrame, work_area),
};
#undef DB_FIELD

constexpr size_t kFieldsAt = 48;
// The table fills the covered part exactly: 24 pairs of 8 bytes are 192, and 48 + 192 = 240. One
// more pair stops the build here.
static_assert(kFieldsAt + sizeof kFields <= kDbInfoCovered);

// The notification forwarder handed to a debugger that is not installed yet: it installs the
// engine first.
int32_t notify_installing(void* context, int32_t code, intptr_t arg1, intptr_t arg2, int32_t zero,
                          int32_t mask, int32_t zero2) {
  // Has to come first: db_notify answers -1 without delivering while no callback is set.
  db_install();
  return db_notify(context, code, arg1, arg2, zero, mask, zero2);
}

// T fixes how many bytes are written, so callers name it where the argument's own type would not
// give the intended field.
template <typename T>
void put(size_t at, T value) {
  std::memcpy(g_record + at, &value, sizeof value);
}

}  // namespace

uint32_t db_info_checksum(const uint8_t* bytes) {
  uint64_t sum = 0;
  for (size_t i = kDbInfoCovered; i-- > 0;) {
    // Folding may take two rounds: sum 0xFFFFFFFF and byte 1 give 0x1FFFFFFFF, which folds to
    // 0x100000000 and then to 1.
    uint64_t t = 2 * sum + bytes[i];
    while (t >> 32) t = (t & 0xFFFFFFFFu) + (t >> 32);
    sum = t;
  }
  return static_cast<uint32_t>(sum);
}

void db_uinfo_init() {
  std::memset(g_record, 0, sizeof g_record);
  put<uint32_t>(0, 2);
  put<uint32_t>(4, 1);
  put<const void*>(8, &db_start_flag);
  put(16, &db_exit_run_unit);
  put(24, &db_prog_data_alloc);
  put(32, &db_prog_data_free);
  put<const void*>(40, &rt_context_key);
  std::memcpy(g_record + kFieldsAt, kFields, sizeof kFields);
  // Computed once everything below offset 240 is in place; the later writes start at 248, so they
  // leave it valid.
  put<uint32_t>(kDbInfoChecksum, db_info_checksum(g_record));
  put<const void*>(kDbInfoFields, &db_callback);
  put(kDbInfoFields + 8, &notify_installing);
  put<const void*>(kDbInfoFields + 16, nullptr);  // no intermediate-code executor to call back
  put(kDbInfoFields + 24, &db_intbreak_loc);
  put<const void*>(kDbInfoFields + 32, &db_present);
}

// Hands out the record itself, not a copy; it reads as zeros until db_uinfo_init has run.
void* db_rtcfg_area() { return g_record; }
