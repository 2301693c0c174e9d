// Per-module entry tables: while a loader registers a module's entries, the table holds copies
// of them that only the registering thread sees through; other threads that find a copy wait on
// the module table until the registration ends, then search again.
//
// A module table is reference counted: the registration holds one reference and each waiting
// thread one more; the last to let go frees it. Its critical section guards the registered word
// and the count; the slots are changed only by the registering thread under the table monitor.
#include <cstring>

#include "rts/core/owsync.h"
#include "rts/core/owthred.h"
#include "rts/core/rterror.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldtable.h"

RT_MODULE_VERSION("ldtablem");

namespace {

enum : uint16_t {
  kTagModuleTable = 417,
  kTagModuleBlock = 418,
};

// A per-module copy: the head of the source entry, then who it belongs to.
struct ModuleEntryCopy {
  EntryRecord copy;
  ModuleEntryTable* table;
  ThreadRecord* registrar;
  EntryRecord* source;
};
static_assert(offsetof(ModuleEntryCopy, copy) == 0);

struct ModuleEntryBlock {
  ModuleEntryBlock* next;
  uint32_t capacity;
  uint32_t count;
  ModuleEntryCopy* copies;
  EntryRecord** sources;
  uint32_t* buckets;
};

}  // namespace

struct ModuleEntryTable {
  ModuleEntryBlock* first;  // the newest block first
  int32_t references;
  OsCond done;              // signalled when the registration ends
  OsCritSec cs;
  uint32_t registered;      // non-zero while copies are in the table
};

namespace {

ModuleEntryBlock* block_create(uint32_t slots) {
  size_t size = sizeof(ModuleEntryBlock) +
                slots * (sizeof(ModuleEntryCopy) + sizeof(EntryRecord*) + sizeof(uint32_t));
  auto* b = static_cast<ModuleEntryBlock*>(mm_alloc(size, nullptr, nullptr, 1, kTagModuleBlock));
  if (!b) return nullptr;
  b->capacity = slots;
  b->copies = reinterpret_cast<ModuleEntryCopy*>(b + 1);
  b->sources = reinterpret_cast<EntryRecord**>(b->copies + slots);
  b->buckets = reinterpret_cast<uint32_t*>(b->sources + slots);
  return b;
}

void table_free(ModuleEntryTable* t) {
  while (ModuleEntryBlock* b = t->first) {
    t->first = b->next;
    mm_free(b, nullptr, 1);
  }
  ow_cond_delete(&t->done);
  ow_cs_delete(&t->cs);
  mm_free(t, nullptr, 1);
}

// Drops one reference: the last frees the table, others wake the waiters.
void release(ModuleEntryTable* t) {
  ow_cs_enter(&t->cs);
  bool last = --t->references == 0;
  if (!last) ow_cond_broadcast(&t->done);
  ow_cs_leave(&t->cs);
  if (last) table_free(t);
}

void no_memory(LoadStatus* status) {
  if (!status) return;
  status->status = kLoadError;
  status->rts_error = 105;
}

}  // namespace

ModuleEntryTable* ld_module_table_create(ThreadContext*, int32_t slots, LoadStatus* status) {
  if (slots < 0) rt_internal_error(200, 0, rt_module_version, __FILE__, 556);
  auto* t = static_cast<ModuleEntryTable*>(
      mm_alloc(sizeof(ModuleEntryTable), nullptr, nullptr, 1, kTagModuleTable));
  if (!t) {
    no_memory(status);
    return nullptr;
  }
  t->first = block_create(static_cast<uint32_t>(slots));
  if (!t->first) {
    mm_free(t, nullptr, 1);
    no_memory(status);
    return nullptr;
  }
  ow_cs_init(&t->cs);
  ow_cond_init(&t->done);
  t->references = 1;
  return t;
}

int ld_module_table_grow(void*, ModuleEntryTable* table, int32_t slots) {
  if (slots < 0) return 0;
  ModuleEntryBlock* b = block_create(static_cast<uint32_t>(slots));
  if (!b) return 0;
  b->next = table->first;
  table->first = b;
  return 1;
}

int ld_module_entry_add(ThreadContext* ctx, ModuleEntryTable* table, EntryRecord* entry,
                        LoadStatus* status) {
  ModuleEntryBlock* b = table->first;
  if (b->count >= b->capacity) rt_internal_error(200, 0, rt_module_version, __FILE__, 692);
  uint32_t i = b->count++;
  ModuleEntryCopy* c = &b->copies[i];
  b->sources[i] = entry;
  b->buckets[i] = ld_name_hash(entry->name, entry->name_length);
  std::memcpy(&c->copy, entry, kEntryHeadSize);
  c->copy.next = nullptr;
  c->copy.flags = (entry->flags | kEntryModuleCopy) & ~kEntryInTable;
  c->table = table;
  c->registrar = ow_thread_record_get();
  c->source = entry;
  ow_cs_enter(&table->cs);
  table->registered = 1;
  ow_cs_leave(&table->cs);
  if (!ld_table_insert(ctx, &c->copy, static_cast<int32_t>(b->buckets[i]), status)) {
    --b->count;
    return 0;
  }
  return 1;
}

int ld_module_entries_remove(ThreadContext* ctx, ModuleEntryTable* table, int keep,
                             LoadStatus* status) {
  int ok = 1;
  LdThreadArea* area = ld_area(ctx);
  ld_table_hold(area, TableHold::Write);
  for (ModuleEntryBlock* b = table->first; b; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) {
      ModuleEntryCopy* c = &b->copies[i];
      EntryRecord* source = b->sources[i];
      if (keep) {
        if (ld_table_replace(&c->copy, source, static_cast<int32_t>(b->buckets[i]))) continue;
        // A copy that is not where it was put: the rest of the registration is undone.
        if (status) {
          status->status = kLoadError;
          status->rts_error = 200;
        }
        ok = 0;
        keep = 0;
      }
      if (c->copy.flags & kEntryInTable) {
        ld_table_remove(ctx, &c->copy, static_cast<int32_t>(b->buckets[i]));
      } else if (source->flags & kEntryInTable) {
        ld_table_remove(ctx, source, static_cast<int32_t>(b->buckets[i]));
      }
    }
  }
  // The first block made stays, empty; the others go.
  while (table->first->next) {
    ModuleEntryBlock* b = table->first;
    table->first = b->next;
    mm_free(b, nullptr, 1);
  }
  table->first->count = 0;
  ow_cs_enter(&table->cs);
  table->registered = 0;
  ow_cs_leave(&table->cs);
  ld_table_unhold(area, TableHold::Write);
  release(table);
  return ok;
}

EntryRecord* ld_module_copy_wait(LdThreadArea* area, EntryRecord* copy) {
  auto* c = reinterpret_cast<ModuleEntryCopy*>(copy);
  if (c->registrar == ow_thread_record_get()) return c->source;
  ModuleEntryTable* t = c->table;
  ow_cs_enter(&t->cs);
  ++t->references;
  ow_cs_leave(&t->cs);
  // Every hold goes, or a thread holding the table twice would keep the registrar from ending.
  TableHolds held = ld_table_release_all(area);
  ow_cs_enter(&t->cs);
  while (t->registered) ow_cond_wait(&t->done, &t->cs);
  ow_cs_leave(&t->cs);
  release(t);
  ld_table_retake_all(area, held);
  return nullptr;
}
