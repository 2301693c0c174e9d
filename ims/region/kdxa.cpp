/*
 * Serves one KDXA-REQUEST per call: checks the version, finds the control blocks, gets the work
 * block, and hands the function number to one handler. Handlers build their sub-requests inside
 * the work block and reach the other modules by site number through the call-name table. The
 * session flags in the GETI block carry state from one call to the next, so a commit, backout or
 * allocation is refused once the session is marked signed off. Return and reason codes are cleared
 * before the handler runs, so a handler writes them only to report a refusal or failure.
 */
#include "ims/region/kdxa.h"

#include <cstring>

#include "ims/region/cic.h"

namespace {

constexpr uint8_t kTraceModule = 0x33;
constexpr uint8_t kEventRequest = 0x15;
constexpr uint16_t kVersion = 1;

// Session flags in IMSCB-GETI-BLOCK.
constexpr uint32_t kSignedOn = 186, kPsbAllocated = 187, kDfed = 188;

// ACB-PSB-BLOCK as ACBTABLE answers it for "PCBA".
constexpr uint32_t kPsbCount = 24;    // native 2
// The four bytes that mark an entry without an address; pcb_address compares each requested entry
// with them.
constexpr uint32_t kPsbFill = 34;     // native 4
constexpr uint32_t kPsbEntries = 48;  // entry n at 48 + 16n, the PCB address first

const unsigned char kControl[2] = {0xFF, 0xFF};

// Site numbers index the table built in kdxa_names, after the manager's own entries. The order
// here must match the order of the names there, or a call goes to the wrong module.
enum KdxaSite : int {
  kSiteCb = kImsModuleSites,  // ZKIMSCB
  kSiteSys,                   // DBX42SYS
  kSiteCan,                   // DBX42CAN
  kSiteSet,                   // DBX42SET
  kSiteDli,                   // COBOLDLI
  kSiteTdli,                  // CBLTDLI
  kSiteAcb,                   // ACBTABLE
  kSiteCat,                   // ZKIMSCAT
  kSiteCc0,                   // ZKIMSCC0
  kSiteCodeset,               // _CODESET
  kSiteExt,                   // ZKIMSEXT
  kSiteCic,                   // ZKIMSCIC
};

// What the handlers share during one request. The methods are const because they change only the
// blocks pointed to, not this struct; work stays null until kdxa_request has allocated it, so no
// handler may run earlier.
struct Call {
  const KdxaOps& ops;
  ImsBlocks blocks;
  unsigned char* work;  // KDXA-WORK-BLOCK
  unsigned char* request;
  unsigned char* second;
  unsigned char* third;

  const ImsOps& ims() const { return *ops.ims; }
  // Returns a reference into the GETI block, so assigning to it changes the session itself.
  unsigned char& flag(uint32_t offset) const { return blocks.geti[offset]; }
  // The called module's answer is dropped here; handlers learn of a failure from the storage they
  // passed, such as the INID status or the UIB.
  void call(int site, std::initializer_list<ImsArg> args) const {
    ims_call(ims(), kdxa_names(), site, args);
  }
  void codes(uint16_t rc, uint16_t reason) const {
    rt_put_be16(request + kdxareq::kReturn, rc);
    rt_put_be16(request + kdxareq::kReason, reason);
  }
  // The request word into the work block, sent alone to site.
  void send(int site, const char* word) const {
    // Copies exactly 8 bytes, so shorter words must be blank-padded by the caller, as in "DFEDLON
    // ".
    std::memcpy(work + kdxawork::kWord, word, 8);
    call(site, {ims_ref(work + kdxawork::kWord, 8)});
  }
  // COBOLDLI's control call of function (4 characters).
  void control(const char* function) const {
    call(kSiteDli, {ims_ref(kControl, 2), ims_ref(function, 4)});
  }
  void commit() const {
    unsigned char* q = work + kdxawork::kCc0;
    std::memcpy(q + cc0req::kFunction, "COMMIT  ", 8);
    const uint16_t one = 1;
    std::memcpy(q + cc0req::kFlag, &one, 2);
    call(kSiteCc0, {ims_ref(q, cc0req::kSize)});
  }
};

// The entries looked up at sign-on; the answers are not used.
void look_up(const Call& c) {
  for (const char* name : {"ZKIMSSYS", "ZKIMSACB", "ZKIMSD2 "}) c.ops.eloc(name, 8);
}

// length bytes of text (8 or 4) into out: padded in the conversion area, converted from EBCDIC
// when any byte looks like it (above X'C0' or X'40'), every X'00' then a space.
void convert(const Call& c, const unsigned char* text, uint16_t length, unsigned char* out) {
  // The text is worked on in the area and copied out last, so the caller's item is never altered.
  // A null text gives blanks.
  unsigned char* area = c.work + kdxawork::kArea;
  std::memset(area, ' ', 12);
  if (text) std::memcpy(area, text, length);
  std::memcpy(c.work + kdxawork::kConvLength, &length, 2);
  uint16_t ebcdic = 0;
  for (uint16_t i = 0; i < length; ++i) {
    // One matching byte is enough to convert the whole text: X'C1' (an EBCDIC A) counts, while an
    // ASCII A, X'41', does not.
    if (area[i] > 0xC0 || area[i] == 0x40) ++ebcdic;
  }
  std::memcpy(c.work + kdxawork::kEbcdic, &ebcdic, 2);
  if (ebcdic != 0) {
    static const unsigned char kToAscii = 0;
    rt_put_be32(c.work + kdxawork::kTextLength, length);
    c.call(kSiteCodeset, {ims_ref(&kToAscii, 1), ims_ref(c.work + kdxawork::kTextLength, 4),
                          ims_ref(area, length)});
  }
  for (uint16_t i = 0; i < length; ++i) {
    if (area[i] == 0) area[i] = ' ';
  }
  std::memcpy(out, area, length);
}

// The UIB's two return-code bytes (+4, +5) as one halfword; 0 when there is no UIB to read.
uint16_t uib_codes(const Call& c) {
  const auto* uib = static_cast<const unsigned char*>(c.ims().addr32_get(c.work + kdxawork::kUib));
  if (!uib || !c.ims().low_owns(uib, 6)) return 0;
  // For example, bytes X'08' and X'05' give X'0805'; any nonzero result is treated as a failure by
  // both allocation functions.
  return static_cast<uint16_t>((uib[4] << 8) | uib[5]);
}

void sign_on(const Call& c) {
  c.flag(kSignedOn) = 'Y';
  c.flag(kPsbAllocated) = 'N';
  unsigned char& code = c.blocks.region[imscb::kRegionKind];
  if (code == 5 || code == 7) look_up(c);
  c.flag(kDfed) = '0';
  if (c.third && std::memcmp(c.third, "DFED/IMS", 8) == 0) {
    look_up(c);
    c.flag(kDfed) = '1';
    c.send(kSiteSys, "DFEDLON ");
    code = 7;
  } else if (c.third && std::memcmp(c.third, "/AERTDLI", 8) == 0) {
    c.send(kSiteSys, "AERTLON ");
  }
  unsigned char* status = c.work + kdxawork::kStatus;
  std::memset(status, 0, 2);
  c.call(kSiteDli, {ims_ref(kControl, 2), ims_ref("INID", 4), ims_ref(status, 2)});
  int16_t answered;
  std::memcpy(&answered, status, 2);
  // Only a positive status stops sign-on, with 12 and that status as the reason; zero and negative
  // values go on.
  if (answered > 0) return c.codes(12, static_cast<uint16_t>(answered));
  c.send(kSiteCan, "INITKDXA");
  c.call(kSiteExt, {});
  unsigned char* cat = c.work + kdxawork::kCat;
  std::memcpy(cat, "OPENCAT ", 8);
  c.call(kSiteCat, {ims_ref(cat, kdxawork::kCatSize)});
  c.send(kSiteSet, "LOADMVS ");
}

// The work is committed before DETACHAL is sent, and DBX42CAN is cancelled last because it must
// still receive that word.
void sign_off(const Call& c) {
  if (c.flag(kSignedOn) == 'N') return c.codes(16, 4);
  c.flag(kSignedOn) = 'N';
  c.flag(kPsbAllocated) = 'N';
  c.commit();
  if (c.flag(kDfed) == '1') c.flag(kDfed) = '0';
  c.send(kSiteCan, "DETACHAL");
  ims_cancel(c.ims(), kdxa_names(), kSiteCan);
}

void allocate(const Call& c) {
  if (c.flag(kSignedOn) == 'N') return c.codes(16, 5);
  if (c.flag(kPsbAllocated) == 'Y') return c.codes(16, 6);
  c.flag(kPsbAllocated) = 'Y';
  unsigned char* w = c.work;
  convert(c, c.second, 8, w + kdxawork::kPsb);
  if (c.third) {
    convert(c, c.third, 8, w + kdxawork::kWord);
  } else {
    // The field doubles as the request word, so without this an earlier word such as "LOADMVS "
    // would be passed on as the option.
    std::memset(w + kdxawork::kWord, ' ', 8);
  }
  // convert has turned binary zeros into blanks, so an item of zeros counts as no option and the
  // shorter call is made.
  if (std::memcmp(w + kdxawork::kWord, "        ", 8) > 0) {
    c.call(kSiteTdli, {ims_ref("PCB ", 4), ims_ref(w + kdxawork::kPsb, 8),
                       ims_ref(w + kdxawork::kUib, 4), ims_ref(w + kdxawork::kWord, 8)});
  } else {
    c.call(kSiteTdli,
           {ims_ref("PCB ", 4), ims_ref(w + kdxawork::kPsb, 8), ims_ref(w + kdxawork::kUib, 4)});
  }
  if (const uint16_t codes = uib_codes(c)) {
    // The flag was set before the call, so a failed allocation must take it back, or the next
    // attempt would be refused with 16/6.
    c.flag(kPsbAllocated) = 'N';
    c.codes(12, codes);
  }
}

// Unlike allocate, this sets the allocated flag only after the UIB shows no codes, and it does not
// test whether a PSB is already allocated.
void allocate_automatically(const Call& c) {
  if (c.flag(kSignedOn) == 'N') return c.codes(16, 5);
  unsigned char* q = c.work + kdxawork::kCic;
  std::memset(q, 0, cicreq::kSize);
  std::memcpy(q + cicreq::kFunction, "AUTO", 4);
  convert(c, c.second, 8, q + cicreq::kPsb);
  // The default value, replaced only when the third item is passed and compares above blanks.
  std::memcpy(q + cicreq::kAutoValue, "AP  ", 4);
  if (c.third && std::memcmp(c.third, "    ", 4) > 0)
    convert(c, c.third, 4, q + cicreq::kAutoValue);
  c.call(kSiteCic, {ims_ref(q, cicreq::kSize), ims_ref(c.work + kdxawork::kUib, 4)});
  if (const uint16_t codes = uib_codes(c)) return c.codes(12, codes);
  c.flag(kPsbAllocated) = 'Y';
}

void release(const Call& c) {
  // Requires exactly 'Y', whereas the signed-on tests refuse only 'N'.
  if (c.flag(kPsbAllocated) != 'Y') return c.codes(16, 7);
  c.flag(kPsbAllocated) = 'N';
  c.control("GOBK");
  unsigned char* q = c.work + kdxawork::kAcb;
  std::memcpy(q, "AUTZ", 4);
  c.call(kSiteAcb, {ims_ref(q, kdxawork::kAcbSize)});
}

// Function 9. PCB numbers start at 1: 0, like a number past the PSB's count, answers 12/1, and so
// does a PSB block or PCB entry that does not lie in live low storage.
void pcb_address(const Call& c) {
  const uint16_t n = c.second ? rt_get_be16(c.second) : 0;
  std::memcpy(c.work + kdxawork::kStatus, &n, 2);
  unsigned char* q = c.work + kdxawork::kAcb;
  std::memcpy(q, "PCBA", 4);
  c.call(kSiteAcb, {ims_ref(q, kdxawork::kAcbSize), ims_ref(c.work + kdxawork::kPsbBlock, 4)});
  const auto* block =
      static_cast<const unsigned char*>(c.ims().addr32_get(c.work + kdxawork::kPsbBlock));
  // PCB 2 lies at 48 + 32 = 80, so the block must own at least 84 bytes for its address to be
  // read.
  const uint32_t entry = kPsbEntries + 16u * n;
  uint16_t count = 0;
  if (block && c.ims().low_owns(block, kPsbEntries)) std::memcpy(&count, block + kPsbCount, 2);
  // With no readable block the count stays 0, so every number from 1 up fails on the count test
  // before the null block reaches low_owns.
  if (n == 0 || count < n || !c.ims().low_owns(block, entry + 4)) return c.codes(12, 1);
  if (!c.third) return;
  // An entry equal to the fill value is answered as a zero address, not as an error.
  if (std::memcmp(block + entry, block + kPsbFill, 4) == 0) {
    std::memset(c.third, 0, 4);
  } else {
    std::memcpy(c.third, block + entry, 4);
  }
}

void dispatch(const Call& c, uint16_t function) {
  // Applied here to functions 3 to 5 only; sign-off and the allocation functions make their own
  // test because their reason codes or further checks differ.
  const bool signed_off = c.flag(kSignedOn) == 'N';
  switch (function) {
    case 1:
      return sign_on(c);
    case 2:
      return sign_off(c);
    case 3:
    case 4:
    case 5:
      if (signed_off) return c.codes(16, 5);
      if (function == 3) return c.commit();
      return c.control(function == 4 ? "SCKP" : "RLBK");
    case 6:
      return allocate(c);
    case 7:
      return allocate_automatically(c);
    case 8:
      return release(c);
    case 9:
      return pcb_address(c);
    default:
      return c.codes(16, 2);
  }
}

}  // namespace

ImsNames& kdxa_names() {
  static ImsNames names{"ZKIMSCB",  "DBX42SYS", "DBX42CAN", "DBX42SET", "COBOLDLI", "CBLTDLI",
                        "ACBTABLE", "ZKIMSCAT", "ZKIMSCC0", "_CODESET", "ZKIMSEXT", "ZKIMSCIC"};
  return names;
}

int32_t kdxa_request(KdxaState& state, const KdxaOps& ops, unsigned char* request,
                     unsigned char* second, unsigned char* third) {
  // Tested before any block is touched, so a wrong version is answered 16/1 without set-up or
  // trace.
  if (rt_get_be16(request + kdxareq::kVersion) != kVersion) {
    rt_put_be16(request + kdxareq::kReturn, 16);
    rt_put_be16(request + kdxareq::kReason, 1);
    return 0;
  }
  const ImsOps& ims = *ops.ims;
  ImsNames& names = kdxa_names();
  // Must precede ims_blocks on a first call; threads that still see the flag unset may each make
  // this call.
  if (!__atomic_load_n(&state.started, __ATOMIC_ACQUIRE)) ims_call(ims, names, kSiteCb, {});
  Call c{ops, ims_blocks(ims, names), nullptr, request, second, third};
  const ImsTrace trace(ims, c.blocks, kTraceModule);
  int32_t rc = trace.before(0);
  // A region kind still 0 becomes 5 at first use, which also makes sign_on do its look-ups.
  ims_once(ims, names, c.blocks, state.started, [&c] {
    unsigned char& code = c.blocks.region[imscb::kRegionKind];
    if (code == 0) code = 5;
  });
  c.work = ims_alloc(ims, names, c.blocks, c.blocks.work + kdxawork::kAnchor, kdxawork::kSize,
                     kdxawork::kId, nullptr);
  c.codes(0, 0);
  dispatch(c, rt_get_be16(request + kdxareq::kFunction));
  if (trace.on()) {
    // The function, the return and reason codes and a zero halfword, of which 6 bytes are told.
    unsigned char data[8] = {};
    // Copied after dispatch, so the trace shows the final codes beside the function.
    std::memcpy(data, request + kdxareq::kFunction, 6);
    std::memset(c.blocks.work + imscb::kWorkResult + 6, 0, 2);
    rc = trace.data(rc, kEventRequest, data, 6);
  }
  return trace.after(rc);
}
