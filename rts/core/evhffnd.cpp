// The fault finder's history keeper. See evhffnd.h.
#include "rts/core/evhffnd.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cobextfh.h"
#include "rts/core/evcfile.h"
#include "rts/core/rtexport.h"
#include "rts/core/rttune.h"

// Each event arrives at keeper_take, which serialises it into a buffer, lets attribute tie a file
// event to an open-file record, appends the bytes to the history and then drops what exceeds the
// level. The name pointer that attribute answers is written into the stored event, and
// release_reference uses it to give the use back when that event leaves. ev_keeper_init must run
// before the first event, and the lists come into being only with that event.
RT_MODULE_VERSION("evhffnd");

namespace {

constexpr uint32_t kFileListSize = 30;
constexpr uint32_t kFileRecord = 8;
constexpr uint32_t kOpenFileRecord = sizeof(EvOpenFile);
constexpr uint32_t kClassOpen = 5;
constexpr uint32_t kClassClose = 1;

// Guarded by the dispatcher monitor (the keeper runs under its write hold).
struct KeeperState {
  uint32_t level = 0;
  // Set once list creation has been tried, whether or not it succeeded.
  bool sized = false;
  EvList* history = nullptr;
  EvList* files = nullptr;
  EvList* recent = nullptr;
  EvList* open_files = nullptr;
  std::vector<unsigned char> scratch;
};
KeeperState g_keep;

EvOpenFile* open_file_at(EvListNode* node) { return reinterpret_cast<EvOpenFile*>(node->data); }

// Removes the open-file record of node, freeing its name.
void open_file_remove(EvListNode* node) {
  EvList* list = g_keep.open_files;
  std::free(open_file_at(node)->name);
  if (node->prev) node->prev->next = node->next;
  else list->head = node->next;
  if (node->next) node->next->prev = node->prev;
  else list->tail = node->prev;
  --list->count;
  // The node's links are overwritten only here, after its neighbours have been joined through
  // them.
  node->next = list->free_nodes;
  node->prev = nullptr;
  list->free_nodes = node;
}

EvListNode* open_file_find(const char* name, uint32_t handle) {
  for (EvListNode* n = g_keep.open_files->head; n; n = n->next) {
    EvOpenFile* f = open_file_at(n);
    // A non-empty name decides alone; the handle counts only without a name. Handle 0 matches
    // nothing, since closed records carry 0.
    if (name && *name ? std::strcmp(f->name, name) == 0 : (handle && f->handle == handle)) return n;
  }
  return nullptr;
}

EvListNode* open_file_by_ref(const char* ref) {
  for (EvListNode* n = g_keep.open_files->head; n; n = n->next) {
    // Compares addresses, not text, so ref is never read through.
    if (open_file_at(n)->name == ref) return n;
  }
  return nullptr;
}

void release_reference(const char* ref) {
  EvListNode* n = ref ? open_file_by_ref(ref) : nullptr;
  if (!n) return;
  EvOpenFile* f = open_file_at(n);
  if (f->uses) --f->uses;
  // A file still open stays listed at zero uses, so that later events can find it by handle.
  if (f->uses == 0 && !f->open) open_file_remove(n);
}

uint32_t block_handle(const unsigned char* block) {
  // The layout byte selects which of two offsets holds the handle.
  uint32_t h;
  std::memcpy(&h, block + (block[FCD_LAYOUT] ? FCDL_FILE_HANDLE : FCD_FILE_HANDLE), 4);
  return h;
}

// Attributes a file event to its file: by name, else by the handle an open recorded. Answers the
// file's identity (its name copy), or null.
const char* attribute(const EvFileRecord& r) {
  const auto* block = static_cast<const unsigned char*>(r.file_block);
  if (!block) return nullptr;
  char name[260];
  fh_fcd_filename(block, name);
  const uint32_t handle = block_handle(block);
  EvListNode* n = open_file_find(name, handle);
  if (!n) {
    if (!name[0]) return nullptr;
    EvList* list = g_keep.open_files;
    // Room for a new file: the oldest file without uses goes; none such, the file is not tracked.
    if (list->count >= kFileListSize) {
      EvListNode* idle = list->head;
      while (idle && open_file_at(idle)->uses) idle = idle->next;
      if (!idle) return nullptr;
      open_file_remove(idle);
    }
    EvOpenFile f{strdup(name), 0, 0, 0, 0};
    // On success the list's record owns the name copy; on failure it is freed here, which is
    // harmless if strdup gave null.
    if (!f.name || ev_list_append(list, &f, sizeof f) != 0) {
      std::free(f.name);
      return nullptr;
    }
    n = list->tail;
  }
  EvOpenFile* f = open_file_at(n);
  const uint32_t cls = r.header.words[0];
  // Only an open that succeeded, status class '0', records a handle; a failed one still counts as
  // a use below.
  if (r.header.words[1] == kEvAfter && cls == kClassOpen && r.status[0] == '0') {
    f->handle = handle;
    f->open = 1;
  } else if (r.header.words[1] == kEvAfter && cls == kClassClose) {
    f->open = 0;
    // Clearing the handle keeps a later file given the same number from matching this record.
    f->handle = 0;
  }
  ++f->uses;
  return f->name;
}

bool lists_make() {
  const uint32_t size = ev_record_size_max();
  // The extra record is needed because an event is appended before the oldest is dropped: at level
  // 5 the list briefly holds 6.
  g_keep.history = ev_list_make(g_keep.level + 1, size, nullptr);
  g_keep.files = ev_list_make(kFileListSize, kFileRecord, nullptr);
  g_keep.recent = ev_list_make(g_keep.level, static_cast<uint32_t>(rt_config_block.faultfind_recsize),
                               nullptr);
  g_keep.open_files = ev_list_make(kFileListSize, kOpenFileRecord, nullptr);
  g_keep.scratch.resize(size);
  return g_keep.history && g_keep.files && g_keep.recent && g_keep.open_files;
}

int keeper_take(const EvRecordHeader* record, void*) {
  if (!g_keep.sized) {
    // Set before the attempt, so a failure is not retried at each event; the null history then
    // turns later events away.
    g_keep.sized = true;
    if (!lists_make()) {
      ev_keeper_tidy();
      return 0;
    }
  }
  if (!g_keep.history) return 0;
  const EvCollectorOps* ops = record->ops;
  int32_t n = ops->serialise(record, g_keep.scratch.data(), static_cast<uint32_t>(g_keep.scratch.size()));
  std::vector<unsigned char> larger;
  unsigned char* bytes = g_keep.scratch.data();
  // A negative result is retried with growing buffers: from a scratch of 200 bytes, 464, 928 and
  // so on up to 59392. An event that still fails is left out of the history.
  for (uint32_t size = static_cast<uint32_t>(g_keep.scratch.size()) * 2 + 64; n < 0 && size <= 65536;
       size *= 2) {
    larger.resize(size);
    n = ops->serialise(record, larger.data(), size);
    bytes = larger.data();
  }
  if (n < 0) return 0;
  // The size test keeps the copy below within the serialised bytes.
  if (record->key == kEvFileKey && static_cast<size_t>(n) >= sizeof(EvFileRecord)) {
    EvFileRecord r;
    std::memcpy(&r, bytes, sizeof r);
    if (r.header.words[0] != 2 && r.header.words[0] != 7) {
      r.file_ref = attribute(r);
      std::memcpy(bytes, &r, sizeof r);
    }
  }
  if (ev_list_append(g_keep.history, bytes, static_cast<uint32_t>(n)) != 0) return 0;
  while (g_keep.history->count > g_keep.level) {
    EvListNode* oldest = g_keep.history->head;
    EvRecordHeader h;
    std::memcpy(&h, oldest->data, sizeof h);
    if (h.key == kEvFileKey && oldest->size >= sizeof(EvFileRecord)) {
      EvFileRecord r;
      std::memcpy(&r, oldest->data, sizeof r);
      release_reference(r.file_ref);
    }
    ev_list_drop_oldest(g_keep.history);
  }
  return 0;
}

EvConsumer g_consumer{0, kEvConsumerLocked, keeper_take, nullptr, nullptr};

}  // namespace

// Answers the cell's address, not the list, so that a caller may store it before the first event
// makes the list.
EvList** ev_history_cell() { return &g_keep.history; }
EvList** ev_open_files_cell() { return &g_keep.open_files; }

void ev_keeper_init() {
  g_keep.level = static_cast<uint32_t>(rt_config_block.faultfind_level);
  g_keep.sized = false;
  if (g_keep.level != 0) ev_consumer_register(&g_consumer);
}

void ev_keeper_tidy() {
  if (g_keep.open_files) {
    // Names go before the nodes that point to them. Removed records are off this chain, so their
    // names are not freed twice.
    for (EvListNode* n = g_keep.open_files->head; n; n = n->next) std::free(open_file_at(n)->name);
  }
  for (EvList** list : {&g_keep.history, &g_keep.files, &g_keep.recent, &g_keep.open_files}) {
    ev_list_free(*list);
    *list = nullptr;
  }
  g_keep.scratch.clear();
  g_keep.scratch.shrink_to_fit();
}
