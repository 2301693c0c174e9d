// The data-capture exit manager's request: the per-call prologue, start-up, the dispatch by kind,
// termination and discard, the storage and address-mapping services, the capture definitions of
// a DBD with their cache file, and the fatal-error procedure.
//
// Every count and length that comes from a notice or from ACBTABLE's answer and indexes a fixed
// table is checked before use; a value outside stops the region through the fatal-error
// procedure with code "4203" and a subcode naming the check.
#include <algorithm>
#include <iterator>

#include "ims/common/imswto.h"
#include "ims/dbio/dcx.h"

ImsNames dcx_names() { return ImsNames{DCX_SITE_NAMES}; }

int32_t dcx_request(DcxState& state, const DcxOps& ops, ImsNames& names, unsigned char* request) {
  return Dcx(state, ops, names).run(request);
}

using namespace dcx;

int32_t Dcx::call(int site, std::initializer_list<ImsArg> args) {
  rc_ = ims_call(ops_.ims, names_, site, args);
  return rc_;
}

void Dcx::put_addr(unsigned char* field, const void* p) {
  if (!ops_.ims.addr32_put(field, p)) ops_.ims.error(ops_.ims.context, kImsErrAddress);
}

unsigned char* Dcx::get_addr(const unsigned char* field) const {
  return static_cast<unsigned char*>(ops_.ims.addr32_get(field));
}

// A storage request to DBX42VPM; answers the block of a get (null if none was given).
unsigned char* Dcx::obtain(uint16_t function, uint16_t cls, uint32_t size) {
  unsigned char* v = s_.vpm;
  put16(v, function);
  put16(v + 2, cls);
  put32(v + 4, 0);
  put32(v + 8, size);
  call(kDcxSiteVpm, {ims_ref(v, kVpmSize)});
  return get_addr(v + 4);
}

void Dcx::release(unsigned char* block) {
  if (!block) return;
  put16(s_.vpm, kVpmFree);
  put_addr(s_.vpm + 4, block);
  call(kDcxSiteVpm, {ims_ref(s_.vpm, kVpmSize)});
}

void Dcx::free_class(uint16_t cls) {
  put16(s_.vpm, kVpmFreeClass);
  put16(s_.vpm + 2, cls);
  call(kDcxSiteVpm, {ims_ref(s_.vpm, kVpmSize)});
}

// One ZKPM request of the system module: function on the area at p (its native address at +2),
// the answer word at +6 cleared first.
void Dcx::zkpm(uint8_t function, const void* p) {
  unsigned char* q = s_.zkpm;
  q[0] = function;
  put_addr(q + 2, p);
  put32(q + 6, 0);
  char word[] = "ZKPM    ";
  call(kDcxSiteSys, {ims_ref(word, 8), ims_ref(q, kZkpmSize)});
}

// The mapped form of p: function 3, skipped (the native address kept) while the result byte the
// last request left is 2, and for null.
uint32_t Dcx::mapped(const void* p) {
  if (!p) return 0;
  unsigned char* q = s_.zkpm;
  unsigned char native[4];
  put_addr(native, p);
  if (q[1] == kZkpmNone) return get32(native);
  zkpm(kZkpmTranslate, p);
  return q[1] == kZkpmNone ? get32(native) : get32(q + 6);
}

void Dcx::put_mapped(unsigned char* field, const void* p) { rt_put_be32(field, mapped(p)); }

void Dcx::map(void* area, uint32_t length) {
  unsigned char* q = s_.zkpm;
  if (q[1] == kZkpmNone) return;
  rt_put_be32(q + 10, length);
  zkpm(kZkpmMap, area);
}

void Dcx::unmap(void* area) {
  if (s_.zkpm[1] != kZkpmMapped) return;
  zkpm(kZkpmUnmap, area);
}

int32_t Dcx::run(unsigned char* request) {
  request_ = request;
  b_ = ims_blocks(ops_.ims, names_);
  rc_ = 0;
  // Only the before-call hook: the module's return code is its last callee's.
  const ImsTrace trace(ops_.ims, b_, kTraceModule);
  rc_ = trace.before(rc_);
  const uint16_t kind = get16(request);
  if (s_.state == 0 || s_.state == 1) {
    bool go_on = false;
    startup(&go_on);
    if (!go_on) return rc_;
  } else if (kind < 90 && (s_.state == 'Y' || s_.stop == 20)) {
    return rc_;
  }
  dispatch(kind);
  return rc_;
}

void Dcx::startup(bool* go_on) {
  if (s_.state == 0) {
    std::memset(s_.exit_table, 0, kExitTableSize);
    rt_put_be16(s_.exit_table, 1);
    s_.asm_mapped = 'N';
    s_.asm_checked = 'N';
    s_.changes = s_.inline_changes;
    s_.capacity = kChangesInline;
  }
  s_.state = 'N';
  s_.log_state = 0;
  s_.call_state = 0;
  char load[] = "LOADDDCX";
  call(kDcxSiteCan, {ims_ref(load, 8)});
  std::fill(std::begin(s_.parents), std::end(s_.parents), nullptr);
  std::fill(std::begin(s_.parent_sizes), std::end(s_.parent_sizes), 0u);
  std::memset(s_.getstate, 0, kGetstateSize);
  rt_put_be16(s_.getstate, kGetstateSize);
  char word[] = "GETSTATE";
  call(kDcxSiteSys, {ims_ref(word, 8), ims_ref(s_.getstate, kGetstateSize)});
  s_.mode = static_cast<char>(s_.getstate[kGetstateMode]);
  if (s_.mode == 'N') {
    s_.stop = 20;
    return;
  }
  if (s_.mode == 'A') {
    map(s_.asm_area, kAsmArea);
    s_.asm_mapped = 'Y';
  }
  *go_on = true;
}

void Dcx::dispatch(uint16_t kind) {
  if ((kind >= 10 && kind <= 12) || kind == 21 || kind == 23 || kind == 25) {
    record_change(kind);
  } else if (kind == 20 || kind == 22 || kind == 24) {
    before_image();
  } else if (kind >= 30 && kind <= 34) {
    delete_notice(kind);
  } else if (kind == kDiscard) {
    discard();
  } else if (kind == kCompleted) {
    completed();
  } else if (kind == kRunExits) {
    run_exits();
  } else if (kind == kRegionEnd) {
    terminate();
  }
}

// Frees the call's blocks: every class-7 block (changes, their XSDBs, the before image) and the
// parent-segment blocks.
void Dcx::clean_up() {
  free_class(kClassCall);
  s_.count = 0;
  s_.before_image = nullptr;
  for (uint32_t i = 0; i < kParentSlots; ++i) {
    unsigned char*& p = s_.parents[i];
    s_.parent_sizes[i] = 0;
    if (!p) continue;
    unmap(p);
    release(p);
    p = nullptr;
  }
}

void Dcx::discard() {
  if (s_.call_state > 1) clean_up();
  if (!log_close()) return;
  // The call's log records go with it: the next call that deletes starts the log afresh.
  s_.delete_flag = 0;
  s_.call_state = 0;
}

void Dcx::terminate() {
  if (s_.log_state > 0 && !log_end()) return;
  s_.delete_flag = 0;
  if (s_.cache_open) {
    ops_.close_vfile(s_.cache_handle);
    s_.cache_open = false;
  }
  if (s_.inqy) unmap(s_.inqy);
  free_class(kClassRegion);
  s_.inqy = nullptr;
  s_.log_area = nullptr;
  std::memset(s_.cache_record, 0, kCacheRecord);
  s_.cache_next = 0;
  s_.cache_offset = 0;
  release(s_.slot_keys);
  release(s_.groups);
  clean_up();
  if (s_.changes != s_.inline_changes) {
    ops_.ims.low_free(s_.changes);
    s_.changes = s_.inline_changes;
    s_.capacity = kChangesInline;
  }
  if (s_.asm_mapped == 'Y') {
    unmap(s_.asm_area);
    s_.asm_mapped = 'N';
  }
  s_.state = 1;
}

void Dcx::fatal(const char* code, const char* subcode) {
  stopped_ = true;
  unsigned char* work = b_.work;
  unsigned char* id = work + imscb::kWorkWindowId;
  const bool lock = b_.region[imscb::kRegionLockSwitch] == 1;
  if (lock) call(kDcxSiteEnq, {ims_ref(id, 6)});
  unsigned char* text =
      std::memcmp(code, "4203", 4) == 0 ? ims_wto_text(work) : work + imscb::kWorkWtoText;
  std::memcpy(id, "ERR001", 6);
  unsigned char* l = s_.lines;
  std::memset(l, ' ', sizeof s_.lines);
  static const char kLine1[] = "UNRECOVERABLE ZKIMS SOFTWARE PROBLEM";
  std::memcpy(l, kLine1, sizeof kLine1 - 1);
  unsigned char* l2 = l + kWindowLine;
  std::memcpy(l2, "ABEND CODE: ", 12);
  std::memcpy(l2 + 12, code, 4);
  size_t n = 0;
  while (n < 8 && subcode[n] && subcode[n] != ' ') ++n;
  std::memcpy(l2 + 17, subcode, n);
  std::memcpy(l + 2 * kWindowLine, text, 64);
  std::memcpy(l + 3 * kWindowLine, text + 64, 64);
  call(kDcxSiteWindow, {ims_ref(id, 6), ims_ref(work + imscb::kWorkWindowAnswer, 6), ims_ref(l, 76),
                        ims_ref(l + kWindowLine, 76), ims_ref(l + 2 * kWindowLine, 76),
                        ims_ref(l + 3 * kWindowLine, 76)});
  if (lock) call(kDcxSiteDeq, {ims_ref(id, 6)});
  call(kDcxSiteStop, {});
}

// Finds the lasting definitions of dbd: in the record in memory, else in the cache file, else
// from ACBTABLE. False when the request stopped.
bool Dcx::definitions(const unsigned char* dbd, DcxDefs* defs) {
  unsigned char* r = s_.cache_record;
  if (std::memcmp(r, dbd, 8) != 0) {
    bool found = false;
    if (s_.cache_open) {
      for (uint32_t at = 1; at < s_.cache_next; at += kCacheRecord) {
        ops_.read_vfile(s_.cache_handle, at, kCacheRecord, r);
        if (std::memcmp(r, dbd, 8) == 0) {
          found = true;
          s_.cache_offset = at;
          break;
        }
      }
    }
    if (!found) {
      std::memset(r, 0, kCacheRecord);
      s_.cache_offset = 0;
    }
  }
  if (std::memcmp(r, dbd, 8) != 0 || !get_addr(r + kCacheBlock)) {
    if (!load(dbd)) return false;
  }
  const unsigned char* block = get_addr(r + kCacheBlock);
  defs->seg = get_addr(block);
  defs->sx = get_addr(block + 4);
  return true;
}

// Loads the definitions of dbd from ACBTABLE into a lasting block and appends its cache record.
bool Dcx::load(const unsigned char* dbd) {
  unsigned char* work = obtain(kVpmGet, 0, kDefWorkSize);
  if (!work) {
    fatal("4203", "DEFWORK");
    return false;
  }
  std::memset(work, 0, kDefWorkSize);
  std::memcpy(s_.acb, "GDCX", 4);
  std::memcpy(s_.acb + kAcbDbd, dbd, 8);
  call(kDcxSiteAcb,
       {ims_ref(s_.acb, kAcbRequest), ims_ref(work, kSegArea),
        ims_ref(work + kSegArea, kSegExitArea), ims_ref(s_.exit_table, kExitTableSize)});
  const uint32_t n = get16(work + kSegCount);
  const uint32_t m = get16(work + kSegArea);
  const char* check = nullptr;
  if (kSegHead + kSegEntry * n > kSegArea) {
    check = "SEGCOUNT";
  } else if (2 + kSxEntry * m > kSegExitArea) {
    check = "SXCOUNT";
  } else if (get16(work + kSegPathLength) > kPathMax) {
    check = "PATHLEN";
  } else if (rt_get_be16(work + kSegDbData) > kSegDbDataMax) {
    check = "DBDATA";
  } else if (get16(s_.exit_table + kExitCount) > kExitMax) {
    check = "EXITCNT";
  }
  if (check) {
    release(work);
    fatal("4203", check);
    return false;
  }
  const uint32_t seg_size = kSegHead + kSegEntry * n;
  const uint32_t sx_size = 2 + kSxEntry * m;
  unsigned char* lasting = obtain(kVpmGetInClass, kClassRegion, 8 + seg_size + sx_size);
  if (!lasting) {
    release(work);
    fatal("4203", "DEFBLOCK");
    return false;
  }
  std::memcpy(lasting + 8, work, seg_size);
  std::memcpy(lasting + 8 + seg_size, work + kSegArea, sx_size);
  put_addr(lasting, lasting + 8);
  put_addr(lasting + 4, lasting + 8 + seg_size);
  release(work);
  unsigned char* r = s_.cache_record;
  std::memset(r, 0, kCacheRecord);
  std::memcpy(r, dbd, 8);
  put_addr(r + kCacheBlock, lasting);
  cache_append();
  return true;
}

void Dcx::cache_append() {
  if (!s_.cache_open) {
    ops_.open_vfile(&s_.cache_handle, s_.cache_status);
    s_.cache_open = true;
    s_.cache_next = 1;
  }
  ops_.write_vfile(s_.cache_handle, s_.cache_next, kCacheRecord, s_.cache_record);
  s_.cache_offset = s_.cache_next;
  s_.cache_next += kCacheRecord;
}

// The segment information of segment number (its low-order byte) of defs; io, when given, is the
// notice's I/O area, from which a variable-length segment's data length is read. Checks the
// number against the count, the level against the key-slot table, and the parent chain (its
// numbers and its length); a fault stops the request.
bool Dcx::segment(const DcxDefs& defs, uint16_t number, const unsigned char* io, DcxSegment* seg) {
  const uint16_t count = get16(defs.seg + kSegCount);
  number &= 0xFF;
  if (number == 0 || number > count) {
    fatal("4203", "SEGNO");
    return false;
  }
  const unsigned char* e = defs.seg + kSegHead + kSegEntry * (number - 1u);
  seg->number = number;
  seg->entry = e;
  seg->level = get16(e + kEntLevel);
  seg->key_length = get16(e + kEntKeyLength);
  seg->path_length = get16(defs.seg + kSegPathLength);
  seg->options = get16(e + kEntOptions);
  if (seg->level == 0 || seg->level > kSegLevels) {
    fatal("4203", "LEVEL");
    return false;
  }
  uint32_t concat = 0;
  uint16_t at = number;
  for (uint32_t steps = 0; at != 0; ++steps) {
    if (at > count || steps >= kSegLevels) {
      fatal("4203", "PARENT");
      return false;
    }
    const unsigned char* p = defs.seg + kSegHead + kSegEntry * (at - 1u);
    concat += get16(p + kEntKeyLength);
    at = get16(p + kEntParent);
  }
  seg->concat_length = concat;
  seg->data_length = get16(e + kEntDataLength);
  if (io && get16(e + kEntVariable) > 0) {
    seg->data_length = rt_get_be16(io + seg->path_length + 8);
  }
  return true;
}
