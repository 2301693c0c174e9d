// The changes of a DL/I call and the run of the exits: before images, inserts and replaces
// recorded as change blocks (change entry, XPCB, database data, concatenated key) with their
// XSDBs, the completion notice, and the run of each change's exits in segment-exit order.
//
// A change block and its XSDBs are class-7 blocks that live until the clean-up after the exits
// ran (or the discard of the call). The table of the call's change blocks starts inline and grows
// when a call records more changes than it holds.
#include <algorithm>
#include <iterator>

#include "ims/dbio/dcx.h"

using namespace dcx;

namespace {

bool is_cascade(const unsigned char* xpcb) {
  return std::memcmp(xpcb + kXpcbFunction, "CASC", 4) == 0;
}

}  // namespace

// The offset in the path area of the key of seg's own level: behind the headers and key slots of
// the levels above it, and behind its own header. False (the request stopped) when the key does
// not lie inside the path area.
bool Dcx::key_position(const DcxDefs& defs, const DcxSegment& seg, uint32_t* at) {
  uint32_t pos = 0;
  for (uint32_t level = 1; level < seg.level; ++level) {
    pos += 2 + get16(defs.seg + kSegKeySlots + 2 * (level - 1));
  }
  pos += 2;
  if (pos + seg.key_length > seg.path_length) {
    fatal("4203", "KEYPATH");
    return false;
  }
  *at = pos;
  return true;
}

// Copies the concatenated key from the path area of io into key (seg.concat_length bytes): for
// each level down to the segment's, the key of the segment its header names. The walk stays
// inside the path area and the key area; a header or key outside stops the request.
bool Dcx::copy_key(const DcxDefs& defs, const DcxSegment& seg, const unsigned char* io,
                   unsigned char* key) {
  const uint16_t count = get16(defs.seg + kSegCount);
  uint32_t pos = 0;
  uint32_t filled = 0;
  for (uint32_t level = 1; level <= seg.level; ++level) {
    if (pos + 2 > seg.path_length) break;
    const uint8_t number = io[pos + 1];
    if (number == 0 || number > count) break;
    const uint16_t length = get16(defs.seg + kSegHead + kSegEntry * (number - 1u) + kEntKeyLength);
    if (pos + 2 + length > seg.path_length || filled + length > seg.concat_length) break;
    std::memcpy(key + filled, io + pos + 2, length);
    filled += length;
    pos += 2 + get16(defs.seg + kSegKeySlots + 2 * (level - 1));
    if (level == seg.level) return true;
  }
  fatal("4203", "KEYPATH");
  return false;
}

// An XSDB of seg from io: in given, or in a new class-7 block. Null when the request stopped.
unsigned char* Dcx::build_xsdb(const DcxSegment& seg, const unsigned char* dbd,
                               const unsigned char* io, unsigned char* given) {
  DcxDefs defs{};
  if (!definitions(dbd, &defs)) return nullptr;
  uint32_t key_at = 0;
  if (seg.key_length > 0 && !key_position(defs, seg, &key_at)) return nullptr;
  unsigned char* x = given;
  if (!x) x = obtain(kVpmGetInClass, kClassCall, kXsdbHead + seg.key_length + seg.data_length);
  if (!x) {
    fatal("4203", "XSDB");
    return nullptr;
  }
  std::memset(x, 0, kXsdbHead);
  std::memcpy(x, "XSDBV1R1", 8);
  std::memcpy(x + kXsdbDbd, dbd, 8);
  std::memcpy(x + kXsdbSegment, seg.entry + kEntName, 8);
  rt_put_be16(x + kXsdbLevel, seg.level);
  rt_put_be16(x + kXsdbKeyLength, seg.key_length);
  rt_put_be16(x + kXsdbValue, get16(seg.entry + kEntXsdbValue));
  rt_put_be16(x + kXsdbDataLength, seg.data_length);
  unsigned char* key = x + kXsdbHead;
  if (seg.key_length > 0) {
    put_mapped(x + kXsdbKey, key);
    std::memcpy(key, io + key_at, seg.key_length);
  }
  unsigned char* data = key + seg.key_length;
  put_mapped(x + kXsdbData, data);
  std::memcpy(data, io + seg.path_length + 8, seg.data_length);
  return x;
}

// The definitions of the notice's DBD and the information of its segment, the data length read
// from io; false when the request stopped.
bool Dcx::notice_segment(const unsigned char* io, DcxDefs* defs, DcxSegment* seg) {
  return definitions(request_ + kNoticeDbd, defs) &&
         segment(*defs, get16(request_ + kNoticeSegment), io, seg);
}

void Dcx::before_image() {
  if (s_.replace_pending) {
    fatal("4203", "1200");
    return;
  }
  s_.replace_pending = 1;
  const unsigned char* io = get_addr(request_ + kNoticeIo);
  DcxDefs defs{};
  DcxSegment seg{};
  if (!notice_segment(io, &defs, &seg)) return;
  s_.before_image = nullptr;
  if (seg.options & kOptData) s_.before_image = build_xsdb(seg, request_ + kNoticeDbd, io, nullptr);
}

// Makes room for one more change: the table doubles into low storage (none left is run-time
// error 105).
void Dcx::grow_changes() {
  const uint32_t capacity = s_.capacity * 2;
  auto** bigger = static_cast<unsigned char**>(ops_.ims.low_alloc(capacity * sizeof(void*)));
  if (!bigger) ops_.ims.error(ops_.ims.context, kImsErrNoMemory);
  std::copy(s_.changes, s_.changes + s_.count, bigger);
  if (s_.changes != s_.inline_changes) ops_.ims.low_free(s_.changes);
  s_.changes = bigger;
  s_.capacity = capacity;
}

void Dcx::record_change(uint16_t kind) {
  const bool after = kind >= 20;
  if (after && !s_.replace_pending) {
    fatal("4203", "1210");
    return;
  }
  if (s_.call_state == 0) s_.count = 0;
  if (s_.call_state == 3) {
    fatal("4203", "5000-A");
    return;
  }
  s_.call_state = 2;
  const unsigned char* io = get_addr(request_ + kNoticeIo);
  DcxDefs defs{};
  DcxSegment seg{};
  if (!notice_segment(io, &defs, &seg)) return;
  unsigned char* block = nullptr;
  if (!build_change(kind, defs, seg, io, &block)) return;
  if (s_.count == s_.capacity) grow_changes();
  s_.changes[s_.count++] = block;
  if (after) s_.replace_pending = 0;
}

// Builds the change block of a notice of kind (also for deletes) into *block.
bool Dcx::build_change(uint16_t kind, const DcxDefs& defs, const DcxSegment& seg,
                       const unsigned char* io, unsigned char** block) {
  const unsigned char* dbd = request_ + kNoticeDbd;
  unsigned char* e = s_.change;
  std::memset(e, 0, kChgEntry);
  std::memcpy(e + kChgDbd, dbd, 8);
  put16(e + kChgSegment, seg.number);
  std::memcpy(e + kChgPath, io, seg.path_length);
  const uint16_t db_length = rt_get_be16(defs.seg + kSegDbData);
  const uint32_t size = kChgEntry + kXpcbSize + 2 + db_length + seg.concat_length;
  unsigned char* b = obtain(kVpmGetInClass, kClassCall, size);
  if (!b) {
    fatal("4203", "CHANGE");
    return false;
  }
  std::memset(b, 0, size);
  unsigned char* xpcb = b + kChgEntry;
  unsigned char* db = xpcb + kXpcbSize;
  unsigned char* key = db + 2 + db_length;
  put16(e + kChgSize, static_cast<uint16_t>(size));
  put_mapped(xpcb + kXpcbDbData, db);
  std::memcpy(db, defs.seg + kSegDbData, 2 + db_length);
  put_addr(e + kChgKey, key);
  put16(e + kChgKeyLength, static_cast<uint16_t>(seg.concat_length));
  std::memcpy(xpcb, "XPCBV1R1", 8);
  std::memcpy(xpcb + kXpcbDbd, dbd, 8);
  std::memcpy(xpcb + kXpcbSegment, seg.entry + kEntName, 8);
  const char* function = kind <= 12 ? "ISRT" : kind <= 25 ? "REPL" : kind == 30 ? "DLET" : "CASC";
  std::memcpy(xpcb + kXpcbFunction, function, 4);
  if (!copy_key(defs, seg, io, key)) return false;
  const uint16_t data_option = kind < 31 ? kOptData : kOptCascadeData;
  const bool data = (seg.options & data_option) != 0;
  if (data) {
    unsigned char* x = build_xsdb(seg, dbd, io, nullptr);
    if (!x) return false;
    put_addr(e + kChgData, x);
  }
  if ((seg.options & kOptData) && kind >= 20 && kind <= 29) {
    put_addr(e + kChgBefore, s_.before_image);
  }
  put_addr(e + kChgXpcb, xpcb);
  std::memcpy(b, e, kChgEntry);
  *block = b;
  return true;
}

void Dcx::completed() {
  if (s_.call_state == 0) {
    fatal("4203", "1420-A");
    return;
  }
  if (s_.call_state != 2) return;
  s_.call_state = 3;
  s_.pcb_number = get16(request_ + kDonePcb);
  std::memcpy(s_.value, request_ + kDoneValue, 4);
  std::memcpy(s_.work1, request_ + kDoneWork1, 4);
  std::memcpy(s_.work2, request_ + kDoneWork2, 4);
  ops_.time_of_day(s_.time);
}

// The INQY ENVIRON area and the PCBs of the call, before the first exit runs.
void Dcx::prepare_run() {
  unsigned char head[4];
  rt_put_be32(head, 0x86860102);
  char trof[] = "TROF", tron[] = "TRON", inqy[] = "INQY";
  call(kDcxSiteAib, {ims_ref(head, 4), ims_ref(trof, 4)});
  if (!s_.inqy) {
    s_.inqy = obtain(kVpmGetInClass, kClassRegion, kInqySize);
    if (s_.inqy) map(s_.inqy, kInqySize);
  }
  unsigned char* a = s_.aib;
  std::memset(a, 0, kAibSize);
  std::memcpy(a, "DFSAIB  ", 8);
  rt_put_be32(a + 8, kAibSize);
  std::memcpy(a + 12, "ENVIRON ", 8);
  std::memcpy(a + 20, "IOPCB   ", 8);
  rt_put_be32(a + 44, kInqySize);
  if (s_.inqy) {
    std::memset(s_.inqy, 0, kInqySize);
    call(kDcxSiteAib, {ims_ref(inqy, 4), ims_ref(a, kAibSize), ims_ref(s_.inqy, kInqySize)});
  }
  call(kDcxSiteAib, {ims_ref(head, 4), ims_ref(tron, 4)});

  std::memcpy(s_.acb, "PCBA", 4);
  std::memset(s_.psb_cell, 0, 4);
  call(kDcxSiteAcb, {ims_ref(s_.acb, kAcbRequest), ims_ref(s_.psb_cell, 4)});
  const unsigned char* psb = get_addr(s_.psb_cell);
  s_.io_pcb = nullptr;
  s_.pcb = nullptr;
  std::memset(s_.pcb_prefix, 0, 8);
  if (!psb) return;
  // Only entries the block counts are read: a PCB number outside them gives no PCB.
  const uint16_t count = get16(psb + kPsbCount);
  const unsigned char* first = psb + kPsbEntries;
  if (count >= 1 && first[kPsbEntryType] == 'I') s_.io_pcb = get_addr(first + kPsbEntryPcb);
  if (s_.pcb_number >= 1 && s_.pcb_number <= count) {
    const unsigned char* entry = first + kPsbEntry * (s_.pcb_number - 1u);
    s_.pcb = get_addr(entry + kPsbEntryPcb);
    std::memcpy(s_.pcb_prefix, entry, 8);
  }
}

void Dcx::run_exits() {
  if (s_.call_state < 3) {
    fatal("4203", "1500-A");
    return;
  }
  s_.state = 'Y';
  char setdcx[] = "SETDCX  ";
  call(kDcxSiteSys, {ims_ref(setdcx, 8), ims_ref(&s_.state, 1)});
  prepare_run();
  s_.exit_skipped = false;
  s_.stop = 0;
  s_.cached_depth = 0;
  std::memset(s_.cached_path, 0, kPathMax);
  s_.positions_saved = false;
  if (s_.delete_flag == 1) {
    log_replay();
  } else {
    for (uint32_t i = 0; i < s_.count && !stopped_; ++i) {
      std::memcpy(s_.change, s_.changes[i], kChgEntry);
      // The path field of the level-3 requests starts as the change's path area.
      std::memcpy(s_.l3_path + 2, s_.change + kChgPath, kPathMax);
      DcxDefs defs{};
      DcxSegment seg{};
      if (!definitions(s_.change + kChgDbd, &defs) ||
          !segment(defs, get16(s_.change + kChgSegment), nullptr, &seg)) {
        return;
      }
      if ((seg.options & kOptPath) && seg.level > 1 && !parents_of_change(seg)) return;
      run_segment(defs, seg, 0);
    }
  }
  if (stopped_) return;
  if (s_.exit_skipped) {
    for (uint32_t e = 0; e < kExitMax; ++e) {
      unsigned char* state = s_.exit_table + kExitEntries + kExitEntry * e + kExitState;
      if (get16(state) == 4) put16(state, 0);
    }
  }
  restore_positions();
  if (stopped_) return;
  clean_up();
  s_.state = 'N';
  call(kDcxSiteSys, {ims_ref(setdcx, 8), ims_ref(&s_.state, 1)});
  s_.call_state = 0;
  rc_ = 0;
}

// Runs, in segment-exit order, every active exit of the changed segment on the change entry in
// s_.change; kind is the notice's for deletes (0 for inserts and replaces).
void Dcx::run_segment(const DcxDefs& defs, const DcxSegment& seg, uint16_t kind) {
  const unsigned char* sx = defs.sx;
  const uint16_t m = get16(sx);
  for (uint32_t i = 0; i < m && !stopped_; ++i) {
    const unsigned char* entry = sx + 2 + kSxEntry * i;
    if (get16(entry) != seg.number) continue;
    const uint16_t e = get16(entry + 4);
    if (e == 0 || e > kExitMax) {
      fatal("4203", "EXITNO");
      return;
    }
    unsigned char* exit = s_.exit_table + kExitEntries + kExitEntry * (e - 1u);
    if (get16(exit + kExitState) > 0 || s_.stop > 0) continue;
    uint16_t options = get16(entry + 2);
    if ((kind == 32 || kind == 33) && !(options & kOptCascade)) {
      options = static_cast<uint16_t>((options & ~kOptCascadePath) | kOptCascade |
                                      kOptCascadeKey | kOptCascadeData);
    }
    run_exit(exit, seg, options);
  }
}

void Dcx::run_exit(unsigned char* exit, const DcxSegment& seg, uint16_t options) {
  unsigned char* anchor = exit + kExitWork;
  if (!get_addr(anchor)) {
    unsigned char* area =
        ims_alloc(ops_.ims, names_, b_, anchor, kExitWorkSize, kExitWorkId, nullptr);
    std::memset(area, 0, kExitWorkSize);
    map(area, kExitWorkSize);
  }
  const unsigned char* e = s_.change;
  unsigned char* xpcb = get_addr(e + kChgXpcb);
  const bool casc = is_cascade(xpcb);
  const uint16_t key_opt = casc ? kOptCascadeKey : kOptKey;
  const uint16_t data_opt = casc ? kOptCascadeData : kOptData;
  const uint16_t path_opt = casc ? kOptCascadePath : kOptPath;
  std::memcpy(xpcb + kXpcbTime, s_.time, 8);
  std::memcpy(xpcb + kXpcbValue, s_.value, 4);
  if (options & key_opt) {
    rt_put_be16(xpcb + kXpcbKeyLength, get16(e + kChgKeyLength));
    put_mapped(xpcb + kXpcbKey, get_addr(e + kChgKey));
  } else {
    rt_put_be16(xpcb + kXpcbKeyLength, 0);
    rt_put_be32(xpcb + kXpcbKey, 0);
  }
  if (options & data_opt) {
    put_mapped(xpcb + kXpcbData, get_addr(e + kChgData));
    put_mapped(xpcb + kXpcbBefore, get_addr(e + kChgBefore));
  } else {
    rt_put_be32(xpcb + kXpcbData, 0);
    rt_put_be32(xpcb + kXpcbBefore, 0);
  }
  const bool path = (options & path_opt) && seg.level > 1;
  put_mapped(xpcb + kXpcbParent, path ? s_.parents[0] : nullptr);
  std::memcpy(xpcb + kXpcbPcbPrefix, s_.pcb_prefix, 8);
  put_mapped(xpcb + kXpcbPcb, s_.pcb);
  put_mapped(xpcb + kXpcbInqy, s_.inqy);
  put_mapped(xpcb + kXpcbIoPcb, s_.io_pcb);
  put_mapped(xpcb + kXpcbWork, get_addr(anchor));
  std::memcpy(xpcb + kXpcbExit, exit, 8);

  call_exit(exit, xpcb);
}
