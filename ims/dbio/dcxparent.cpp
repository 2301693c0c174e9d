// The parent segments an exit with the path option gets: a chain of XSDBs from the level-1
// parent down to the changed segment's immediate parent, one per parent slot, read through the
// level-3 module by the change's path (or, for a deleted segment, first from the parent records
// of the log). The last path read and its depth are cached, so consecutive changes under the
// same parents reuse the XSDBs; each database's level-3 position is saved before its first read
// and restored after all exits of the DL/I call ran.
#include <algorithm>

#include "ims/common/imswto.h"
#include "ims/dbio/dcx.h"

using namespace dcx;

namespace {

// DLI-LEVEL-REQUEST and the level and path area.
constexpr uint32_t kL3Function = 8, kL3X = 16, kL3Pcb = 17, kL3Return = 19;
constexpr uint32_t kL3PathField = 2;
constexpr uint32_t kCachedPathZeroed = 257;

// A saved level-3 position of all zeros: none was saved.
bool no_position(const unsigned char* saved) {
  for (uint32_t i = 0; i < kPathMax; ++i) {
    if (saved[i] != 0) return false;
  }
  return true;
}

}  // namespace

void Dcx::put_cache_position_record() {
  if (s_.cache_open && s_.cache_offset) {
    ops_.write_vfile(s_.cache_handle, s_.cache_offset, kCacheRecord, s_.cache_record);
  }
}

// One call of DBX42L3P with function; false (the request stopped) on a level-3 error.
bool Dcx::level3(const char* function) {
  unsigned char* q = s_.l3_request;
  std::memcpy(q + kL3Function, function, 8);
  q[kL3X] = 'X';
  put16(q + kL3Pcb, s_.pcb_number);
  std::memcpy(q + kL3Return, "0000", 4);
  std::memset(s_.l3_cell, 0, 4);
  call(kDcxSiteL3p, {ims_ref(q, kL3RequestSize), ims_ref(s_.l3_path, kL3PathSize),
                     ims_ref(s_.l3_area, kL3AreaSize), ims_ref(s_.l3_cell, 4),
                     ims_ref(get_addr(s_.work1), 0), ims_ref(get_addr(s_.work2), 0)});
  if (std::memcmp(q + kL3Return, "0000", 4) == 0 || std::memcmp(q + kL3Return, "0010", 4) == 0) {
    return true;
  }
  unsigned char* text = ims_wto_text(b_.work);
  static const char kLine1[] = "L3P ERROR PROCESSING DATA CAPTURE EXIT  ";
  ims_wto_put(text, 0, 0, kLine1, sizeof kLine1 - 1);
  const size_t at = ims_wto_put(text, 1, 0, "REASON CODE: ", 13);
  ims_wto_put(text, 1, at, q + kL3Return, 4);
  rc_ = ims_wto_send(ops_.ims, names_, kDcxSiteWto, b_, 2);
  std::memset(b_.work + imscb::kWorkWindowAnswer, 0, 6);
  fatal("4202", " ");
  return false;
}

// Builds the XSDB of seg from io into parent slot (1-based), reusing its block when large enough.
bool Dcx::parent_xsdb(uint32_t slot, const DcxSegment& seg, const unsigned char* dbd,
                      const unsigned char* io) {
  const uint32_t size = kXsdbHead + seg.key_length + seg.data_length;
  unsigned char*& block = s_.parents[slot - 1];
  if (!block || s_.parent_sizes[slot - 1] < size) {
    if (block) {
      unmap(block);
      release(block);
    }
    block = obtain(kVpmGet, 0, size);
    if (!block) ops_.ims.error(ops_.ims.context, kImsErrNoMemory);
    s_.parent_sizes[slot - 1] = size;
    map(block, size);
  }
  return build_xsdb(seg, dbd, io, block) != nullptr;
}

// Reads the parents of levels 1 to k of the current path of database dbd through the level-3
// module, levels the cache already holds for the same path excepted.
bool Dcx::parents_from_level3(const unsigned char* dbd, uint32_t k) {
  if (std::memcmp(s_.cached_dbd, dbd, 8) != 0) {
    s_.cached_depth = 0;
    std::memcpy(s_.cached_dbd, dbd, 8);
  }
  DcxDefs defs{};
  if (!definitions(dbd, &defs)) return false;
  const uint16_t count = get16(defs.seg + kSegCount);
  const uint16_t p = get16(defs.seg + kSegPathLength);
  uint32_t pos = 0;
  for (uint32_t j = 1; j <= k; ++j) {
    const uint8_t number = s_.current_path[pos + 1];
    if (number == 0 || number > count) {
      fatal("4203", "KEYPATH");
      return false;
    }
    const uint16_t key = get16(defs.seg + kSegHead + kSegEntry * (number - 1u) + kEntKeyLength);
    if (pos + 2 + key > kPathMax) {
      fatal("4203", "KEYPATH");
      return false;
    }
    const bool read = j > s_.cached_depth ||
                      std::memcmp(s_.cached_path + pos, s_.current_path + pos, 2 + key) != 0;
    if (read && !read_parent(defs, j, number, p)) return false;
    pos += 2 + get16(defs.seg + kSegKeySlots + 2 * (j - 1));
    if (pos > kPathMax - 2 && j < k) {
      fatal("4203", "KEYPATH");
      return false;
    }
  }
  if (k >= 1 && s_.parents[k - 1]) rt_put_be32(s_.parents[k - 1] + kXsdbNext, 0);
  return true;
}

// Reads the parent of level j (segment number) of the current path into slot j.
bool Dcx::read_parent(const DcxDefs& defs, uint32_t j, uint8_t number, uint16_t p) {
  s_.positions_saved = true;
  const unsigned char* xpcb = get_addr(s_.change + kChgXpcb);
  const unsigned char* dbd = xpcb ? xpcb + kXpcbDbd : s_.cached_dbd;
  std::memcpy(s_.l3_request, dbd, 8);
  unsigned char* saved = s_.cache_record + kCachePosition;
  if (no_position(saved)) {
    if (!level3("DCXREADN")) return false;
    const unsigned char* answer = get_addr(s_.l3_cell);
    if (answer) std::memcpy(saved, answer, p);
    put_cache_position_record();
  }
  s_.cached_depth = j;
  s_.l3_path[0] = static_cast<unsigned char>('0' + j % 100 / 10);
  s_.l3_path[1] = static_cast<unsigned char>('0' + j % 10);
  std::memcpy(s_.l3_path + kL3PathField, s_.current_path, kPathMax);
  if (!level3("DCXRDIRP")) return false;
  const unsigned char* answer = get_addr(s_.l3_cell);
  if (!answer) {
    fatal("4202", " ");
    return false;
  }
  std::memcpy(s_.cached_path, answer, p);
  if (p < kCachedPathZeroed) std::memset(s_.cached_path + p, 0, kCachedPathZeroed - p);
  DcxSegment seg{};
  if (!segment(defs, number, answer, &seg)) return false;
  if (!parent_xsdb(j, seg, dbd, answer)) return false;
  if (j > 1 && s_.parents[j - 2]) put_mapped(s_.parents[j - 2] + kXsdbNext, s_.parents[j - 1]);
  return true;
}

// The parent chain of a recorded insert or replace: the change's path, its level less one.
bool Dcx::parents_of_change(const DcxSegment& seg) {
  std::memcpy(s_.current_path, s_.change + kChgPath, kPathMax);
  return parents_from_level3(s_.change + kChgDbd, seg.level - 1u);
}

// The parent chain of the deleted segment seg whose record is in the record area: the parent
// records of the log as far as they go, the level-3 module for the levels above them.
bool Dcx::parents_from_log(const DcxSegment& deleted) {
  unsigned char* r = s_.log_area;
  if (std::memcmp(r + kRecDbd, s_.cached_dbd, 8) != 0) s_.cached_depth = 0;
  const uint16_t kept_number = get16(request_ + kNoticeSegment);
  unsigned char in_use_dbd[8];
  std::memcpy(in_use_dbd, r + kRecDbd, 8);
  DcxDefs defs{};
  if (!definitions(in_use_dbd, &defs)) return false;
  DcxSegment in_use = deleted;
  uint32_t j = deleted.level - 1u;
  uint32_t climbed = 0;
  while (j > 0) {
    if (rt_get_be32(r + kRecParent) == 0 || rt_get_be16(r + kRecKind) == 32) {
      std::memset(s_.current_path, 0, kPathMax);
      const uint16_t p = get16(defs.seg + kSegPathLength);
      std::memcpy(s_.current_path, r + kRecIo, std::min<uint32_t>(p, rt_get_be16(r + kRecLength)));
      if (!parents_from_level3(r + kRecDbd, j)) return false;
      break;
    }
    // Every climb step reads a record of lower key: more steps than records is a damaged log.
    if (++climbed > s_.sequence) {
      fatal("4203", "LOGCHAIN");
      return false;
    }
    const uint32_t parent_key = rt_get_be32(r + kRecParent);
    rt_put_be32(r + kRecKey, parent_key);
    if (!log_op(kOpReadKey)) {
      log_error(kOpReadKey, s_.log_fcb);
      return false;
    }
    const uint16_t wanted = get16(in_use.entry + kEntParent);
    if (std::memcmp(r + kRecDbd, in_use_dbd, 8) != 0 || rt_get_be16(r + kRecSegment) != wanted) {
      continue;
    }
    notice_from_record();
    if (!record_segment(&defs, &in_use)) return false;
    if (!parent_xsdb(j, in_use, r + kRecDbd, r + kRecIo)) return false;
    --j;
  }
  put16(request_ + kNoticeSegment, kept_number);
  s_.cached_depth = deleted.level - 1u;
  for (uint32_t a = deleted.level - 1u; a >= 1; --a) {
    if (!s_.parents[a - 1]) continue;
    if (a == deleted.level - 1u) {
      rt_put_be32(s_.parents[a - 1] + kXsdbNext, 0);
    } else {
      put_mapped(s_.parents[a - 1] + kXsdbNext, s_.parents[a]);
    }
  }
  return true;
}

// Restores the level-3 position of every database read during the exit run.
void Dcx::restore_positions() {
  if (!s_.positions_saved) return;
  for (uint32_t at = 1; at < s_.cache_next && s_.cache_open; at += kCacheRecord) {
    unsigned char* r = s_.cache_record;
    ops_.read_vfile(s_.cache_handle, at, kCacheRecord, r);
    s_.cache_offset = at;
    unsigned char* saved = r + kCachePosition;
    if (no_position(saved)) continue;
    std::memcpy(s_.l3_request, r, 8);
    std::memcpy(s_.l3_path + kL3PathField, saved, kPathMax);
    if (!level3("DCXRPOS ")) return;
    std::memset(saved, 0, kPathMax);
    put_cache_position_record();
  }
  s_.positions_saved = false;
}
