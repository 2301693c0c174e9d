// The run unit's shared-memory segment. See cbmemsh.h.
//
// The segment's lock is the module lock (for the threads of this process) plus the file's
// open-file-description lock (for the processes). A process that dies holding it loses the file
// lock with its descriptor, so the others go on; the segment's content is then whatever the dead
// process left, which the offset checks keep from doing harm. The file goes with the last record:
// the tidy that removes it unlinks the file under the lock, and an open that finds the file
// unlinked once it holds the lock starts again, so no process keeps using a segment the others
// no longer see. A segment whose records all belong to dead processes is formatted afresh.
#include "rts/core/cbmemsh.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rts/core/cbmem.h"
#include "rts/core/osresrce.h"
#include "rts/core/owmfm.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rttune.h"

RT_MODULE_VERSION("cbmemsh");

namespace {

// Header fields and layout.
constexpr uint32_t kRecords = 0;
constexpr uint32_t kNames = 4;
constexpr uint32_t kFreeList = 8;
constexpr uint32_t kUserArea = 28;
constexpr uint32_t kUserAreaSize = 80;
constexpr uint32_t kFirstBlock = 108;
constexpr uint32_t kMinSegment = kShmMinSegment;
// Block header fields.
constexpr uint32_t kBlockHeader = 16;
constexpr uint32_t kState = 0;
constexpr uint32_t kDataSize = 4;
constexpr uint32_t kNextFree = 8;
constexpr uint32_t kPrevFree = 12;
constexpr uint16_t kInUse = 0xBABE;
constexpr uint16_t kFreeBlock = 0xDEAD;
// A free block with at most this many bytes to spare is handed out whole.
constexpr uint32_t kSpareLimit = 26;
// Name node fields.
constexpr uint32_t kNodeValue = 0;
constexpr uint32_t kNodeLeft = 4;
constexpr uint32_t kNodeRight = 8;
constexpr uint32_t kNodeName = 12;
// Process record: next, process id, a word and a byte of zeros.
constexpr uint32_t kRecordNext = 0;
constexpr uint32_t kRecordPid = 4;
constexpr uint32_t kRecordSize = 16;

enum : int {
  kOk = 0,
  kNotFound = 118,
  kNoRoom = 157,
  kBadPointer = 181,
  kDamaged = 200,  // also: the segment cannot be opened
  kNotOpen = 202,
};

// Guarded by lock; the mapping does not change while it is open.
struct ShmState {
  RtMutex lock;
  OwMappedFile file;
  uint32_t size;    // usable bytes: the mapping cut to a multiple of 4 and to 32-bit offsets
  uint32_t record;  // this process's record (data offset), 0 when none
  char path[128];
};
constinit ShmState g{};

// --- Access to the segment's words ---------------------------------------------------------

// One locked operation on the mapped segment. ok is cleared by the first bad offset; every read
// after that answers 0 and every write is dropped, so an operation runs to its end harmlessly and
// reports 200.
class Segment {
 public:
  Segment(unsigned char* base, uint32_t size) : base_(base), size_(size) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  uint32_t size() const { return size_; }
  unsigned char* at(uint32_t offset) const { return base_ + offset; }

  uint32_t word(uint32_t offset) {
    if (!ok_ || offset > size_ - 4) return fail(), 0;
    uint32_t v;
    std::memcpy(&v, base_ + offset, 4);
    return v;
  }
  void set_word(uint32_t offset, uint32_t v) {
    if (!ok_ || offset > size_ - 4) return fail();
    std::memcpy(base_ + offset, &v, 4);
  }
  uint16_t state(uint32_t block) {
    if (!ok_) return 0;
    uint16_t v;
    std::memcpy(&v, base_ + block + kState, 2);
    return v;
  }
  void set_state(uint32_t block, uint16_t v) {
    if (ok_) std::memcpy(base_ + block + kState, &v, 2);
  }

  // True for the offset of a block header whose data lie inside the segment.
  bool block_ok(uint32_t block) {
    if (!ok_ || block < kFirstBlock || block % 4 != 0 || block > size_ - kBlockHeader) return false;
    uint32_t data = word(block + kDataSize);
    return data % 4 == 0 && data <= size_ - kBlockHeader - block;
  }
  // The block header at offset, checked; 0 (and the operation failed) when it is bad.
  uint32_t checked(uint32_t block) {
    if (block_ok(block)) return block;
    fail();
    return 0;
  }
  uint32_t data_size(uint32_t block) { return word(block + kDataSize); }
  uint32_t end_of(uint32_t block) { return block + kBlockHeader + data_size(block); }
  // Upper bound of blocks, so that a walk over a damaged list that loops ends.
  uint32_t max_blocks() const { return (size_ - kFirstBlock) / kBlockHeader + 1; }

 private:
  unsigned char* base_;
  uint32_t size_;
  bool ok_ = true;
};

// --- The free list and the heap of blocks ----------------------------------------------------

void unlink_free(Segment& s, uint32_t block) {
  uint32_t next = s.word(block + kNextFree);
  uint32_t prev = s.word(block + kPrevFree);
  if (next && !s.checked(next)) return;
  if (prev && !s.checked(prev)) return;
  if (prev) {
    s.set_word(prev + kNextFree, next);
  } else {
    s.set_word(kFreeList, next);
  }
  if (next) s.set_word(next + kPrevFree, prev);
  s.set_word(block + kNextFree, 0);
  s.set_word(block + kPrevFree, 0);
}

// Inserts a block into the free list before the first free block of equal or greater size, and
// marks it free.
void insert_free(Segment& s, uint32_t block) {
  uint32_t size = s.data_size(block);
  uint32_t prev = 0;
  uint32_t cur = s.word(kFreeList);
  for (uint32_t steps = 0; cur && s.ok(); ++steps) {
    if (steps > s.max_blocks() || !s.checked(cur)) return s.fail();
    if (s.data_size(cur) >= size) break;
    prev = cur;
    cur = s.word(cur + kNextFree);
  }
  s.set_word(block + kNextFree, cur);
  s.set_word(block + kPrevFree, prev);
  if (prev) {
    s.set_word(prev + kNextFree, block);
  } else {
    s.set_word(kFreeList, block);
  }
  if (cur) s.set_word(cur + kPrevFree, block);
  s.set_state(block, kFreeBlock);
}

// Grows a block by every free block that follows it, each leaving the free list.
void absorb_followers(Segment& s, uint32_t block) {
  for (uint32_t next = s.end_of(block); s.ok() && next < s.size(); next = s.end_of(block)) {
    if (!s.checked(next) || s.state(next) != kFreeBlock) return;
    unlink_free(s, next);
    s.set_word(block + kDataSize, s.data_size(block) + kBlockHeader + s.data_size(next));
  }
}

// One pass over all blocks in address order, merging each free block with the free blocks after it.
void merge_free(Segment& s) {
  for (uint32_t block = kFirstBlock; s.ok() && block < s.size(); block = s.end_of(block)) {
    if (!s.checked(block)) return;
    if (s.state(block) != kFreeBlock) continue;
    uint32_t next = s.end_of(block);
    if (next >= s.size() || !s.block_ok(next) || s.state(next) != kFreeBlock) continue;
    unlink_free(s, block);
    absorb_followers(s, block);
    insert_free(s, block);
  }
}

// The first free block of at least n data bytes (n a multiple of 4), out of the free list; 0 when
// none.
uint32_t take_fitting(Segment& s, uint32_t n) {
  uint32_t cur = s.word(kFreeList);
  for (uint32_t steps = 0; cur && s.ok(); ++steps) {
    if (steps > s.max_blocks() || !s.checked(cur)) return s.fail(), 0;
    if (s.state(cur) != kFreeBlock) return s.fail(), 0;
    if (s.data_size(cur) >= n) {
      unlink_free(s, cur);
      return cur;
    }
    cur = s.word(cur + kNextFree);
  }
  return 0;
}

// Allocates n bytes: the data offset, or 0 (ok() tells a full segment from a damaged one).
uint32_t seg_alloc(Segment& s, uint32_t n) {
  if (n > s.size()) return 0;
  n = (n + 3) & ~3u;
  uint32_t block = take_fitting(s, n);
  if (!block && s.ok()) {
    merge_free(s);
    block = take_fitting(s, n);
  }
  if (!block || !s.ok()) return 0;
  s.set_state(block, kInUse);
  uint32_t spare = s.data_size(block) - n;
  if (spare > kSpareLimit) {
    s.set_word(block + kDataSize, n);
    uint32_t tail = block + kBlockHeader + n;
    std::memset(s.at(tail), 0, kBlockHeader);
    s.set_word(tail + kDataSize, spare - kBlockHeader);
    insert_free(s, tail);
  }
  return block + kBlockHeader;
}

// Frees the block whose data start at data; a block not in use is ignored.
void seg_free(Segment& s, uint32_t data) {
  if (data < kFirstBlock + kBlockHeader) return;
  uint32_t block = data - kBlockHeader;
  if (!s.block_ok(block) || s.state(block) != kInUse) return;
  absorb_followers(s, block);
  insert_free(s, block);
}

void format(unsigned char* base, size_t size, void*) { cb_seg_format(base, static_cast<uint32_t>(size)); }

// --- Process records -------------------------------------------------------------------------

// Takes off the list the record at data offset mine (0: none) and every record of a dead process.
// Answers the number of records left.
uint32_t drop_records(Segment& s, uint32_t mine) {
  uint32_t left = 0;
  uint32_t prev = 0;
  uint32_t cur = s.word(kRecords);
  for (uint32_t steps = 0; cur && s.ok(); ++steps) {
    if (steps > s.max_blocks() || cur < kBlockHeader || !s.checked(cur - kBlockHeader)) {
      return s.fail(), 0;
    }
    uint32_t next = s.word(cur + kRecordNext);
    if (cur == mine || !ow_process_alive(s.word(cur + kRecordPid))) {
      s.set_word(prev ? prev + kRecordNext : kRecords, next);
      seg_free(s, cur);
    } else {
      ++left;
      prev = cur;
    }
    cur = next;
  }
  return left;
}

// --- Opening ---------------------------------------------------------------------------------

// Under the module lock: maps the segment and enters this process's record. False when it cannot.
bool open_locked() {
  if (g.file.base) return true;
  if (getpid() == 0) rt_internal_error(200, 0, rt_module_version, __FILE__, 169);
  cb_shmem_path(rt_run_unit_id(), g.path, sizeof g.path);
  size_t size = static_cast<uint32_t>(std::max(rt_config_block.shared_memory_segment_size,
                                               static_cast<int32_t>(kMinSegment))) & ~3u;
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool created = false;
    if (ow_mfm_open(g.path, size, kMinSegment, format, nullptr, &g.file, &created) != kMfmOk) {
      return false;
    }
    if (!ow_mfm_lock(&g.file)) {
      ow_mfm_close(&g.file);
      return false;
    }
    // The last process of the run unit removed the file after we opened it: start again.
    if (!ow_mfm_linked(g.path, &g.file)) {
      ow_mfm_unlock(&g.file);
      ow_mfm_close(&g.file);
      continue;
    }
    g.size = static_cast<uint32_t>(std::min<size_t>(g.file.size, 0xFFFFFFF0u)) & ~3u;
    bool damaged = false;
    if (!created && cb_seg_drop_records(g.file.base, g.size, 0, &damaged) == 0) {
      cb_seg_format(g.file.base, g.size);
    }
    const uint32_t pid = static_cast<uint32_t>(getpid());
    uint32_t record = damaged ? 0 : cb_seg_record_add(g.file.base, g.size, pid, &damaged);
    ow_mfm_unlock(&g.file);
    if (!record || damaged) {
      ow_mfm_close(&g.file);
      return false;
    }
    g.record = record;
    return true;
  }
  return false;
}

class ShmLock {
 public:
  ShmLock() : held_(cb_shmem_lock()) {}
  ~ShmLock() {
    if (held_) cb_shmem_unlock();
  }
  ShmLock(const ShmLock&) = delete;
  ShmLock& operator=(const ShmLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// The name of a named pointer: a length byte and the characters, as a C string.
struct Name {
  char text[256];
  size_t length;
  explicit Name(const unsigned char* name) {
    length = name[0];
    std::memcpy(text, name + 1, length);
    text[length] = '\0';
    length = std::strlen(text);
  }
};

// The node of name, or 0; *link gets the offset of the word that holds (or would hold) it.
uint32_t find_node(Segment& s, const Name& name, uint32_t* link) {
  *link = kNames;
  uint32_t node = s.word(kNames);
  for (uint32_t steps = 0; node && s.ok(); ++steps) {
    if (steps > s.max_blocks() || node < kBlockHeader) return s.fail(), 0;
    uint32_t block = s.checked(node - kBlockHeader);
    if (!block || s.state(block) != kInUse) return s.fail(), 0;
    uint32_t room = s.data_size(block);
    if (room <= kNodeName) return s.fail(), 0;
    const char* stored = reinterpret_cast<const char*>(s.at(node + kNodeName));
    size_t stored_length = strnlen(stored, room - kNodeName);
    if (stored_length == room - kNodeName) return s.fail(), 0;  // not terminated inside its block
    int order = std::strcmp(name.text, stored);
    if (order == 0) return node;
    *link = node + (order < 0 ? kNodeLeft : kNodeRight);
    node = s.word(*link);
  }
  return 0;
}

int shared_alloc(uint32_t size, void** data) { return CBL_ALLOC_SHMEM(data, size); }
// A process that never opened the segment holds none of its blocks: nothing to free, and no
// reason to open it.
int shared_free(void* data) { return cb_shmem_base(nullptr) ? CBL_FREE_SHMEM(data) : kOk; }

}  // namespace

// --- The segment's contents ------------------------------------------------------------------

void cb_seg_format(unsigned char* base, uint32_t size) {
  std::memset(base, 0, kFirstBlock + kBlockHeader);
  Segment s(base, size);
  s.set_word(kFreeList, kFirstBlock);
  s.set_word(kFirstBlock + kDataSize, size - kFirstBlock - kBlockHeader);
  s.set_state(kFirstBlock, kFreeBlock);
}

uint32_t cb_seg_alloc(unsigned char* base, uint32_t size, uint32_t n, bool* damaged) {
  Segment s(base, size);
  const uint32_t data = seg_alloc(s, n);
  *damaged = !s.ok();
  return s.ok() ? data : 0;
}

void cb_seg_free(unsigned char* base, uint32_t size, uint32_t data, bool* damaged) {
  Segment s(base, size);
  seg_free(s, data);
  *damaged = !s.ok();
}

uint32_t cb_seg_drop_records(unsigned char* base, uint32_t size, uint32_t mine, bool* damaged) {
  Segment s(base, size);
  const uint32_t left = drop_records(s, mine);
  *damaged = !s.ok();
  return left;
}

uint32_t cb_seg_record_add(unsigned char* base, uint32_t size, uint32_t pid, bool* damaged) {
  Segment s(base, size);
  const uint32_t record = seg_alloc(s, kRecordSize);
  if (record) {
    std::memset(s.at(record), 0, kRecordSize);
    s.set_word(record + kRecordNext, s.word(kRecords));
    s.set_word(record + kRecordPid, pid);
    s.set_word(kRecords, record);
  }
  *damaged = !s.ok();
  return s.ok() ? record : 0;
}

int cb_seg_name_put(unsigned char* base, uint32_t size, const unsigned char* name, uint32_t value) {
  const Name key(name);
  Segment s(base, size);
  uint32_t link = 0;
  uint32_t node = find_node(s, key, &link);
  if (!s.ok()) return kDamaged;
  if (!node) {
    node = seg_alloc(s, static_cast<uint32_t>(key.length) + 16);
    if (!s.ok()) return kDamaged;
    if (!node) return kNoRoom;
    s.set_word(node + kNodeLeft, 0);
    s.set_word(node + kNodeRight, 0);
    std::memcpy(s.at(node + kNodeName), key.text, key.length + 1);
    s.set_word(link, node);
  }
  s.set_word(node + kNodeValue, value);
  return s.ok() ? kOk : kDamaged;
}

int cb_seg_name_get(unsigned char* base, uint32_t size, const unsigned char* name, uint32_t* value) {
  const Name key(name);
  Segment s(base, size);
  uint32_t link = 0;
  uint32_t node = find_node(s, key, &link);
  if (!s.ok()) return kDamaged;
  if (!node) return kNotFound;
  *value = s.word(node + kNodeValue);
  if (!s.ok() || *value >= size) return kDamaged;
  return kOk;
}

void cb_shmem_path(uint32_t run_unit_id, char* buffer, size_t size) {
  std::snprintf(buffer, size, "/dev/shm/ZKSHM.%lu.%08X", static_cast<unsigned long>(geteuid()),
                run_unit_id);
}

bool cb_shmem_lock() {
  rt_mutex_enter(&g.lock);
  if (!open_locked() || !ow_mfm_lock(&g.file)) {
    rt_mutex_leave(&g.lock);
    return false;
  }
  return true;
}

void cb_shmem_unlock() {
  ow_mfm_unlock(&g.file);
  rt_mutex_leave(&g.lock);
}

unsigned char* cb_shmem_base(uint32_t* size) {
  rt_mutex_enter(&g.lock);
  unsigned char* base = g.file.base;
  if (size) *size = base ? g.size : 0;
  rt_mutex_leave(&g.lock);
  return base;
}

int CBL_ALLOC_SHMEM(void** pointer, uint32_t size) {
  if (CbMemEventHook hook = cb_mem_event_hook) hook(1, 0, 3, nullptr, size);
  ShmLock lock;
  if (!lock.held()) return kDamaged;
  bool damaged = false;
  uint32_t data = cb_seg_alloc(g.file.base, g.size, size, &damaged);
  if (damaged) return kDamaged;
  if (!data) return kNoRoom;
  *pointer = g.file.base + data;
  if (CbMemEventHook hook = cb_mem_event_hook) hook(2, 0, 3, *pointer, size);
  return kOk;
}

int CBL_FREE_SHMEM(void* address) {
  if (CbMemEventHook hook = cb_mem_event_hook) hook(3, 0, 3, address, 0);
  ShmLock lock;
  if (!lock.held()) return kDamaged;
  // Only an address inside the segment is a block of it; anything else is left alone.
  uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(g.file.base);
  bool damaged = false;
  if (offset < g.size) cb_seg_free(g.file.base, g.size, static_cast<uint32_t>(offset), &damaged);
  if (CbMemEventHook hook = cb_mem_event_hook) hook(4, 0, 3, address, 0);
  return damaged ? kDamaged : kOk;
}

int CBL_PUT_SHMEM_PTR(void* pointer, const unsigned char* name) {
  ShmLock lock;
  if (!lock.held()) return kDamaged;
  uint32_t value = 0;
  if (pointer) {
    // An offset that does not fit the segment is refused rather than cut to 32 bits.
    uintptr_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(g.file.base);
    if (offset >= g.size) return kBadPointer;
    value = static_cast<uint32_t>(offset);
  }
  return cb_seg_name_put(g.file.base, g.size, name, value);
}

int CBL_GET_SHMEM_PTR(void** pointer, const unsigned char* name) {
  ShmLock lock;
  if (!lock.held()) return kNotOpen;
  uint32_t value = 0;
  const int status = cb_seg_name_get(g.file.base, g.size, name, &value);
  if (status == kOk) *pointer = value ? g.file.base + value : nullptr;
  return status;
}

int cb_shmem_area_get(void** area, uint32_t* size) {
  ShmLock lock;
  if (!lock.held()) return kDamaged;
  *area = g.file.base + kUserArea;
  *size = kUserAreaSize;
  return kOk;
}

void cb_memsh_init() {
  // Listing a listed mutex again would corrupt the list of run-time mutexes.
  if (!g.lock.prev_link) rt_mutex_init(&g.lock);
  cb_mem_shared_install(shared_alloc, shared_free);
}

void cb_memsh_tidy(ThreadContext*) {
  if (!g.lock.prev_link) return;  // its init never ran: nothing to tidy, no lock to take
  rt_mutex_enter(&g.lock);
  if (g.file.base && ow_mfm_lock(&g.file)) {
    bool damaged = false;
    if (cb_seg_drop_records(g.file.base, g.size, g.record, &damaged) == 0 || damaged) {
      ow_mfm_unlink(g.path, &g.file);
    }
    ow_mfm_unlock(&g.file);
  }
  ow_mfm_close(&g.file);
  g.record = 0;
  rt_mutex_leave(&g.lock);
  rt_mutex_delete(&g.lock);
  cb_mem_shared_install(nullptr, nullptr);
}
