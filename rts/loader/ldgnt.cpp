// Generated-code files. See ldgnt.h.
//
// The file is read whole through the probe's handle and parsed from memory: every number through
// the little-endian readers below, every offset and count checked against the file before use.
// The image is one low code block: the code sections (characteristics 0x20) and the stub area in
// its pages, the other sections in its extra bytes, each rounded to 8. A stub is 16 bytes,
// "jmp [rip+0]" and the 8-byte target, so that a 32-bit operand reaches code of the run time (or
// a thunk) that lies beyond it.
#include "rts/loader/ldgnt.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cobcall.h"
#include "rts/core/mmkey.h"
#include "rts/core/owlowmem.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/dbvect.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("ldgnt");

GntKeepHook ld_gnt_keep_hook = nullptr;

struct GntBlock;

// An entry of a generated-code program.
struct GntEntry {
  EntryRecord rec;
  GntBlock* block;
};

// The entries of one program and what they share; on the record's owner list. The entry names
// follow, then the record's directory, base name and extension.
struct GntBlock {
  ProgramHeader* header;
  ProgramRecord* record;
  void* image;
  GntEntry* main;
  uint32_t count;
  bool kept;  // a physical cancel kept the image for the keeping hook
  GntEntry entries[1];
};

namespace {

constexpr uint16_t kTagGntEntries = 430;

constexpr uint32_t kGntTypeWord = 0x474E5400;  // "GNT"
constexpr const char* kGntExtension = "gnt";
constexpr uint16_t kMachines[] = {0x0329, 0x032D, 0x0339, 0x033D, 0x03AD, 0x03BD};
constexpr uint32_t kMaxSections = 4;

constexpr size_t kFileHeader = 20;
constexpr size_t kSectionHeader = 40;
constexpr size_t kRelocSize = 10;
constexpr size_t kSymbolSize = 18;
constexpr size_t kStubSize = 16;
constexpr size_t kMaxFile = size_t{64} << 20;

constexpr uint32_t kCodeSection = 0x20;
constexpr uint32_t kHeaderSection = 0x40;
constexpr uint32_t kRelocOverflow = 0x20000000;
constexpr uint16_t kRelocOverflowCount = 0xFFFF;
constexpr uint8_t kClassExternal = 2;
constexpr size_t kHeaderMarker = 4;  // the marker's place in the header section
constexpr char kMarker[] = "_ZK_GNT_";
constexpr char kOldMarker[] = "_ZEB_OKW";
constexpr const char* kDefaultName = "$DEFAULT$";

constexpr uint32_t kEntryFlags = 0x40000202;
constexpr uint32_t kMainFlags = 0x40010202;
constexpr uint32_t kCommonFlags = 0x20102;
constexpr intptr_t kOwnerWord = -1;
constexpr uint32_t kLookupFlags = 0x10200;

constexpr uint64_t kLow = uint64_t{1} << 31;  // what a sign-extended 32-bit operand reaches
constexpr uint32_t kTraceLoaded = 19;
constexpr unsigned kBadCodeLine = 1386;

// Cancel modes of the entry operation.
constexpr int kCancelLogicalBits = 0x6;
constexpr int kCancelReset = 0x10;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A load's failure: the RTS error that ends it.
struct LoadFailure {
  int error;
};
[[noreturn]] void fail(int error) { throw LoadFailure{error}; }

struct Section {
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t reloc_offset;
  uint32_t reloc_count;
  uint32_t characteristics;
  bool overflow;  // the first relocation record holds the count
  uint8_t* load;  // in the image
};

// A symbol once resolved: its target, whether that is code (reached through a stub when far).
struct Resolved {
  bool done = false;
  bool code = false;
  uint64_t value = 0;
  uint8_t* stub = nullptr;
};

// One load in progress; everything it made is given back by the destructor unless kept.
struct Load {
  ThreadContext* ctx = nullptr;
  LoadProbe* probe = nullptr;
  std::vector<uint8_t> file;
  uint32_t section_count = 0;
  Section sections[kMaxSections] = {};
  uint32_t symbol_offset = 0;
  uint32_t symbol_count = 0;
  uint32_t string_offset = 0;
  uint32_t string_size = 0;
  std::vector<Resolved> resolved;
  uint8_t* image = nullptr;
  uint8_t* stubs = nullptr;
  uint8_t* stubs_end = nullptr;
  uint8_t* image_end = nullptr;
  uint8_t* routine_stub[2] = {nullptr, nullptr};
  ProgramHeader* header = nullptr;
  ProgramRecord* record = nullptr;
  std::string directory, base, extension;
  std::vector<void*> commons;  // common blocks made by this load, until its entries own them

  ~Load() {
    if (record) release_record();
    if (image) mm_free_code(image);
    for (void* block : commons) ow_low_free(block);
  }
  void release_record();
};

// --- Reading the file ---------------------------------------------------------------------

// The whole candidate, read from the start through its driver.
void read_file(Load& L) {
  FsHandle* h = L.probe->file;
  if (!h) fail(198);
  uint64_t end = 0;
  if (h->ops->seek(h, 0, 0, &end, 2) == 0xFFFFFFFFu && h->last_error) fail(198);
  if (end < kFileHeader || end > kMaxFile) fail(198);
  uint64_t start = 0;
  if (h->ops->seek(h, 0, 0, &start, 0) == 0xFFFFFFFFu && h->last_error) fail(198);
  L.file.resize(static_cast<size_t>(end));
  size_t got = 0;
  while (got < L.file.size()) {
    int32_t n = h->ops->read(h, L.file.data() + got, static_cast<uint32_t>(L.file.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  L.file.resize(got);
  if (got < kFileHeader) fail(198);
}

// [offset, offset + length) lies within the file.
bool in_file(const Load& L, uint64_t offset, uint64_t length) {
  return offset <= L.file.size() && length <= L.file.size() - offset;
}

void read_headers(Load& L) {
  const uint8_t* f = L.file.data();
  L.section_count = le16(f + 2);
  if (L.section_count == 0 || L.section_count > kMaxSections) fail(198);
  L.symbol_offset = le32(f + 8);
  L.symbol_count = le32(f + 12);
  uint64_t at = kFileHeader + uint64_t{le16(f + 16)};
  if (!in_file(L, at, uint64_t{L.section_count} * kSectionHeader)) fail(198);
  for (uint32_t i = 0; i < L.section_count; ++i, at += kSectionHeader) {
    const uint8_t* s = f + at;
    Section& sec = L.sections[i];
    sec.virtual_address = le32(s + 12);
    sec.raw_size = le32(s + 16);
    sec.raw_offset = le32(s + 20);
    sec.reloc_offset = le32(s + 24);
    sec.reloc_count = le16(s + 32);
    sec.characteristics = le32(s + 36);
    if (sec.raw_size > kMaxFile) fail(198);
    // A section short of its raw data fails the load, as a short read does.
    if (sec.raw_offset != 0 && !in_file(L, sec.raw_offset, sec.raw_size)) fail(198);
    if (sec.reloc_count == kRelocOverflowCount && (sec.characteristics & kRelocOverflow)) {
      if (!in_file(L, sec.reloc_offset, kRelocSize)) fail(198);
      sec.reloc_count = le32(f + sec.reloc_offset);
      sec.overflow = true;
    }
    if (sec.reloc_count && !in_file(L, sec.reloc_offset, uint64_t{sec.reloc_count} * kRelocSize)) {
      fail(198);
    }
  }
  if (!in_file(L, L.symbol_offset, uint64_t{L.symbol_count} * kSymbolSize)) fail(198);
}

uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Sizes and allocates the image, then places and fills the sections.
void make_image(Load& L) {
  uint64_t code = 0, data = 0;
  for (uint32_t i = 0; i < L.section_count; ++i) {
    (L.sections[i].characteristics & kCodeSection ? code : data) += round8(L.sections[i].raw_size);
  }
  // One stub at most for each symbol and for each of the two routines.
  uint64_t stubs = (uint64_t{L.symbol_count} + 2) * kStubSize;
  size_t size = static_cast<size_t>(code + stubs);
  L.image = static_cast<uint8_t*>(mm_alloc_code(&size, static_cast<size_t>(data), true));
  if (!L.image) fail(105);
  L.stubs = L.image + code;
  L.stubs_end = L.stubs + stubs;
  uint8_t* code_at = L.image;
  uint8_t* data_at = L.image + size;
  L.image_end = data_at + data;
  for (uint32_t i = 0; i < L.section_count; ++i) {
    Section& s = L.sections[i];
    uint8_t*& at = s.characteristics & kCodeSection ? code_at : data_at;
    s.load = at;
    if (s.raw_offset != 0) {
      std::memcpy(s.load, L.file.data() + s.raw_offset, s.raw_size);
    } else {
      std::memset(s.load, 0, s.raw_size);
    }
    at += round8(s.raw_size);
  }
}

// The program-header section: exactly initialised data, marked.
Section& header_section(Load& L) {
  for (uint32_t i = 0; i < L.section_count; ++i) {
    Section& s = L.sections[i];
    if (s.characteristics != kHeaderSection) continue;
    if (s.raw_size < kHeaderMarker + 8) fail(198);
    if (std::memcmp(s.load + kHeaderMarker, kOldMarker, 8) == 0) fail(165);
    if (std::memcmp(s.load + kHeaderMarker, kMarker, 8) != 0) fail(198);
    return s;
  }
  fail(198);
}

void read_string_table(Load& L) {
  uint64_t at = uint64_t{L.symbol_offset} + uint64_t{L.symbol_count} * kSymbolSize;
  if (!in_file(L, at, 4)) fail(198);
  L.string_offset = static_cast<uint32_t>(at);
  L.string_size = le32(L.file.data() + at);
  if (L.string_size == 0) fail(120);
  if (L.string_size < 4 || !in_file(L, at, L.string_size)) fail(198);
  L.resolved.assign(L.symbol_count, Resolved{});
}

// --- Symbols ------------------------------------------------------------------------------

struct Symbol {
  std::string name;
  uint32_t value;
  int16_t section;
  uint16_t type;
  uint8_t storage;
  uint8_t aux;
};

Symbol symbol_at(const Load& L, uint32_t index) {
  if (index >= L.symbol_count) fail(198);
  const uint8_t* p = L.file.data() + L.symbol_offset + size_t{index} * kSymbolSize;
  Symbol s;
  if (le32(p) == 0) {
    uint32_t offset = le32(p + 4);
    if (offset < 4 || offset >= L.string_size) fail(198);
    const char* first = reinterpret_cast<const char*>(L.file.data() + L.string_offset + offset);
    const void* nul = std::memchr(first, 0, L.string_size - offset);
    if (!nul) fail(198);
    s.name.assign(first, static_cast<const char*>(nul));
  } else {
    const char* n = reinterpret_cast<const char*>(p);
    s.name.assign(n, strnlen(n, 8));
  }
  s.value = le32(p + 8);
  s.section = static_cast<int16_t>(le16(p + 12));
  s.type = le16(p + 14);
  s.storage = p[16];
  s.aux = p[17];
  return s;
}

// The section a symbol lies in (1 to the section count), null for undefined and absolute ones.
// A number the file has no section for is a malformed file.
Section* section_of(Load& L, const Symbol& s) {
  if (s.section <= 0 || s.section > static_cast<int16_t>(kMaxSections)) return nullptr;
  if (static_cast<uint32_t>(s.section) > L.section_count) fail(198);
  return &L.sections[s.section - 1];
}

bool is_common(const Symbol& s) { return s.section == 0 && s.value != 0 && s.storage == kClassExternal; }

// A name in table form (folded, upper-cased unless names are case-sensitive).
std::string table_name(const std::string& name) {
  char out[kEntryNameMax + 1];
  bool folded = false;
  if (ld_name_table_form(name.c_str(), out, &folded) < 0) fail(198);
  return out;
}

// A stub jumping to target; taken from the stub area.
uint8_t* make_stub(Load& L, uint64_t target) {
  if (L.stubs + kStubSize > L.stubs_end) fail(198);
  uint8_t* s = L.stubs;
  L.stubs += kStubSize;
  const uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};  // jmp [rip+0]
  std::memcpy(s, jump, sizeof jump);
  std::memcpy(s + 6, &target, 8);
  s[14] = s[15] = 0xCC;
  return s;
}

// A common data item: the existing item of that name, or a new zero-filled low block.
uint64_t common_block(Load& L, const Symbol& s) {
  if (EntryRecord* e = ld_table_find_only(L.ctx, table_name(s.name).c_str(), 0)) {
    if ((e->flags & kCommonFlags) == kCommonFlags) return reinterpret_cast<uintptr_t>(e->address);
  }
  void* block = ow_low_alloc_below(s.value, kLow);
  if (!block) fail(105);
  L.commons.push_back(block);
  return reinterpret_cast<uintptr_t>(block);
}

// The target of a symbol: for a section's symbol the section's load address (its virtual address
// the bias), else the symbol's value; an undefined one is looked up without the disk: a
// callback-style entry, or none, is reached through a thunk, a direct-call or data entry at its
// address. The result replaces the symbol for the records after.
Resolved& resolve(Load& L, uint32_t index, uint64_t* bias) {
  Symbol s = symbol_at(L, index);
  Resolved& r = L.resolved[index];
  *bias = 0;
  if (Section* sec = section_of(L, s)) {
    *bias = sec->virtual_address;
    r.value = reinterpret_cast<uintptr_t>(sec->load);
    r.done = true;
    return r;
  }
  if (r.done) return r;
  r.done = true;
  if (s.section != 0) {
    r.value = s.value;
  } else if (is_common(s)) {
    r.value = common_block(L, s);
  } else {
    LoadStatus status{};
    EntryRecord* e = ld_search(L.ctx, s.name.c_str(), kFindNoSelfResolve, &status);
    if (e && !(e->flags & kEntryCallback) && (e->flags & (kEntryDirectCall | kEntryExport))) {
      r.value = reinterpret_cast<uintptr_t>(e->address);
      r.code = !(e->flags & kEntryExport) || (e->flags & kEntryProgram);
    } else {
      void* thunk = ld_thunk_make(L.ctx, e, s.name.c_str());
      if (!thunk) fail(105);
      r.value = reinterpret_cast<uintptr_t>(thunk);
      r.code = true;
    }
  }
  return r;
}

// An absolute code address a 32-bit operand reaches: the target, or a stub to it.
uint64_t reachable(Load& L, Resolved& r) {
  if (r.value < kLow) return r.value;
  if (!r.code) fail(198);
  if (!r.stub) r.stub = make_stub(L, r.value);
  return reinterpret_cast<uintptr_t>(r.stub);
}

// The 32-bit displacement from after place to target, through a stub when out of reach.
uint32_t displacement(Load& L, Resolved& r, const uint8_t* place) {
  int64_t d = static_cast<int64_t>(r.value - (reinterpret_cast<uintptr_t>(place) + 4));
  if (d < INT32_MIN || d > INT32_MAX) {
    if (!r.code) fail(198);
    if (!r.stub) r.stub = make_stub(L, r.value);
    d = static_cast<int64_t>(reinterpret_cast<uintptr_t>(r.stub) - (reinterpret_cast<uintptr_t>(place) + 4));
  }
  return static_cast<uint32_t>(d);
}

uint32_t fit32(uint64_t v, uint64_t limit) {
  if (v >= limit) fail(198);
  return static_cast<uint32_t>(v);
}

// The innermost program frame's work-area slot, or its header (slot 0).
uint64_t frame_value(Load& L, size_t slot) {
  ProgramFrame* f = xe_call_state(L.ctx)->chain_head;
  if (!f) fail(198);
  if (slot == 0) return reinterpret_cast<uintptr_t>(f->header);
  if (!f->work_area) fail(198);
  uint64_t v;
  std::memcpy(&v, static_cast<uint8_t*>(f->work_area) + slot, 8);
  return v;
}

// The width a relocation type patches at P (0: nothing), and whether it writes the byte before.
struct TypeShape {
  uint32_t width;
  bool byte_before;
};
bool shape_of(uint16_t type, TypeShape* shape) {
  switch (type) {
    case 29: case 0x400F: *shape = {0, false}; return true;
    case 131: case 132: *shape = {4, false}; return true;  // a half-word at P+2
    case 0x4004: case 0x4005: case 0x4006: case 0x400A: *shape = {4, true}; return true;
    case 6: case 17: case 0x8006: case 10: case 0x800A: case 20: case 0x4007: case 0x4008:
    case 0x4009: case 33: case 129: case 133: case 0x4001: case 0x4002: case 0x4003:
      *shape = {4, false};
      return true;
    default: return false;
  }
}

// The stub-reached routine of types 0x4004-0x400A.
uint32_t routine_call(Load& L, bool old_layout, uint8_t* place) {
  Resolved r;
  r.code = true;
  r.value = reinterpret_cast<uintptr_t>(old_layout ? &ld_gnt_old_code : &ld_gnt_bad_code);
  r.stub = L.routine_stub[old_layout];
  uint32_t d = displacement(L, r, place);
  L.routine_stub[old_layout] = r.stub;
  return d;
}

void apply(Load& L, Section& sec, uint32_t address, uint32_t symbol, uint16_t type) {
  TypeShape shape;
  if (!shape_of(type, &shape)) fail(123);
  if (shape.width == 0) return;
  // The place, its width and the byte before it all lie in the section.
  if (address < sec.virtual_address) fail(198);
  uint64_t offset = uint64_t{address} - sec.virtual_address;
  if (offset + shape.width > sec.raw_size || (shape.byte_before && offset == 0)) fail(198);
  uint8_t* p = sec.load + offset;
  uint64_t b = 0;
  auto target = [&]() -> Resolved& { return resolve(L, symbol, &b); };
  switch (type) {
    case 6: case 17: case 0x8006: case 133: {
      Resolved& r = target();
      uint64_t a = reachable(L, r);
      uint64_t add = type == 133 ? a : a - b;
      put_le32(p, fit32(le32(p) + add, kLow));
      break;
    }
    case 10: case 0x800A: {
      Resolved& r = target();
      put_be32(p, fit32(be32(p) + r.value - b, uint64_t{1} << 32));
      break;
    }
    case 20: case 0x4007: case 0x4008: case 0x4009:
      put_le32(p, displacement(L, target(), p));
      break;
    case 33:
      put_le32(p, fit32(le32(p) + reinterpret_cast<uintptr_t>(p), uint64_t{1} << 32));
      break;
    case 129: {
      Resolved& r = target();
      uint32_t word = be32(p);
      int64_t old = static_cast<int64_t>(static_cast<int32_t>(word << 6) >> 6) * 4;
      int64_t now = old + static_cast<int64_t>(r.value - b - reinterpret_cast<uintptr_t>(p));
      if (now % 4 != 0 || now / 4 < -(int64_t{1} << 25) || now / 4 >= (int64_t{1} << 25)) fail(198);
      put_be32(p, (word & 0xFC000000u) | (static_cast<uint32_t>(now / 4) & 0x03FFFFFFu));
      break;
    }
    case 131: case 132: {
      uint32_t a = fit32(target().value, uint64_t{1} << 32);
      put_le16(p + 2, static_cast<uint16_t>(type == 131 ? a >> 16 : a));
      break;
    }
    case 0x4001: case 0x4002: case 0x4003: {
      resolve(L, symbol, &b);
      size_t slot = type == 0x4001 ? kWorkDataBase : type == 0x4002 ? 0x20 : 0;
      put_le32(p, fit32(le32(p) + frame_value(L, slot) - b, kLow));
      break;
    }
    case 0x4004: case 0x4005: case 0x4006: case 0x400A:
      p[-1] = 0xE8;  // call rel32
      put_le32(p, routine_call(L, type == 0x4005, p));
      break;
  }
}

void relocate(Load& L) {
  for (uint32_t i = 0; i < L.section_count; ++i) {
    Section& sec = L.sections[i];
    const uint8_t* records = L.file.data() + sec.reloc_offset;
    for (uint32_t k = sec.overflow ? 1 : 0; k < sec.reloc_count; ++k) {
      const uint8_t* r = records + size_t{k} * kRelocSize;
      uint16_t type = le16(r + 8);
      if (type != 0) apply(L, sec, le32(r), le32(r + 4), type);
    }
  }
}

// The program header the header section's first word points at, with its name list, all in the
// image; the fields the run time owns must start empty and every other address lie in the image.
void find_header(Load& L, Section& hs) {
  uint64_t at = le32(hs.load);
  uint64_t image = reinterpret_cast<uintptr_t>(L.image);
  uint64_t end = reinterpret_cast<uintptr_t>(L.image_end);
  auto inside = [&](uint64_t a, uint64_t n) { return a >= image && a <= end && n <= end - a; };
  if (!inside(at, sizeof(ProgramHeader))) fail(198);
  // Its fields are read as the file's bytes; the run time then uses the header in place, which
  // needs it where a header can be.
  const auto* raw = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(at));
  if (le64(raw + offsetof(ProgramHeader, record)) || le64(raw + offsetof(ProgramHeader, monitor)) ||
      le64(raw + offsetof(ProgramHeader, program_lock)) || raw[offsetof(ProgramHeader, kind)] > 1) {
    fail(198);
  }
  for (size_t field : {size_t{0x10}, size_t{0x28}, size_t{0x30}, size_t{0x38}, size_t{0x40},
                       size_t{0x70}}) {
    uint64_t v = le64(raw + field);
    if (v != 0 && !inside(v, 1)) fail(198);
  }
  uint64_t names = le64(raw + offsetof(ProgramHeader, names));
  if (!inside(names, 1)) fail(198);
  if (at % alignof(ProgramHeader) != 0) fail(198);
  auto* h = reinterpret_cast<ProgramHeader*>(static_cast<uintptr_t>(at));
  // The list ends with an empty name inside the image.
  const char* p = h->names;
  const char* limit = reinterpret_cast<const char*>(L.image_end);
  for (;;) {
    const void* nul = std::memchr(p, 0, static_cast<size_t>(limit - p));
    if (!nul) fail(198);
    if (static_cast<const char*>(nul) == p) break;
    p = static_cast<const char*>(nul) + 1;
    if (p >= limit) fail(198);
  }
  if (!*h->names) fail(198);
  L.header = h;
}

// --- Entries --------------------------------------------------------------------------------

GntEntry* as_gnt(void* e) { return static_cast<GntEntry*>(e); }

EntryRecord* gnt_resolve(ThreadContext* ctx, EntryRecord* entry, FileNameRecord*, LoadStatus* status);
void gnt_program_found(ThreadContext*, ProgramHeader*, EntryRecord*) {}
int gnt_cancel(ThreadContext* ctx, void* entry, int mode);
void* gnt_step_names(ThreadContext*, EntryRecord* entry, void* cursor);
ProgramRecord* gnt_program_record(ThreadContext*, EntryRecord* entry) {
  return as_gnt(entry)->block->record;
}
char* gnt_file_name(EntryRecord* entry, char* buffer);
void gnt_release_image(ThreadContext* ctx, EntryRecord* entry);

const EntryOps kGntOps = [] {
  EntryOps ops{};
  ops.resolve = gnt_resolve;
  ops.program_found = gnt_program_found;
  ops.cancel = gnt_cancel;
  ops.step_names = gnt_step_names;
  ops.program_record = gnt_program_record;
  ops.file_name = gnt_file_name;
  ops.release_image = gnt_release_image;
  return ops;
}();

// The block's destructor: its entries leave the table, the record forgets them.
void entries_gone(void* data) {
  auto* block = static_cast<GntBlock*>(data);
  ThreadContext* ctx = rt_thread_context();
  for (uint32_t i = 0; i < block->count; ++i) ld_table_remove(ctx, &block->entries[i].rec, -1);
  if (ProgramRecord* r = block->record) {
    // The strings were the block's: the record falls back on the header's empty name.
    r->base_name = block->header->names;
    r->directory = r->extension = block->header->names + std::strlen(block->header->names);
    r->entry_block = nullptr;
    r->main_entry = nullptr;
    r->entry_count = 0;
  }
  db_tell(ctx, kDbNoteEntriesGone, block->header);
}

struct EntryPlan {
  std::string name;
  uint64_t address;
  uint32_t flags;
};

// The entries of the program: its external symbols of sections, its common items, and its main
// entry when no symbol has its name.
std::vector<EntryPlan> plan_entries(Load& L, size_t* main_index) {
  std::vector<EntryPlan> plan;
  std::string base = table_name(L.base);
  uint64_t default_address = reinterpret_cast<uintptr_t>(L.image);
  *main_index = SIZE_MAX;
  for (uint32_t i = 0; i < L.symbol_count; ++i) {
    Symbol s = symbol_at(L, i);
    uint32_t aux = s.aux;
    if (s.storage == kClassExternal) {
      if (Section* sec = section_of(L, s)) {
        if (s.value < sec->virtual_address || s.value - sec->virtual_address > sec->raw_size) fail(198);
        uint64_t address = reinterpret_cast<uintptr_t>(sec->load) + (s.value - sec->virtual_address);
        if (s.name == kDefaultName) default_address = address;
        std::string name = table_name(s.name);
        if (name == base) *main_index = plan.size();
        plan.push_back({name, address, kEntryFlags | ((s.type & 1) ? kEntryExport : kEntryProgram)});
      } else if (is_common(s)) {
        uint64_t b = 0;
        plan.push_back({table_name(s.name), resolve(L, i, &b).value, kCommonFlags});
      }
    }
    if (aux > L.symbol_count - i - 1) fail(198);
    i += aux;
  }
  if (*main_index == SIZE_MAX) {
    *main_index = plan.size();
    plan.push_back({base, default_address, kMainFlags});
  }
  return plan;
}

GntBlock* make_entries(Load& L) {
  size_t main_index = 0;
  std::vector<EntryPlan> plan = plan_entries(L, &main_index);
  size_t strings = L.directory.size() + L.base.size() + L.extension.size() + 3;
  for (const EntryPlan& p : plan) strings += p.name.size() + 1;
  size_t head = offsetof(GntBlock, entries) + plan.size() * sizeof(GntEntry);
  auto* block = static_cast<GntBlock*>(
      mm_alloc(head + strings, &L.record->owned, entries_gone, 1, kTagGntEntries));
  if (!block) fail(105);
  block->header = L.header;
  block->record = L.record;
  block->image = L.image;
  block->count = static_cast<uint32_t>(plan.size());
  char* text = reinterpret_cast<char*>(block) + head;
  auto copy = [&text](const std::string& part) {
    char* at = text;
    std::memcpy(at, part.c_str(), part.size() + 1);
    text += part.size() + 1;
    return at;
  };
  L.record->directory = copy(L.directory);
  L.record->base_name = copy(L.base);
  std::string qualifier = L.extension;
  for (char& c : qualifier) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  L.record->extension = copy(qualifier);
  for (size_t i = 0; i < plan.size(); ++i) {
    GntEntry& e = block->entries[i];
    e.rec.name = copy(plan[i].name);
    e.rec.name_length = static_cast<uint32_t>(plan[i].name.size());
    e.rec.qualifier = L.record->extension;
    e.rec.address = reinterpret_cast<void*>(plan[i].address);
    e.rec.ops = &kGntOps;
    e.rec.flags = plan[i].flags;
    e.rec.owner = kOwnerWord;
    e.block = block;
  }
  block->main = &block->entries[main_index];
  L.record->entry_block = block;
  L.record->main_entry = &block->main->rec;
  L.record->entry_count = block->count;
  return block;
}

// Registers the entries through a module entry table, so that other threads wait for them. A
// common item that exists already (119) is accepted. Answers 1, or 0 with the status.
int register_entries(ThreadContext* ctx, GntBlock* block, bool skip_main, LoadStatus* status) {
  ModuleEntryTable* t = ld_module_table_create(ctx, static_cast<int32_t>(block->count), status);
  if (!t) return 0;
  bool ok = true;
  for (uint32_t i = 0; i < block->count && ok; ++i) {
    GntEntry& e = block->entries[i];
    if (skip_main && &e == block->main) continue;
    if (e.rec.flags & kEntryInTable) continue;
    LoadStatus own{};
    own.request = status->request & kLoadRequestDuplicates;
    if (ld_module_entry_add(ctx, t, &e.rec, &own)) continue;
    if (e.rec.flags == kCommonFlags && own.rts_error == 119) continue;  // an existing item
    status->status = own.status;
    status->rts_error = own.rts_error;
    std::memcpy(status->second_name, own.second_name, sizeof own.second_name);
    ok = false;
  }
  LoadStatus end{};
  if (!ld_module_entries_remove(ctx, t, ok ? 1 : 0, &end) && ok) {
    *status = end;
    ok = false;
  }
  return ok ? 1 : 0;
}

void Load::release_record() {
  OwNoUnwind release_path;  // run by the destructor; the monitor list's lock is a kill point
  mm_free_list(&record->owned, 1);
  if (header->monitor) {
    op_monitor_unwrite(header->monitor);
    rt_monitor_destroy(&header->monitor, kMonNoError);
  }
  rt_savarea_record_free(record);
  record = nullptr;
}

// Splits the candidate's path into directory, base name and extension.
void split_path(Load& L) {
  std::string path = L.probe->status->name;
  size_t slash = path.find_last_of('/');
  L.directory = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.find_last_of('.');
  L.base = dot == std::string::npos ? file : file.substr(0, dot);
  L.extension = dot == std::string::npos ? "" : file.substr(dot + 1);
  if (L.base.empty()) fail(198);
}

void close_file(LoadProbe* probe) {
  if (probe->file) probe->file->ops->close(probe->file);
  probe->file = nullptr;
}

// --- Entry operations ------------------------------------------------------------------------

// A main entry that a logical cancel left as a placeholder registers the program's entries again
// (duplicates allowed) and answers itself.
EntryRecord* gnt_resolve(ThreadContext* ctx, EntryRecord* entry, FileNameRecord*, LoadStatus* status) {
  GntBlock* block = as_gnt(entry)->block;
  if (&block->main->rec != entry) return nullptr;
  LoadStatus own{};
  own.request = kLoadRequestDuplicates;
  LdTableLock lock;
  if (!(entry->flags & kEntryPlaceholder)) return entry;
  if (!register_entries(ctx, block, true, &own)) {
    if (status) *status = own;
    return nullptr;
  }
  entry->flags &= ~kEntryPlaceholder;
  return entry;
}

void* gnt_step_names(ThreadContext*, EntryRecord* entry, void* cursor) {
  const char* p = cursor ? static_cast<const char*>(cursor) : as_gnt(entry)->block->header->names;
  if (cursor) p += std::strlen(p) + 1;
  return *p ? const_cast<char*>(p) : nullptr;
}

char* gnt_file_name(EntryRecord* entry, char* buffer) {
  GntBlock* block = as_gnt(entry)->block;
  return block->record ? rt_savarea_path_build(block->header, buffer) : nullptr;
}

// Frees the program: its entries (the owner list), its record and its image.
void gnt_release_image(ThreadContext* ctx, EntryRecord* entry) {
  GntBlock* block = as_gnt(entry)->block;
  ProgramHeader* h = block->header;
  ProgramRecord* r = block->record;
  void* image = block->image;
  mm_free_list(&r->owned, 1);  // the block goes here
  op_monitor_write(rt_savarea_monitor);
  if (h->monitor) op_monitor_write(h->monitor);
  rt_savarea_free(ctx, h);
  op_monitor_unwrite(rt_savarea_monitor);
  rt_savarea_record_free(r);
  mm_free_code(image);
}

// The record-level cancel, keeping the entry block: it lies on the owner list the cancel empties.
int cancel_record(ThreadContext* ctx, GntBlock* block, int mode) {
  MemOwnerList aside{};
  mm_move_block(block, &block->record->owned, &aside);
  int done = rt_savarea_cancel(ctx, block->header, static_cast<uint32_t>(mode) & ~uint32_t{0x1B});
  mm_move_block(block, &aside, &block->record->owned);
  return done;
}

int gnt_cancel(ThreadContext* ctx, void* entry, int mode) {
  GntBlock* block = as_gnt(entry)->block;
  ProgramHeader* h = block->header;
  ProgramRecord* r = block->record;
  if (!r || block->kept) return 0;
  // A data context's destroy (kCancelKeepArrays) cancels the program's data of that context only:
  // the program may run in another context, and it and its entries stay.
  // The record's cancel keeps the arrays and returns before it empties the owner list, so the
  // entry block is not moved aside: it stays where the program's other threads find it.
  if (mode & kCancelKeepArrays) {
    if (!(hdr_state(h) & kHdrCancelled)) {
      rt_savarea_cancel(ctx, h, static_cast<uint32_t>(mode) & ~uint32_t{0x1B});
    }
    return 0;
  }
  if (rec_active_frames(r) > 0) {
    rt_error_in_name(177, as_gnt(entry)->rec.name);
  }
  if (mode & kCancelReset) {
    if (!(hdr_state(h) & kHdrCancelled)) cancel_record(ctx, block, mode);
    return 1;
  }
  if (!(hdr_state(h) & kHdrCancelled) && !cancel_record(ctx, block, mode)) return 0;
  LdTableLock lock;
  EntryRecord* main = &block->main->rec;
  if (mode & kCancelLogicalBits) {
    ld_entry_release_hook(main);
    for (uint32_t i = 0; i < block->count; ++i) {
      if (&block->entries[i] != block->main) ld_table_remove(ctx, &block->entries[i].rec, -1);
    }
    main->flags |= kEntryPlaceholder;
    return 1;
  }
  if (ld_gnt_keep_hook && ld_gnt_keep_hook(ctx, h)) {
    ld_table_remove(ctx, main, -1);
    block->kept = true;
    db_tell(ctx, kDbNoteEntriesGone, h);
    return 1;
  }
  gnt_release_image(ctx, main);
  return 1;
}

// --- The load ------------------------------------------------------------------------------

EntryRecord* load(Load& L) {
  split_path(L);
  read_file(L);
  read_headers(L);
  make_image(L);
  Section& hs = header_section(L);
  read_string_table(L);
  relocate(L);
  find_header(L, hs);
  if (mm_protect_code(L.image) == 0) fail(105);

  LdThreadArea* area = ld_area(L.ctx);
  if (area->listing_request) {
    area->listed_image = L.image;
    area->name_cursor = const_cast<char*>(L.header->names);
    L.image = nullptr;
    fail(198);
  }

  // The program has not run: on no list, cancelled and its data to be initialised, whatever the
  // file's state word says, so that its first entry and a cancel find it as they expect.
  hdr_state_set(L.header, kHdrCancelled | kHdrInitData);
  L.record = rt_savarea_record_create(L.header, false);
  rt_monitor_create(&L.header->monitor, kMonNoError);
  op_monitor_write(L.header->monitor);
  GntBlock* block = make_entries(L);
  L.record->load_header = &block->main->rec;
  L.record->image = L.image;

  LoadStatus* status = L.probe->status;
  LoadStatus own{};
  own.request = status->request & kLoadRequestDuplicates;
  if (!register_entries(L.ctx, block, false, &own)) {
    if (own.status != kLoadClashModule) fail(own.rts_error ? own.rts_error : 198);
    // Another thread registered the program meanwhile: its entry is the answer.
    std::string qualifier = L.record->extension;
    mm_free_list(&L.record->owned, 0);
    EntryRecord* other = ld_table_find(L.ctx, table_name(L.base).c_str(), qualifier.c_str(), kLookupFlags);
    if (!other) fail(own.rts_error ? own.rts_error : 198);
    return other;
  }
  op_monitor_unwrite(L.header->monitor);
  L.record->code_base = L.image;
  db_tell(L.ctx, kDbNoteInitialised, L.header);
  rt_trace_loader_event(kTraceLoaded, L.header->names, hdr_state(L.header), false, nullptr, L.image);
  EntryRecord* main = &block->main->rec;
  L.record = nullptr;
  L.image = nullptr;
  L.commons.clear();
  return main;
}

}  // namespace

// --- Entries ------------------------------------------------------------------------------------

int ld_gnt_type_check(ThreadContext*, LoadProbe* probe, uint32_t, uint32_t) {
  LoadStatus* status = probe->status;
  if (status->request & kLoadRequestTypeErrors) {
    status->status = kLoadError;
    status->rts_error = 211;
  } else if (status->rts_error == 0) {
    status->rts_error = 211;
  }
  return 0;
}

int ld_gnt_header_check(ThreadContext*, LoadProbe*, uint32_t header1, uint32_t) {
  uint16_t machine = static_cast<uint16_t>((header1 >> 24) | ((header1 >> 8) & 0xFF00));
  uint16_t sections = static_cast<uint16_t>(((header1 >> 8) & 0xFF) | ((header1 & 0xFF) << 8));
  if (sections == 0 || sections > kMaxSections) return 0;
  return std::find(std::begin(kMachines), std::end(kMachines), machine) != std::end(kMachines);
}

int ld_gnt_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo*) {
  if (!ctx) ctx = rt_thread_context();
  LoadStatus* status = probe->status;
  Load L;
  L.ctx = ctx;
  L.probe = probe;
  try {
    EntryRecord* e = load(L);
    close_file(probe);
    probe->found = e;
    status->status = 0;
    status->rts_error = 0;
    return 1;
  } catch (const LoadFailure& failure) {
    close_file(probe);
    status->status = kLoadError;
    status->rts_error = failure.error;
    gp_name_copy_trunc(status->second_name, status->name, kLoadNameSize, 1);
    return 0;
  }
}

namespace {
LdFormatPair g_formats{};
}  // namespace

void ld_gnt_register_format() {
  ld_format_pair_register(&g_formats, kGntTypeWord, ld_gnt_type_check, kGntExtension,
                          ld_gnt_header_check, ld_gnt_load);
}

void ld_gnt_unregister_format() { ld_format_pair_unregister(&g_formats); }

void ld_gnt_bad_code() { rt_internal_error(200, 0, rt_module_version, __FILE__, kBadCodeLine); }
void ld_gnt_old_code() { zKt_execerr(165); }

int32_t zK_gnt_epoints(uint8_t* first, char* buffer, const char* file_name) {
  ThreadContext* ctx = xe_caller_context().ctx;
  LdThreadArea* area = ld_area(ctx);
  auto end_listing = [&] {
    mm_free_code(area->listed_image);
    area->listed_image = nullptr;
    area->name_cursor = nullptr;
  };
  if (*first == 0) {
    *first = 1;
    end_listing();
    int error = 0;
    FileNameRecord* name = rt_fname_parse(file_name, -1, &error, kParseCobol | kParseSplit);
    EntryRecord* found = nullptr;
    if (name) {
      LoadStatus status{};
      uint32_t flags = kEntryProgram;
      area->listing_request = 1;
      found = zK_ld_disk_search(ctx, name, &flags, &status);
      area->listing_request = 0;
      rt_fname_free(name);
    }
    if (!area->listed_image) {
      // Something else answered the name (a program loaded by another format): it goes again.
      if (found && found->ops && found->ops->cancel) found->ops->cancel(ctx, found, 1);
      return 1;
    }
  }
  if (!area->listed_image) return 1;
  const char* name = static_cast<const char*>(area->name_cursor);
  size_t length = std::strlen(name);
  if (length > kEntryShortName) {
    end_listing();
    return 2;
  }
  std::memset(buffer, ' ', kEntryShortName);
  std::memcpy(buffer, name, length);
  if (length == 0) {
    end_listing();
  } else {
    area->name_cursor = const_cast<char*>(name + length + 1);
  }
  return 0;
}
