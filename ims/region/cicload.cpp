// LOAD: the region's libraries through the settings module, the region definition record through
// the definition reader, the region settings taken from it into the region block, the region
// registered with ACBTABLE, and the operator's start line. GIO-REQUEST and the status areas are
// module state (CicState); in thread mode the whole of LOAD runs under the manager's thread lock,
// which keeps callers of other threads out of them.
#include <cstring>

#include "ims/region/cic.h"
#include "ims/region/utrline.h"

namespace {

// GIO-REQUEST.
namespace gio {
inline constexpr uint32_t kVersion = 0;  // big-endian 1
inline constexpr uint32_t kFunction = 2;
inline constexpr uint32_t kKind = 6;
inline constexpr uint32_t kStatus = 15;
inline constexpr uint32_t kRecord = 192;
inline constexpr uint32_t kRecordSize = 255;
}  // namespace gio


constexpr uint32_t kVariable = 50;

// kNone also covers failures in region kinds that do not report them, so it does not prove that
// the region was prepared.
enum class Failure { kNone, kRegionLibrary, kAccessLibrary, kRecord };

// The word must hold at least 8 characters, blank-padded, because 8 bytes are copied whatever its
// length. The site's result comes back to the caller, unlike in sys_request.
int32_t set_request(CicCall& c, const char* word, void* answer, uint32_t size) {
  std::memcpy(c.work + cicwork::kWord, word, 8);
  return c.call(kCicSiteSet, {ims_ref(c.work + cicwork::kWord, 8), ims_ref(answer, size)});
}

void sys_request(CicCall& c, const char* word, void* answer, uint32_t size) {
  std::memcpy(c.work + cicwork::kWord, word, 8);
  c.call(kCicSiteSys, {ims_ref(c.work + cicwork::kWord, 8), ims_ref(answer, size)});
}

// One request of the definition reader; true when it answered "00".
bool gio_request(CicCall& c, const char* function) {
  unsigned char* g = c.state.gio;
  rt_put_be16(g + gio::kVersion, 1);
  std::memcpy(g + gio::kFunction, function, 4);
  g[gio::kKind] = '3';
  c.call(kCicSiteGio, {ims_ref(g, kCicGioSize)});
  return std::memcmp(g + gio::kStatus, "00", 2) == 0;
}

// Must run before the next gio_request, which passes the same area and may replace the status.
void remember_status(CicCall& c) { std::memcpy(c.state.failed, c.state.gio + gio::kStatus, 2); }

// Reads the definition record and takes the region settings from it; false when the read failed.
bool read_settings(CicCall& c) {
  if (!gio_request(c, "GU  ")) return false;
  const unsigned char* r = c.state.gio + gio::kRecord;
  unsigned char* s = c.region + cicregion::kSettings;  // s[k] is region block 4033 + k
  s[0] = r[71];
  std::memcpy(s + 1, r, 3);
  set_request(c, "GIDETYPE", c.work + cicwork::kIdeType, 1);
  // Both switches are cleared first because only a "KDXA" region asks for them; in other kinds the
  // session test below is then false.
  c.region[cicregion::kDfed] = 0;
  c.region[cicregion::kAert] = 0;
  const bool kdxa = c.kind_is("KDXA");
  if (kdxa) {
    sys_request(c, "GETDFED ", c.region + cicregion::kDfed, 1);
    sys_request(c, "GETAERT ", c.region + cicregion::kAert, 1);
  }
  const bool session = c.region[cicregion::kDfed] == 1 || c.region[cicregion::kAert] == 1;
  // Without a session the record's r[3] and r[4] count only outside "KDXA", with r[3] other than
  // 'T' and an IDE type of 2. So r[3] = 'T' gives 'N' in both settings, while a "KDXA" region with
  // either switch at 1 keeps the 'T'.
  if (!session && (r[3] == 'T' || kdxa || c.work[cicwork::kIdeType] != 2)) {
    s[5] = 'N';  // 4038
    s[4] = 'N';  // 4037
  } else {
    s[5] = r[3];
    s[4] = r[4];
  }
  s[7] = r[57];                   // 4040
  s[8] = r[66];                   // 4041
  s[10] = r[69];                  // 4043
  // Fills s[11] to s[54] from r[5] to r[48]; the blanks below start right behind, at s[55].
  std::memcpy(s + 11, r + 5, 44);  // 4044-4087
  std::memset(s + 55, ' ', 6);    // 4088-4093
  s[64] = 'N';                    // 4097
  std::memset(s + 82, ' ', 8);    // 4115-4122
  sys_request(c, "SETCFG  ", c.state.gio + gio::kRecord, gio::kRecordSize);
  return true;
}

// Steps 2-14: the region prepared, or the first failure.
Failure load_region(CicCall& c) {
  // Until fill_list sets 'Y', cic_terminate answers "0008".
  c.region[cicregion::kScheduled] = 'N';
  std::memcpy(c.region + cicregion::kKind, c.request + cicreq::kKind, 4);
  if (!c.kind_is("QBT ")) c.region[cicregion::kForm] = 'I';
  c.result("0000");
  // Only these two kinds report. In the others a library failure ends LOAD with "0000", before the
  // definition record is opened and ACBTABLE called.
  const bool reported = c.kind_is("TXR ") || c.kind_is("KDXA");
  if (set_request(c, "LOADRGN ", c.state.set_answer, sizeof c.state.set_answer) > 0) {
    if (reported) c.result("0001");
    return reported ? Failure::kRegionLibrary : Failure::kNone;
  }
  if (set_request(c, "LOADDAS ", c.state.set_answer, sizeof c.state.set_answer) > 0) {
    if (reported) c.result("0002");
    return reported ? Failure::kAccessLibrary : Failure::kNone;
  }
  bool open = gio_request(c, "OINP");
  const unsigned char* status = c.state.gio + gio::kStatus;
  // An answer "41" gets one close and one more open; status points into the request area, so
  // remember_status below keeps the second answer.
  if (c.kind_is("KDXA") && std::memcmp(status, "41", 2) == 0) {
    gio_request(c, "CLOS");
    open = gio_request(c, "OINP");
  }
  // In other kinds a failed open only skips the record, and ACBTABLE is called with the settings
  // already in the region block. A failed read, by contrast, ends LOAD before that call.
  if (reported && !open) {
    c.result("0003");
    remember_status(c);
    return Failure::kRecord;
  }
  if (open) {
    bool read = read_settings(c);
    if (!read) {
      c.result("0003");
      remember_status(c);
    }
    gio_request(c, "CLOS");
    if (!read) return reported ? Failure::kRecord : Failure::kNone;
  }
  unsigned char* acb = c.work + cicwork::kAcb;
  std::memcpy(acb + cicacb::kSettings, c.region + cicregion::kSettings,
              cicregion::kSettingsSize);
  std::memcpy(acb + cicacb::kWord, "PUTC", 4);
  c.call(kCicSiteAcbtable, {ims_ref(acb, cicacb::kSize)});
  if (acb[cicacb::kSettings] == 'T') c.request[cicreq::kTestMode] = 'Y';
  if (c.blocks.region[imscb::kRegionLineLevel] > '0') {
    unsigned char* q = c.blocks.work + imscb::kWorkUtrRequest;
    unsigned char* text = c.blocks.work + imscb::kWorkUtrText;
    region_utr_line(q, "ZKIMSCIC");
    std::memset(text, ' ', utrline::kText);
    // The text is 26 characters without its terminating null, so the region kind lands at offsets
    // 26 to 29.
    static const char kStart[] = "STARTING DBCTL RGN TYPE - ";
    std::memcpy(text, kStart, sizeof kStart - 1);
    std::memcpy(text + sizeof kStart - 1, c.request + cicreq::kKind, 4);
    c.call(kCicSiteUtr, {ims_ref(q, utrline::kSize), ims_ref(text, utrline::kText)});
  }
  return Failure::kNone;
}

void show_library(CicCall& c, const char* library) {
  unsigned char* v = c.work + cicwork::kVariable;
  std::memset(v, ' ', kVariable);
  std::memcpy(v, library, std::strlen(library));
  cic_show(c, "DC0042", {ims_ref(v, kVariable)});
}

}  // namespace

void cic_load(CicCall& c) {
  // Read once, so that lock and unlock stay paired.
  const bool lock = c.blocks.region[imscb::kRegionLockSwitch] == 1;
  if (lock) c.call(kImsSiteLock, {});
  switch (load_region(c)) {
    case Failure::kNone: break;
    case Failure::kRegionLibrary: show_library(c, "ZKIMSRGN.LBR"); break;
    case Failure::kAccessLibrary: show_library(c, "ZKIMSDAS.LBR"); break;
    // The status comes from failed, since the close after a failed read reuses GIO-REQUEST. The
    // message is shown before the unlock because shown and text are module state too.
    case Failure::kRecord:
      c.call(kCicSiteSta, {ims_ref(c.state.failed, 2), ims_ref(c.state.shown, 5),
                           ims_ref(c.state.text, 40)});
      cic_show(c, "DC0043", {ims_ref(c.state.shown, 5), ims_ref(c.state.text, 40)});
      break;
  }
  // Done after a failure as well: cic_schedule stores this address itself only when the form is
  // blank or lower, and otherwise relies on this one.
  c.put_address(c.region + cicregion::kUibAddress, c.region + cicregion::kUib);
  if (lock) c.call(kImsSiteUnlock, {});
}
