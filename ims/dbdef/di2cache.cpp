// The cache of ZKIMSDI2: the frame of one call, the dispatch of the function codes, the reset and
// sizing after a successful OPEN, the look-up of a DBD in the table, the load of its records into
// segments, and GU, STN</SLIB and GN served from the segments. Everything the cache cannot answer
// goes to ZKIMSDI3 with the caller's own items.
#include <cstring>

#include "ims/dbdef/di2call.h"

namespace di2 {

namespace {

// The cache sizes and the most segments each allows, largest first.
struct SizeStep {
  uint16_t at_least;
  uint16_t segments;
};
constexpr SizeStep kSizeSteps[] = {{1000, 20}, {900, 18}, {800, 16}, {700, 14}, {600, 12},
                                   {500, 10},  {400, 8},  {300, 6},  {250, 5},  {200, 4},
                                   {150, 3},   {100, 2},  {50, 1}};
constexpr uint16_t kSmallestCache = 50;

bool is_status(const char* s, const char* code) { return std::memcmp(s, code, 2) == 0; }

// The first of a segment's slots whose first `compared` bytes (8 at least) equal key's, else
// kSlots + 1. The last 8 of those bytes are compared first: the records of one DBD all begin with
// its name, so they tell records apart where the first bytes do not.
uint32_t first_slot(const unsigned char* seg, const unsigned char* key, size_t compared) {
  static_assert(kKeyLength >= 8 && kNameLength >= 8);
  const size_t tail = compared - 8;
  uint64_t wanted;
  std::memcpy(&wanted, key + tail, 8);
  for (uint32_t slot = 1; slot <= kSlots; ++slot) {
    const unsigned char* record = seg + (slot - 1) * kRecordSize;
    uint64_t have;
    std::memcpy(&have, record + tail, 8);
    if (have == wanted && std::memcmp(record, key, tail) == 0) return slot;
  }
  return kSlots + 1;
}

}  // namespace

unsigned char* Di2Call::segment(uint16_t n) const {
  if (n == 0 || n > c_->segments || n > kMaxSegments) return nullptr;
  return static_cast<unsigned char*>(ops_.addr32_get(c_->segment_address[n - 1]));
}

// --- Set-up -----------------------------------------------------------------------------------

bool Di2Call::obtain_block(unsigned char* anchor, uint32_t size, uint16_t id) {
  unsigned char* size_cell = blocks_.geti + imscb::kGetiSizeCell;
  std::memcpy(size_cell, &size, 4);
  call(kImsSiteAlloc, {ims_ref(anchor, 4), ims_ref(size_cell, 4), ims_value(id)});
  void* block = ops_.addr32_get(anchor);
  if (!block) return false;
  std::memset(block, 0, size);
  return true;
}

bool Di2Call::set_up() {
  unsigned char* work_anchor = blocks_.work + kWorkWorkAnchor;
  unsigned char* control_anchor = blocks_.geti + kGetiControlAnchor;
  // A block the manager does not give leaves the call without a cache to work on: it answers
  // "86" and stores nothing.
  if (!ops_.addr32_get(work_anchor) && !obtain_block(work_anchor, kWorkSize, kWorkId)) {
    return false;
  }
  if (!ops_.addr32_get(control_anchor)) {
    if (!obtain_block(control_anchor, kControlSize, kControlId)) return false;
    auto* c = static_cast<Di2Control*>(ops_.addr32_get(control_anchor));
    c->position_source = '3';
    c->segment_limit = 0;
    c->slots = kSlots;
    c->table_size = kTableSize;
  }
  w_ = static_cast<Di2Work*>(ops_.addr32_get(work_anchor));
  c_ = static_cast<Di2Control*>(ops_.addr32_get(control_anchor));
  return true;
}

// --- Dispatch ---------------------------------------------------------------------------------

void Di2Call::handle() {
  if (function_is("GN  ")) {
    if (c_->position_source == '2') {
      next();
    } else {
      forward();
    }
  } else if ((function_is("GU  ") || function_is("STN<") || function_is("SLIB")) &&
             ims_present(area_, kNameLength) && c_->segment_limit > 0) {
    look_up();
  } else {
    if (function_[0] == 'O') {
      // The DL/I engine drops what it keeps of the definitions before any open.
      std::memcpy(w_->request, "OPENDGEN", 8);
      call(kSiteCan, {ims_ref(w_->request, 8)});
    }
    forward();
    if (function_is("OPEN") && status_is("00")) reset_and_size();
  }
  if ((function_is("GU  ") || function_is("GN  ")) && status_is("00")) check_record();
}

void Di2Call::forward() {
  call(kSiteDi3, {ims_ref(function_, function_is("SLIB") ? 6 : 4), ims_ref(status_, 2),
                  ims_ref(area_, kRecordSize)});
  c_->position_source = '3';
}

// --- Reset and sizing -------------------------------------------------------------------------

void Di2Call::reset_and_size() {
  c_->current = 0;
  c_->cache_full = 'N';
  c_->segments = 0;
  c_->last_records = 0;
  c_->cursor_record = 0;
  std::memset(c_->table, 0, sizeof c_->table);
  ask_state();
  // A size that does not compare above "0000" (blanks, binary zeros) is the smallest cache.
  unsigned char* digits = blocks_.work + kWorkDigits;
  const unsigned char* asked = data_.state + kStateCacheSize;
  std::memcpy(
      digits,
      std::memcmp(asked, "0000", 4) > 0 ? asked : reinterpret_cast<const unsigned char*>("0050"),
      4);
  // Each character counts by its low four bits, as a display digit does.
  uint16_t size = 0;
  for (int i = 0; i < 4; ++i) size = static_cast<uint16_t>(size * 10 + (digits[i] & 0x0F));
  c_->cache_size = size;
  c_->segment_limit = 0;
  for (const SizeStep& s : kSizeSteps) {
    if (size >= s.at_least) {
      c_->segment_limit = s.segments;
      break;
    }
  }
  if (size < kSmallestCache) {
    c_->cache_size = kSmallestCache;
    c_->segment_limit = 1;
  }
}

// --- Look-up and load -------------------------------------------------------------------------

bool Di2Call::look_up() {
  std::memcpy(w_->lookup, area_, kNameLength);
  uint16_t n = 1;
  for (; n <= kTableSize; ++n) {
    const CacheEntry& e = c_->table[n - 1];
    if (std::memcmp(e.name, w_->lookup, kNameLength) == 0 || !ims_present(e.name, kNameLength)) {
      break;
    }
  }
  rt_put_be32(blocks_.work + kWorkCounter, n);
  c_->current = n;
  if (n > kTableSize) {
    forward();  // the table is full: the DBD is not cached
    return true;
  }
  CacheEntry& e = entry();
  if (!ims_present(e.name, kNameLength)) {
    std::memcpy(e.name, w_->lookup, kNameLength);
    std::memcpy(e.status, "00", 2);
    std::memcpy(c_->loading, w_->lookup, kNameLength);
    if (!load()) return false;
  }
  if (is_status(e.status, "00")) {
    if (!serve()) return false;
    c_->position_source = '2';
  } else if (is_status(e.status, "23")) {
    set_status("23");
    c_->position_source = '2';
    c_->cursor_record = 0;
  } else {
    forward();
  }
  return true;
}

void Di2Call::load_call() {
  call(kSiteDi3, {ims_ref(w_->load_function, 4), ims_ref(w_->load_status, 2),
                  ims_ref(w_->load_area, kRecordSize)});
}

bool Di2Call::load() {
  CacheEntry& e = entry();
  if (c_->cache_full == 'Y') {
    std::memcpy(e.status, "86", 2);
    return true;
  }
  std::memset(w_->load_area, 0, kKeyLength);
  std::memcpy(w_->load_area, c_->loading, kNameLength);
  std::memcpy(w_->load_function, "STN<", 4);
  load_call();
  if (is_status(w_->load_status, "10") || is_status(w_->load_status, "23")) {
    std::memcpy(e.status, "23", 2);
    return true;
  }
  if (!is_status(w_->load_status, "00")) {
    std::memcpy(e.status, "86", 2);
    send_load_failure();
    return true;
  }
  std::memcpy(w_->load_function, "GN  ", 4);
  w_->first_record = 'Y';
  while (is_status(w_->load_status, "00")) {
    load_call();
    if (is_status(w_->load_status, "00") &&
        std::memcmp(w_->load_area, c_->loading, kNameLength) == 0) {
      if (c_->last_records == 0 || c_->last_records == c_->slots) {
        if (!obtain_segment()) return false;
        c_->last_records = 0;
      }
      unsigned char* into = segment(c_->segments);
      if (is_status(e.status, "00") && into) {
        if (w_->first_record == 'Y') e.first_segment = c_->segments;
        ++c_->last_records;
        std::memcpy(into + (c_->last_records - 1) * kRecordSize, w_->load_area, kRecordSize);
      } else {
        std::memcpy(e.status, "86", 2);  // no room: the records stored stay unused
        std::memcpy(w_->load_status, "86", 2);
      }
    } else if (is_status(w_->load_status, "00")) {
      // A record of another DBD: the DBD had none, or its records have ended.
      if (w_->first_record == 'Y') {
        std::memcpy(w_->load_status, "23", 2);
        std::memcpy(e.status, "23", 2);
      } else {
        std::memcpy(w_->load_status, "10", 2);
      }
    }
    w_->first_record = 'N';
  }
  if (is_status(w_->load_status, "10") || is_status(w_->load_status, "23") ||
      is_status(w_->load_status, "86")) {
    return true;
  }
  if (is_status(e.status, "00")) {  // a file error part way
    std::memcpy(e.status, "86", 2);
    send_load_failure();
  }
  return true;
}

bool Di2Call::obtain_segment() {
  ++c_->segments;
  if (c_->segments > c_->segment_limit) {
    std::memcpy(entry().status, "86", 2);
    c_->cache_full = 'Y';
    send_size_warning();
    --c_->segments;
    return true;
  }
  const uint32_t size = kSegmentSize;
  std::memcpy(w_->segment_size, &size, 4);
  const int32_t result = call(kImsSiteAlloc, {ims_ref(c_->segment_anchor, 4),
                                              ims_ref(w_->segment_size, 4), ims_value(kSegmentId)});
  void* block = ops_.addr32_get(c_->segment_anchor);
  if (result != 0 || !block) {
    // The number goes back, so that every segment in use has an address, and the DBD's entry
    // sends later calls to ZKIMSDI3 rather than to its partial records.
    const uint16_t n = c_->segments--;
    std::memcpy(entry().status, "86", 2);
    return report_allocation(n);
  }
  std::memcpy(c_->segment_address[c_->segments - 1], c_->segment_anchor, 4);
  std::memset(block, 0, kSegmentSize);
  return true;
}

// --- Serving from the segments ----------------------------------------------------------------

bool Di2Call::serve() {
  const bool unique = function_is("GU  ");
  const size_t compared = unique ? kKeyLength : kNameLength;
  c_->cursor_segment = entry().first_segment;
  w_->search_ended = 'N';
  w_->found = 'N';
  const unsigned char* seg = nullptr;
  uint32_t slot = 0;
  while (w_->search_ended != 'Y') {
    seg = segment(c_->cursor_segment);
    if (!seg) break;
    slot = first_slot(seg, area_, compared);
    if (slot <= kSlots) {
      w_->found = 'Y';
      w_->search_ended = 'Y';
    }
    std::memcpy(w_->slot, &slot, 4);
    if (w_->found != 'Y' && ++c_->cursor_segment > c_->segments) w_->search_ended = 'Y';
  }
  if (w_->found == 'Y') {
    set_status("00");
    c_->cursor_record = static_cast<uint16_t>(slot);
    if (unique) {
      std::memcpy(area_, seg + (slot - 1) * kRecordSize, kRecordSize);
      c_->cursor_record = static_cast<uint16_t>(slot + 1);
    }
    return true;
  }
  if (unique) {
    set_status("23");
    c_->cursor_record = 0;
    return true;
  }
  return report_locate();  // the table says cached, the segments do not hold it
}

void Di2Call::next() {
  if (c_->cursor_record == 0) {
    set_status("47");
    return;
  }
  if (c_->cursor_record > kSlots) {
    c_->cursor_record = 1;
    ++c_->cursor_segment;
  }
  const unsigned char* seg = segment(c_->cursor_segment);
  if (!seg) {
    set_status("10");
    c_->cursor_record = 0;
    return;
  }
  std::memcpy(area_, seg + (c_->cursor_record - 1) * kRecordSize, kRecordSize);
  set_status("00");
  ++c_->cursor_record;
}

// --- One call ---------------------------------------------------------------------------------

int32_t di2_request(Di2Data& data, const ImsOps& ops, ImsNames& names, unsigned char* function,
                    unsigned char* status, unsigned char* area) {
  if (!data.ready) {
    std::memcpy(data.getstate, "GETSTATE", 8);
    std::memset(data.state, 0, sizeof data.state);
    data.state[1] = 63;  // the area's length, which DBX42SYS writes within
    data.ready = true;
  }
  const ImsBlocks blocks = ims_blocks(ops, names);
  const ImsTrace trace(ops, blocks, kTraceModule);
  Di2Call c(data, ops, names, blocks, function, status, area);
  c.rc_ = trace.before(c.rc_);
  if (!c.set_up()) {
    if (status) std::memcpy(status, "86", 2);
  } else if (function && status && area) {
    // Read once: a switch that changed within the call would leave the lock held, or release
    // one never taken.
    c.locked_ = blocks.region[imscb::kRegionLockSwitch] == 1;
    if (c.locked_) c.call(kImsSiteLock, {});
    c.handle();
    if (c.locked_) c.call(kImsSiteUnlock, {});
  }
  return trace.after(c.rc_);
}

}  // namespace di2
