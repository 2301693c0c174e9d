/*
 * Builds the call-name table through which a module reaches the control-block manager, then uses
 * it to fetch the calling thread's blocks, obtain per-caller blocks and run trace hooks.
 * ims_blocks comes first: ims_alloc needs its GETI block for the size cell, and ImsTrace needs its
 * region block for hook addresses and its work block for hook arguments. Failures go to ops.error,
 * and the code after such a call uses the pointer untested, so it relies on ops.error not
 * returning.
 */
#include "ims/common/imscommon.h"

#include <cstdlib>
#include <cstring>

ImsNames::ImsNames(std::initializer_list<const char*> names) {
  static const char* const kManager[] = {"ZKIMSCB_GETI", "ZKIMSCB_ALLOC", "ZKIMSCB_THREAD_LOCK",
                                         "ZKIMSCB_THREAD_UNLOCK"};
  static_assert(sizeof kManager / sizeof *kManager == kImsModuleSites);
  size_t used = 8;  // size word and 4 zero bytes
  // Every cell starts on an 8-byte boundary, so that the run time reads a resolved cell without
  // the program's monitor: where a cell would not, a filler cell of blanks that no CALL names
  // (11 to 18 bytes) goes first.
  auto put = [&](const char* name, size_t n) {
    // The length must fit the single byte written below, and a cell takes 11 bytes besides its
    // name.
    if (n > 255 || used + 11 + n > kMaxBytes) std::abort();
    bytes_[used + 9] = static_cast<unsigned char>(n);  // after the cache and the kind byte
    std::memcpy(bytes_ + used + 10, name, n);
    bytes_[used + 10 + n] = ' ';
    used += 11 + n;
  };
  auto add = [&](const char* name) {
    if (count_ == kMaxNames) std::abort();
    if (used % 8 != 0) {
      static const char kBlanks[] = "       ";
      // For example, the first cell starts at 8 and its 12-character name ends it at 31; 31 % 8 is
      // 7, so 6 blanks make a 17-byte filler and the next cell starts at 48.
      put(kBlanks, (8 - used % 8 + 5) % 8);  // 11 + that brings used to a multiple of 8
    }
    // Fillers go through put alone and get no entry here, so site numbers count only real names.
    cells_[count_++] = static_cast<uint16_t>(used);
    put(name, std::strlen(name));
  };
  // The order must match ImsManagerSite; the assertion above checks only the count.
  for (const char* name : kManager) add(name);
  for (const char* name : names) add(name);
  const uint32_t size = static_cast<uint32_t>(used);
  std::memcpy(bytes_, &size, sizeof size);
}

ImsBlocks ims_blocks(const ImsOps& ops, ImsNames& names) {
  unsigned char cell[4] = {};
  ims_call(ops, names, kImsSiteGeti, {ims_ref(cell, 4)});
  ImsBlocks b{};
  b.geti = static_cast<unsigned char*>(ops.addr32_get(cell));
  if (!b.geti) ops.error(ops.context, kImsErrNoMemory);
  b.region = static_cast<unsigned char*>(ops.addr32_get(b.geti + imscb::kGetiRegion));
  b.work = static_cast<unsigned char*>(ops.addr32_get(b.geti + imscb::kGetiWork));
  if (!b.region || !b.work) ops.error(ops.context, kImsErrNoMemory);
  b.trace_flags = static_cast<unsigned char*>(ops.addr32_get(b.region + imscb::kRegionTraceFlags));
  return b;
}

unsigned char* ims_alloc(const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks,
                         unsigned char* anchor, uint32_t size, uint16_t id, bool* created) {
  unsigned char* size_cell = blocks.geti + imscb::kGetiSizeCell;
  // Cleared even when the anchor is already set, so no size from an earlier request stays in the
  // cell.
  std::memset(size_cell, 0, 4);
  bool made = false;
  auto* block = static_cast<unsigned char*>(ops.addr32_get(anchor));
  if (!block) {
    std::memcpy(size_cell, &size, 4);
    ims_call(ops, names, kImsSiteAlloc, {ims_ref(anchor, 4), ims_ref(size_cell, 4), ims_value(id)});
    // The size cell carries the request in and the answer out, so it is read back after the call.
    uint32_t left;
    std::memcpy(&left, size_cell, 4);
    made = left != 0;
    block = static_cast<unsigned char*>(ops.addr32_get(anchor));
  }
  if (!block) ops.error(ops.context, kImsErrNoMemory);
  // A block that is not new keeps its contents.
  if (made) std::memset(block, 0, size);
  if (created) *created = made;
  return block;
}

bool ImsTrace::flag(uint32_t bit) const {
  if (!blocks_.trace_flags) return false;
  uint32_t word;
  std::memcpy(&word, blocks_.trace_flags + imscb::kTraceFlagWord, 4);
  return (word & bit) != 0;
}

const void* ImsTrace::hook(uint32_t offset) const {
  const void* p = ops_.addr32_get(blocks_.region + offset);
  if (!p) ops_.error(ops_.context, kImsErrNullProcedure);
  return p;
}

int32_t ImsTrace::before(int32_t rc) const {
  if (!on()) return rc;
  // The hook is not given rc; its own result replaces it.
  unsigned char event[3] = {0xC6, module_, 0x00};
  const ImsArg args[] = {ims_ref(event, 3)};
  return ops_.call_address(ops_.context, hook(imscb::kRegionBeforeHook), args, 1);
}

int32_t ImsTrace::after(int32_t rc) const {
  if (!on()) return rc;
  unsigned char* result = blocks_.work + imscb::kWorkResult;
  // A return code of 8 is stored as bytes 00 00 00 08, whatever the machine's byte order.
  rt_put_be32(result, static_cast<uint32_t>(rc));
  std::memset(result + 4, 0, 4);
  rt_put_be32(blocks_.work + imscb::kWorkResultCopy, static_cast<uint32_t>(rc));
  unsigned char event[3] = {0xC6, module_, 0xFF};
  const ImsArg args[] = {ims_ref(event, 3), ims_ref(result, 8)};
  return ops_.call_address(ops_.context, hook(imscb::kRegionAfterHook), args, 2);
}

int32_t ImsTrace::data(int32_t rc, uint8_t event_number, const void* bytes, uint32_t length,
                       bool second_word) const {
  if (!on()) return rc;
  unsigned char* w = blocks_.work;
  unsigned char* at = w + (second_word ? imscb::kWorkDataWord : imscb::kWorkResult);
  // The caller's length is ignored here, so bytes must hold at least 4 readable bytes.
  if (second_word) length = 4;
  if (length > 8) length = 8;
  std::memcpy(at, bytes, length);
  std::memcpy(w + imscb::kWorkDataLength, &length, 4);
  unsigned char event[3] = {0xC2, module_, event_number};
  const ImsArg args[] = {ims_ref(event, 3), ims_ref(w + imscb::kWorkDataLength, 4),
                         ims_ref(at, length)};
  return ops_.call_address(ops_.context, hook(imscb::kRegionDataHook), args, 3);
}
