// The support programs. See svsuppgm.h.
#include "rts/loader/svsuppgm.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtplist.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("svsuppgm");

namespace {

constexpr uint16_t kTagTable = 10015;
constexpr int32_t kCancelPriority = 1150;
constexpr uint32_t kEntryKindMask = 0xF;

struct State {
  std::atomic<Monitor*> monitor{nullptr};
  std::atomic<void**> cells[kSvSupportCells] = {};
};
State g;

// Any program loaded here going takes every table with it: the cells are emptied together, as
// their programs may share a module.
void empty_cells() {
  for (auto& cell : g.cells) cell.store(nullptr, std::memory_order_release);
}

// The destructor of a table on a program's owner list and the cancel procedure posted with it.
void table_destroyed(void*) { empty_cells(); }
void program_cancelled(ThreadContext*, void*, int32_t, void*) { empty_cells(); }

// The cancel procedure of a table that no program record owns: its data is the table's address.
void plain_table_cancelled(ThreadContext*, void*, int32_t, void* data) {
  void* table;
  std::memcpy(&table, data, sizeof table);
  empty_cells();
  mm_free(table, nullptr, 0);
}

// The loading monitor, made by the first load (two first loads at once keep one of theirs).
Monitor* loading_monitor() {
  Monitor* m = g.monitor.load(std::memory_order_acquire);
  if (m) return m;
  Monitor* made = nullptr;
  rt_monitor_create(&made, kMonNoError);
  if (!made) zKt_execerr(105);
  if (g.monitor.compare_exchange_strong(m, made, std::memory_order_acq_rel)) return made;
  rt_monitor_destroy(&made, kMonNoError);
  return m;
}

// Holds the loading monitor for writing; an error raised inside unwinds through release.
class LoadHold {
 public:
  LoadHold() : m_(loading_monitor()) { op_monitor_write(m_); }
  ~LoadHold() { release(); }
  void release() {
    if (m_) op_monitor_unwrite(m_);
    m_ = nullptr;
  }
  [[noreturn]] void fail(int n, const char* name) {
    release();
    zKt_ld_error_name(n, name);
  }
  LoadHold(const LoadHold&) = delete;
  LoadHold& operator=(const LoadHold&) = delete;

 private:
  Monitor* m_;
};

// A table of count + 1 zeroed words for the program of entry, freed when the program is
// cancelled: on its record's owner list when the program has a record, else a plain block freed
// by a procedure posted on its entry.
void** make_table(LoadHold& hold, EntryRecord* entry, size_t count) {
  size_t size = (count + 1) * sizeof(void*);
  ProgramRecord* r = entry->ops && entry->ops->program_record
                         ? entry->ops->program_record(rt_thread_context(), entry)
                         : nullptr;
  ProgramHeader* h = r ? r->header : nullptr;
  if (!h) {
    auto* table = static_cast<void**>(mm_alloc(size, nullptr, nullptr, 1, kTagTable));
    if (!table) hold.fail(105, entry->name);
    ld_entry_cancel_proc_add(entry, kCancelPriority, plain_table_cancelled, &table, sizeof table);
    return table;
  }
  auto* table = static_cast<void**>(mm_alloc(size, &r->owned, table_destroyed, 1, kTagTable));
  if (!table) hold.fail(105, h->names);
  if (!rt_savarea_proc_add(h, kCancelPriority, program_cancelled, nullptr, 0)) {
    hold.fail(105, h->names);
  }
  return table;
}

void* const* support_load(SvSupportCell cell, const char* program, const char* const* entries) {
  if (void** table = g.cells[cell].load(std::memory_order_acquire)) return table;
  LoadHold hold;
  if (void** table = g.cells[cell].load(std::memory_order_acquire)) return table;
  EntryRecord* loaded = zK_call2(program);
  if (!loaded) hold.fail(173, program);
  size_t count = 0;
  while (entries && entries[count]) ++count;
  void** table = make_table(hold, loaded, count);
  // A thunk's program resolves its own entries when it runs.
  if ((loaded->flags & kEntryKindMask) != kEntryThunk) {
    for (size_t i = 0; i < count; ++i) {
      EntryRecord* e = zK_call2(entries[i]);
      if (!e) hold.fail(173, entries[i]);
      table[i] = (e->flags & kEntryCallback) ? nullptr : e->address;
    }
  }
  g.cells[cell].store(table, std::memory_order_release);
  return table;
}

}  // namespace

void* const* sv_support_cell(SvSupportCell cell) {
  return g.cells[cell].load(std::memory_order_acquire);
}

void* const* zK_xe_cgi_load(const char* program, const char* const* entries) {
  return support_load(kSvSupportCgi, program, entries);
}
void* const* zK_xe_sql_load(const char* program, const char* const* entries) {
  return support_load(kSvSupportSql, program, entries);
}
void* const* zK_xe_chk_load(const char* program, const char* const* entries) {
  return support_load(kSvSupportChk, program, entries);
}
void* const* zK_xe_odbc_load(const char* program, const char* const* entries) {
  return support_load(kSvSupportOdbc, program, entries);
}
void* const* zK_xe_prt_load(const char* program, const char* const* entries) {
  return support_load(kSvSupportPrt, program, entries);
}
void* const* zK_xe_com_load(const char* program, const char* const* entries) {
  return support_load(kSvSupportCom, program, entries);
}
