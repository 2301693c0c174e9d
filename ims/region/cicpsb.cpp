// PCB and AUTO schedule a PSB: the DBD definitions and the PSB data opened on first use, the
// address form settled, the PSB found through ACBTABLE, its ACB loaded, the PSB checked against
// security, and the UIB and the PCB address list filled. TERM and TPSB end it.
//
// The ACB-PSB-BLOCK comes from ACBTABLE: its count, fill address and entries are read only where
// they lie inside one live low block, and a PSB of more PCBs than the list holds is refused, so
// that neither a bad answer nor a large PSB makes the module read or write outside its blocks.
#include <cstring>

#include "ims/region/cic.h"

namespace {

// ACB-PSB-BLOCK.
namespace psb {
inline constexpr uint32_t kCount = 24;  // native 2
inline constexpr uint32_t kFill = 34;   // native 4
inline constexpr uint32_t kEntries = 48;  // entry n (from 1) at 48 + 16n
inline constexpr uint32_t kEntry = 16;
inline constexpr uint32_t kKind = 4;
}  // namespace psb

// ACB-LOAD-REQUEST (work block +216).
namespace acbload {
inline constexpr uint32_t kPsb = 0;
inline constexpr uint32_t kHandle = 8;
inline constexpr uint32_t kFunction = 12;
inline constexpr uint32_t kAnswer = 20;
inline constexpr uint32_t kSize = 24;
}  // namespace acbload

// SAF-REQUEST as region control fills it.
namespace saf {
inline constexpr uint32_t kFunction = 0;
inline constexpr uint32_t kPsb = 12;
inline constexpr uint32_t kNames = 20;  // 16
inline constexpr uint32_t kDataWanted = 36;
inline constexpr uint32_t kStatus = 42;
inline constexpr uint32_t kSize = 44;
}  // namespace saf

constexpr uint8_t kEventBeforeLoader = 0x17, kEventAfterLoader = 0x18;
constexpr uint32_t kMappedArea = 4020;  // region block +13 to +4032
constexpr uint32_t kVariable = 50;

void uib_codes(CicCall& c, uint8_t function, uint8_t dli) {
  c.region[cicregion::kUibFunction] = function;
  c.region[cicregion::kUibDli] = dli;
}

void refuse(CicCall& c, uint8_t dli) {
  uib_codes(c, 0x08, dli);
  c.result("0001");
}

// One definition module's open: "OPEN"; in a "KDXA" region an answer "41" closes, cancels the
// module and the one behind it, and opens again.
void open_definitions(CicCall& c, int site, int behind) {
  unsigned char* f = c.work + cicwork::kLibFunction;
  auto send = [&c, f, site](const char* function) {
    std::memcpy(f, function, 4);
    c.call(site, {ims_ref(f, 4), ims_ref(c.work + cicwork::kLibStatus, 2),
                  ims_ref(c.work + cicwork::kLibArea, 80)});
  };
  send("OPEN");
  if (c.kind_is("KDXA") && std::memcmp(c.work + cicwork::kLibStatus, "41", 2) == 0) {
    send("CLOS");
    ims_cancel(*c.ops.ims, cic_names(), site);
    ims_cancel(*c.ops.ims, cic_names(), behind);
    send("OPEN");
  }
}

// Step 5: the mapping state, whether the caller's item lies in mapped storage, the "M" form,
// and the area registered for the forms that need it.
void settle_mapping(CicCall& c) {
  unsigned char* q = c.region + cicregion::kZkpm;
  const ImsOps& ims = *c.ops.ims;
  if (q[ciczkpm::kState] == 0) cic_zkpm(c, ciczkpm::kAskState);
  const bool mapping = q[ciczkpm::kState] == 1;
  c.work[cicwork::kMapped] = 'N';
  // An item above 4 GB has no 4-byte address and cannot lie in mapped storage.
  if (mapping && c.item && ims.addr32_put(q + ciczkpm::kAddress, c.item)) {
    cic_zkpm(c, ciczkpm::kTest);
    uint32_t value;
    std::memcpy(&value, q + ciczkpm::kValue, 4);
    if (value != 0) c.work[cicwork::kMapped] = 'Y';
  }
  unsigned char& form = c.region[cicregion::kForm];
  if (mapping && form != 'E' && form != 'P' && !c.kind_is("KDXA") &&
      c.work[cicwork::kMapped] == 'Y') {
    form = 'M';
  }
  if (mapping && c.region[cicregion::kRegistered] == 0 && (form == 'M' || form == 'P')) {
    c.put_address(q + ciczkpm::kAddress, c.region + cicregion::kUibAddress);
    rt_put_be32(q + ciczkpm::kLength, kMappedArea);
    cic_zkpm(c, ciczkpm::kRegister);
    c.region[cicregion::kRegistered] = 1;
  }
}

// Loads (function 1) or releases (2) the ACB of ACB-LOAD-REQUEST through the region's loader.
void acb_loader(CicCall& c, uint8_t function) {
  unsigned char* r = c.blocks.work + imscb::kWorkAcbLoad;
  r[acbload::kFunction] = function;
  const bool own = c.blocks.region[imscb::kRegionKind] == 7 ||
                   c.blocks.region[imscb::kRegionAcbSwitch] == 1;
  if (own) {
    c.call(kCicSiteAcb, {ims_ref(r, acbload::kSize)});
    if (function == 1) std::memset(c.blocks.geti + imscb::kGetiAcbAnswer, 0, 4);
    return;
  }
  unsigned char value[4];
  rt_put_be32(value, function);
  c.rc = c.trace->data(c.rc, kEventBeforeLoader, value, 4);
  c.call(kCicSiteKsAcb, {ims_ref(r, acbload::kSize)});
  c.rc = c.trace->data(c.rc, kEventAfterLoader, value, 4);
  if (function == 1) {
    std::memcpy(c.blocks.geti + imscb::kGetiAcbAnswer, r + acbload::kAnswer, 4);
  }
}

// Steps 12-13: the PSB's ACB, unless it is the one held.
void load_acb(CicCall& c) {
  unsigned char* held = c.blocks.geti + imscb::kGetiAcbHandle;
  unsigned char* held_psb = c.blocks.geti + imscb::kGetiAcbPsb;
  const unsigned char* name = c.request + cicreq::kPsb;
  uint32_t handle;
  std::memcpy(&handle, held, 4);
  if (handle != 0 && std::memcmp(held_psb, name, 8) == 0) return;
  unsigned char* r = c.blocks.work + imscb::kWorkAcbLoad;
  std::memset(r, 0, acbload::kSize);
  std::memcpy(r + acbload::kPsb, name, 8);
  acb_loader(c, 1);
  std::memcpy(held, r + acbload::kHandle, 4);
  std::memcpy(held_psb, name, 8);
  c.region[cicregion::kAcbHeld] = 1;
}

// Step 14: false when security refuses the PSB (the message shown).
bool security_allows(CicCall& c) {
  const uint8_t code = c.blocks.region[imscb::kRegionKind];
  if (code != 3 && code != 5) return true;
  unsigned char* q = c.work + cicwork::kSaf;
  std::memcpy(q + saf::kStatus, "  ", 2);
  uint32_t environment;
  std::memcpy(&environment, c.blocks.geti + imscb::kGetiAcbAnswer, 4);
  if (environment != 0) {
    std::memcpy(q + saf::kFunction, "PSB ", 4);
    std::memcpy(q + saf::kPsb, c.request + cicreq::kPsb, 8);
    std::memset(q + saf::kNames, ' ', 16);
    std::memset(q + saf::kDataWanted, 0, 4);
    c.call(kCicSiteSaf, {ims_ref(q, saf::kSize), ims_ref(static_cast<void*>(nullptr), 0)});
  }
  const bool active = c.blocks.trace_flags && (c.blocks.trace_flags[imscb::kTraceSecurity] & 0x02);
  const bool no_environment = environment == 0 && active;
  if (std::memcmp(q + saf::kStatus, "NA", 2) != 0 && !no_environment) return true;
  if (no_environment) {
    unsigned char* v = c.work + cicwork::kVariable;
    std::memset(v, ' ', kVariable);
    std::memcpy(v, code == 3 ? "SCHD" : "APSB", 4);
    cic_show(c, "DC0041", {ims_ref(v, kVariable), ims_ref(c.request + cicreq::kPsb, 8)});
  } else {
    cic_show(c, "DC0040", {ims_ref(c.request + cicreq::kPsb, 8)});
  }
  refuse(c, 0x05);
  return false;
}

// The ACB-PSB-BLOCK's fields, read only inside one live low block.
struct PsbBlock {
  const unsigned char* block;
  uint16_t count;
  const unsigned char* entry(uint32_t n) const { return block + psb::kEntries + psb::kEntry * n; }
};

bool read_psb_block(CicCall& c, PsbBlock& b) {
  const ImsOps& ims = *c.ops.ims;
  b.block = static_cast<const unsigned char*>(ims.addr32_get(c.work + cicwork::kPsbBlock));
  if (!b.block || !ims.low_owns(b.block, psb::kEntries)) return false;
  std::memcpy(&b.count, b.block + psb::kCount, 2);
  if (b.count > cicregion::kEntries) return false;
  return b.count == 0 || ims.low_owns(b.block, psb::kEntries + psb::kEntry * (b.count + 1u));
}

// Steps 17-19: the list filled from the PSB's entries.
void fill_list(CicCall& c, const PsbBlock& b) {
  unsigned char* list = c.region + cicregion::kList;
  c.region[cicregion::kScheduled] = 'Y';
  uib_codes(c, 0x00, 0x00);
  for (uint32_t n = 1; n <= b.count; ++n) std::memcpy(list + 4 * (n - 1), b.entry(n), 4);
  if (c.kind_is("KDXA")) {
    if (c.region[cicregion::kPli] == 'Y') {
      unsigned char* second = c.region + cicregion::kList2;
      std::memcpy(second, list, 4 * cicregion::kEntries);
      for (uint32_t n = 1; n <= b.count; ++n) {
        c.put_address(list + 4 * (n - 1), second + 4 * (n - 1));
      }
    }
    return;
  }
  uint32_t limit = b.count + 11u;
  if (limit > cicregion::kEntries) limit = cicregion::kEntries;
  uint16_t stored = static_cast<uint16_t>(limit);
  std::memcpy(c.work + cicwork::kFillLimit, &stored, 2);
  for (uint32_t n = b.count + 1u; n <= limit; ++n) {
    std::memcpy(list + 4 * (n - 1), b.block + psb::kFill, 4);
  }
  for (uint32_t n = 1; n <= limit; ++n) {
    unsigned char* e = list + 4 * (n - 1);
    uint32_t a;
    std::memcpy(&a, e, 4);
    if (a != 0) cic_convert(c, reinterpret_cast<const void*>(static_cast<uintptr_t>(a)), e);
  }
  cic_convert(c, list, c.region + cicregion::kUib);
}

}  // namespace

void cic_schedule(CicCall& c, bool automatic) {
  unsigned char* r = c.region;
  c.result("0000");
  if (r[cicregion::kDbdOpen] == 0) {
    open_definitions(c, kCicSiteDi2, kCicSiteDi3);
    r[cicregion::kDbdOpen] = 1;
  }
  if (r[cicregion::kPsbOpen] == 0) {
    open_definitions(c, kCicSitePsbData, kCicSiteP2d);
    r[cicregion::kPsbOpen] = 1;
  }
  if (r[cicregion::kForm] <= 0x20) {
    c.put_address(r + cicregion::kUibAddress, r + cicregion::kUib);
    r[cicregion::kForm] = 'I';
  }
  settle_mapping(c);
  if (c.item) cic_convert(c, c.ops.ims->addr32_get(r + cicregion::kUibAddress), c.item);
  if (c.kind_is("TXR ") && r[cicregion::kScheduled] == 'Y') {
    uib_codes(c, 0x08, 0x03);
    c.result("0008");
    return;
  }
  std::memset(r + cicregion::kUib, 0, cicregion::kList + 4 * cicregion::kEntries - cicregion::kUib);
  unsigned char* q = c.work + cicwork::kAcb;
  std::memcpy(q + cicacb::kWord, automatic ? "AUTO" : "ACBG", 4);
  std::memcpy(q + cicacb::kPsb, c.request + cicreq::kPsb, 8);
  if (automatic) {
    std::memcpy(q + cicacb::kAutoPsb, c.request + cicreq::kPsb, 8);
    std::memcpy(q + cicacb::kAutoValue, c.request + cicreq::kAutoValue, 4);
  }
  std::memcpy(q + cicacb::kCaller, "CICS", 4);
  const unsigned char* option = c.request + cicreq::kOption;
  if (std::memcmp(option, "        ", 8) > 0) {
    if (std::memcmp(option, "IOPCB   ", 8) == 0) {
      std::memcpy(q + cicacb::kCaller, "CDBC", 4);
    } else if (std::memcmp(option, "NOIOPCB ", 8) != 0) {
      return refuse(c, 0x00);
    }
  }
  std::memcpy(q + cicacb::kSettings, r + cicregion::kSettings, cicregion::kSettingsSize);
  c.call(kCicSiteAcbtable, {ims_ref(q, cicacb::kSize), ims_ref(c.work + cicwork::kPsbBlock, 4),
                            ims_ref(c.work + cicwork::kLibArea, 80)});
  if (std::memcmp(q + cicacb::kAnswer, "0000", 4) != 0) return refuse(c, 0x01);
  load_acb(c);
  if (!security_allows(c)) return;
  PsbBlock b{};
  if (!read_psb_block(c, b) || b.count == 0) return refuse(c, 0x05);
  bool database = false;
  for (uint32_t n = 1; n <= b.count && !database; ++n) database = b.entry(n)[psb::kKind] == 'D';
  if (!database) return refuse(c, 0x05);
  fill_list(c, b);
}

void cic_terminate(CicCall& c) {
  unsigned char* r = c.region;
  if (r[cicregion::kScheduled] != 'Y') {
    c.result("0008");
    uib_codes(c, 0x08, 0x07);
    return;
  }
  c.result("0000");
  r[cicregion::kScheduled] = 'N';
  uib_codes(c, 0x00, 0x00);
  std::memset(r + cicregion::kList, 0, 4 * cicregion::kEntries);
  if (r[cicregion::kRegistered] == 1) {
    unsigned char* q = r + cicregion::kZkpm;
    c.put_address(q + ciczkpm::kAddress, r + cicregion::kUibAddress);
    std::memset(q + ciczkpm::kValue, 0, 4);
    cic_zkpm(c, ciczkpm::kRemove);
    r[cicregion::kRegistered] = 0;
  }
  if (r[cicregion::kAcbHeld] == 1) {
    unsigned char* held = c.blocks.geti + imscb::kGetiAcbHandle;
    uint32_t handle;
    std::memcpy(&handle, held, 4);
    if (handle != 0) {
      unsigned char* q = c.blocks.work + imscb::kWorkAcbLoad;
      std::memcpy(q + acbload::kHandle, held, 4);
      std::memcpy(q + acbload::kPsb, c.blocks.geti + imscb::kGetiAcbPsb, 8);
      acb_loader(c, 2);
      std::memset(held, 0, 4);
      std::memset(c.blocks.geti + imscb::kGetiAcbPsb, 0, 8);
    }
    r[cicregion::kAcbHeld] = 0;
  }
  r[cicregion::kForm] = ' ';
}
