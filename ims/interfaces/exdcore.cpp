// The EXEC DLI run time's core (exdcore.h): the entry steps, the dispatch, the commands the module
// carries out itself, and the DL/I command with its DIB fill, status check and abend windows.
//
// Bounds the caller's block cannot be trusted with: a copy into the I/O area that would pass its
// last byte is refused before anything is called (DIB status "AJ"); a segment move stops at the
// end of the area; the key copy takes at most what a PCB holds behind its key feedback offset; a
// PCB number of 0 or above the PSB block's PCB count has no PCB.
#include "ims/interfaces/exdcore.h"

#include <cstring>

namespace {

using namespace exd;

// The order must follow the site enumeration, because exd_site_program indexes this table by site.
// The assertion below checks the number of names, not their order.
constexpr const char* kSitePrograms[] = {"DBX42LIT", "DBX42SYS", "ZKIMSCIC", "CBLTDLI", "ACBTABLE",
                                         "ZKIMSCB_FREE", "ZKIMSWND", "DBX42STO", "COBOLDLI"};
static_assert(sizeof kSitePrograms / sizeof *kSitePrograms ==
              static_cast<int>(kExdSiteCount) - static_cast<int>(kImsModuleSites));

// REGION-PSB-BLOCK: PCB count (native halfword) at 24, region type at 28, entries of 16 bytes from
// 40 (name, PCB address, type).
constexpr uint32_t kPsbCount = 24, kPsbRegionType = 28, kPsbEntries = 40, kPsbEntrySize = 16,
                   kEntryAddress = 8, kEntryType = 12;
// PCB fields the DIB is filled from.
constexpr uint32_t kPcbDbd = 0, kPcbLevel = 8, kPcbStatus = 10, kPcbSegment = 20,
                   kPcbKeyLength = 28;
// The lengths CBL_MEMCK must confirm.
constexpr uint32_t kKeyCopyCheck = 81, kPcbCheck = 60;
constexpr uint32_t kRequestRecord = 176, kGpcbAnswer = 120, kCicRequest = 33, kZkpm = 14;
// The help answer holds five lines of 80 bytes, of which status_abend shows at most four, cut to
// the window's 76-byte lines.
constexpr uint32_t kHelp = 400, kHelpLine = 80, kLine = 76;
// Serves both as the value of the length word passed with CHKP and XRST and as the declared size
// of the caller's data areas in issue.
constexpr uint32_t kCheckpointLength = 32760;
// Offset of the region's mode in the GETSTATE answer.
constexpr uint32_t kRegionMode = 37;

// One call in progress: the state, the operations, the items and the last called module's result.
struct Call {
  // References the module's lasting state and the caller's items, and lives for one exd_call.
  ExdState& st;
  const ExdOps& ops;
  ImsNames& names;
  const ExdItems& items;
  int32_t rc;

  unsigned char* block() const { return items.block; }
  unsigned char* dib() const { return items.dib; }
  // Areas are numbered from 1, so area(1) is areas[0].
  unsigned char* area(int k) const { return items.areas[k - 1]; }
  uint16_t version() const { return rt_get_be16(block() + kBlockVersion); }
  uint16_t length() const { return rt_get_be16(block() + kBlockLength); }
  bool code(const char* c) const { return std::memcmp(block() + kBlockCode, c, 4) == 0; }

  // Each call replaces rc, so exd_call answers the result of whatever was called last, which may
  // be a control request or the freeing of storage.
  int32_t call(int site, std::initializer_list<ImsArg> args) {
    rc = ims_call(ops.ims, names, site, args);
    return rc;
  }
  void status(const char* s) const { std::memcpy(dib() + 2, s, 2); }
};

// Compares exactly four bytes; shorter words must be padded with blanks by the caller.
bool is(const unsigned char* p, const char* text) { return std::memcmp(p, text, 4) == 0; }

// --- First call ---------------------------------------------------------------------------------

void initialise(Call& c) {
  ExdState& st = c.st;
  std::memset(st.literals, ' ', sizeof st.literals);
  c.call(kExdSiteLit, {ims_ref("ZKIMSEXD  ", 10), ims_ref(st.literals, sizeof st.literals)});
  std::memset(st.getstate, 0, sizeof st.getstate);
  rt_put_be16(st.getstate, sizeof st.getstate);
  c.call(kExdSiteSys, {ims_ref("GETSTATE", 8), ims_ref(st.getstate, sizeof st.getstate)});
  // The preset is not the "Y " that schedule looks for, so scheduling in a terminal region stays
  // refused unless the variable supplies it.
  std::memcpy(st.pcbcall, "? ", 2);
  c.ops.env(c.ops.ims.context, "ZKIMS_PCBCALL", st.pcbcall, 2);
  char dosvs = ' ';
  c.ops.env(c.ops.ims.context, "KS_IMS_DOSVS_PCB", &dosvs, 1);
  // Any first character above a space switches the mode on.
  st.dosvs = static_cast<unsigned char>(dosvs) > ' ' ? 'Y' : 'N';
  st.keep = 'N';
  st.mode = ' ';
  st.position = 1;
  st.segments = 0;
  std::memset(st.gars, 0, sizeof st.gars);
  st.initialised = true;
}

bool terminal_region(const Call& c) {
  const unsigned char* mode = c.st.getstate + kRegionMode;
  return is(mode, "TM  ") || is(mode, "KDXA");
}

// --- Storage ------------------------------------------------------------------------------------

// A ZKPM request of function with its native address at +2, sent to DBX42SYS.
void zkpm(Call& c, unsigned char* q) {
  // Byte 0 is the function, byte 1 the answer, +2 the native address, +6 the mapped one and +10
  // the length, big-endian. This code sends 5 to ask for the mapped address of a native one, 1 to
  // map, 4 to get the native address back and 2 to end the mapping.
  c.call(kExdSiteSys, {ims_ref("ZKPM    ", 8), ims_ref(q, kZkpm)});
}

void obtain(Call& c) {
  unsigned char* b = c.block();
  // Cleared first, so that a refused request leaves zero and a later release does nothing.
  std::memset(b + kBlockStorage, 0, 4);
  const uint32_t size = c.length();
  unsigned char cell[4] = {};
  unsigned char size_word[4];
  // The allocator gets the size as a native word, unlike the big-endian fields of the block and of
  // the mapping request.
  std::memcpy(size_word, &size, 4);
  const int32_t refused = c.call(
      kImsSiteAlloc, {ims_ref(cell, 4), ims_ref(size_word, 4), ims_value(kStorageBlockId)});
  auto* storage = static_cast<unsigned char*>(c.ops.ims.addr32_get(cell));
  if (refused != 0 || !storage) {
    char reply[6];
    std::memset(reply, ' ', sizeof reply);
    c.call(kExdSiteWnd, {ims_ref("EXD002", 6), ims_ref(reply, sizeof reply)});
    c.call(kExdSiteStop, {});
    return;
  }
  std::memset(storage, 0, size);
  // The native address is the starting value; the mapped or the converted form replaces it below
  // when one applies.
  std::memcpy(b + kBlockStorage, cell, 4);
  c.st.mode = ' ';
  // The block in mapped storage wants the storage mapped too. A block above 4 GB cannot be named
  // in the query, and mapped storage lies in low storage: it counts as not mapped.
  unsigned char q[kZkpm] = {5};
  if (c.ops.ims.addr32_put(q + 2, b)) {
    zkpm(c, q);
    uint32_t mapped;
    std::memcpy(&mapped, q + 6, 4);
    if (mapped != 0) {
      unsigned char m[kZkpm] = {1};
      std::memcpy(m + 2, cell, 4);
      rt_put_be32(m + 10, size);
      zkpm(c, m);
      // If the mapping is refused the mode stays blank and the storage is handed out unmapped by
      // the steps below.
      if (m[1] == 1) {
        std::memcpy(b + kBlockStorage, m + 6, 4);
        c.st.mode = 'M';
      }
    }
  }
  if (c.st.mode != ' ') return;
  // GMEC callers get the address in the form ptrfn2 produces, GME4 callers the four bytes of the
  // native address. The mode records which, because release has to turn the field back.
  if (c.code("GMEC")) {
    c.st.mode = 'C';
    void* p = storage;
    c.rc = c.ops.ptrfn2(c.ops.ims.context, b + kBlockStorage, &p);
  } else {
    c.st.mode = 'P';
  }
}

void release(Call& c) {
  unsigned char* field = c.block() + kBlockStorage;
  static const unsigned char kZero[4] = {};
  // A zero field means nothing is held. dli_command is followed by a release whether or not
  // storage was obtained, and this makes that harmless.
  if (std::memcmp(field, kZero, 4) == 0) return;
  unsigned char cell[4] = {};
  if (c.st.mode == 'C') {
    void* p = nullptr;
    c.rc = c.ops.ptrfn1(c.ops.ims.context, field, &p);
    c.ops.ims.addr32_put(cell, p);
  } else if (c.st.mode == 'M') {
    unsigned char q[kZkpm] = {4};
    std::memcpy(q + 6, field, 4);
    zkpm(c, q);
    std::memcpy(cell, q + 2, 4);
    // The mapping ends before the storage is freed. The request is sent again as it came back,
    // with both addresses in it.
    q[0] = 2;
    zkpm(c, q);
  } else {
    std::memcpy(cell, field, 4);
  }
  c.call(kExdSiteFree, {ims_ref(cell, 4)});
  // Keeps a second release from freeing the same storage again.
  std::memset(field, 0, 4);
}

// --- PSB and PCBs -------------------------------------------------------------------------------

unsigned char* psb_block(Call& c) {
  unsigned char record[kRequestRecord];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record, "PCBA", 4);
  // Starts as zero, so that a request left unanswered gives a null block, which entry and
  // bmp_region accept.
  unsigned char cell[4] = {};
  c.call(kExdSiteAcb, {ims_ref(record, sizeof record), ims_ref(cell, 4)});
  return static_cast<unsigned char*>(c.ops.ims.addr32_get(cell));
}

bool bmp_region(const unsigned char* psb) { return psb && is(psb + kPsbRegionType, "BMP "); }

// Entry n of the PSB block, or null for no block, 0 or a number past its PCB count.
unsigned char* entry(const unsigned char* psb, uint32_t n) {
  if (!psb || n == 0) return nullptr;
  uint16_t count;
  std::memcpy(&count, psb + kPsbCount, 2);
  if (n > count) return nullptr;
  // Entries count from 1: number 2 lies at 40 + 16 = 56.
  return const_cast<unsigned char*>(psb) + kPsbEntries + kPsbEntrySize * (n - 1);
}

unsigned char* pcb_of(const Call& c, const unsigned char* e) {
  return e ? static_cast<unsigned char*>(c.ops.ims.addr32_get(e + kEntryAddress)) : nullptr;
}

// Whether CBL_MEMCK confirms all of length bytes at pcb.
bool accessible(Call& c, unsigned char* pcb, uint32_t length) {
  if (!pcb) return false;
  void* p = pcb;
  unsigned char n[4];
  // The length goes in big-endian and the confirmed length is read from the same word. A range
  // confirmed only in part counts as not accessible.
  rt_put_be32(n, length);
  c.rc = c.ops.memck(c.ops.ims.context, &p, n);
  return c.rc == 0 && rt_get_be32(n) >= length;
}

void copy_key(Call& c) {
  const unsigned char* psb = psb_block(c);
  uint32_t n = rt_get_be16(c.block() + kBlockPcb);
  // In this mode a BMP program's numbers leave out the first PCB, so its PCB 1 is entry 2 of the
  // block. dli_command applies the same shift.
  if (c.st.dosvs == 'Y' && bmp_region(psb)) ++n;
  unsigned char* pcb = pcb_of(c, entry(psb, n));
  // The key length is read from the PCB only after the check. On failure nothing is copied and the
  // DIB status is left alone.
  if (!accessible(c, pcb, kKeyCopyCheck) || !c.area(1)) return;
  // The smallest of three lengths wins: the caller's field, the key in the PCB and the copy limit.
  // A 50-byte field with a 12-byte key gets 12 bytes, and the rest of the field is untouched.
  uint32_t length = c.length();
  const uint32_t key = rt_get_be32(pcb + kPcbKeyLength);
  if (length > key) length = key;
  if (length > kKeyCopyMax) length = kKeyCopyMax;
  std::memcpy(c.area(1), pcb + kKeyFeedback, length);
}

void schedule(Call& c) {
  // In a TM or KDXA region the command is refused before any module is called, unless the
  // environment allowed it at the first call.
  if (terminal_region(c) && std::memcmp(c.st.pcbcall, "Y ", 2) != 0) {
    c.status("TC");
    return;
  }
  char request[kCicRequest];
  std::memset(request, ' ', sizeof request);
  std::memcpy(request, "ADRE", 4);
  c.call(kExdSiteCic, {ims_ref(request, sizeof request)});
  unsigned char count[4];
  rt_put_be32(count, 4);
  unsigned char cell[4] = {};
  // PCB and PCBS differ in this option alone.
  const char* option = c.code("PCBS") ? "IOPCB   " : "NOIOPCB ";
  c.call(kExdSiteDli, {ims_ref(count, 4), ims_ref("PCB ", 4), ims_ref(c.block() + kBlockName, 8),
                       ims_ref(cell, 4), ims_ref(option, 8)});
  c.status("  ");
  const auto* uib = static_cast<const unsigned char*>(c.ops.ims.addr32_get(cell));
  // No UIB answered is a scheduling that did not succeed.
  const unsigned f = uib ? uib[4] : 0xFF, d = uib ? uib[5] : 0xFF;
  if (f == 0 && d == 0) return;
  if (f == 0x08 && d == 0x01) {
    c.status("TA");
  } else if (f == 0x08 && d == 0x03) {
    c.status("TC");
  } else if (f == 0x08 && d == 0x05) {
    c.status("TE");
  } else {
    c.status("TJ");
  }
}

void terminate(Call& c) {
  if (terminal_region(c)) {
    c.status("TJ");
    return;
  }
  unsigned char count[4];
  rt_put_be32(count, 1);
  // TERM itself brings back no UIB address, so the GUIB request below fetches it to judge the
  // outcome.
  c.call(kExdSiteDli, {ims_ref(count, 4), ims_ref("TERM", 4)});
  char request[kCicRequest];
  std::memset(request, ' ', sizeof request);
  std::memcpy(request, "GUIB", 4);
  unsigned char cell[4] = {};
  c.call(kExdSiteCic, {ims_ref(request, sizeof request), ims_ref(cell, 4)});
  c.status("  ");
  const auto* uib = static_cast<const unsigned char*>(c.ops.ims.addr32_get(cell));
  const unsigned f = uib ? uib[4] : 0xFF, d = uib ? uib[5] : 0xFF;
  if (f == 0 && d == 0) return;
  c.status(f == 0x08 && d == 0x07 ? "TG" : "TJ");
}

// --- Segments and paths -------------------------------------------------------------------------

// GSIO: the next retrieved segment from the I/O area to area 1, cut at the area's end.
void move_next(Call& c) {
  ExdState& st = c.st;
  if (st.segments <= 0) return;
  // Counted down even if nothing can be copied, so that repeated GSIO commands come to an end.
  --st.segments;
  // The position counts from 1, the offset from 0.
  const uint32_t at = st.position - 1;
  uint32_t length;
  if (st.variable == 'Y') {
    // A variable segment starts with its own big-endian length, which covers those two bytes too:
    // 20 at position 1 puts the next segment at 21. The test keeps the length field itself inside
    // the area.
    length = at + 2 <= kIoArea ? rt_get_be16(st.io + at) : 0;
  } else {
    uint16_t returned;
    // A native halfword behind the 15 level marks of the GARS answer.
    std::memcpy(&returned, st.gars + 15, 2);
    length = c.length() < returned ? c.length() : returned;
  }
  if (at >= kIoArea) length = 0;
  if (length > kIoArea - at) length = kIoArea - at;
  if (c.area(1) && length) std::memcpy(c.area(1), st.io + at, length);
  st.position += length;
}

// The length of area 1's data: the block's, or a variable segment's own length field.
uint32_t data_length(const Call& c) {
  if (c.st.variable == 'Y') return c.area(1) ? rt_get_be16(c.area(1)) : 0;
  return c.length();
}

// Whether length bytes fit the I/O area from the current position; if not, DIB status "AJ".
bool fits(Call& c, uint32_t length) {
  // Position 101 with 50 bytes ends at byte 150. The sum is taken in 64 bits so that it cannot
  // wrap.
  if (c.st.position - 1 + uint64_t{length} <= kIoArea) return true;
  c.status("AJ");
  return false;
}

void add_segment(Call& c) {
  ExdState& st = c.st;
  // PSG1 opens a path and PSG2 appends to it. The keep switch stops the following DL/I command
  // from clearing the area; exd_call resets it once that command is done.
  if (c.code("PSG1")) {
    std::memset(st.io, 0, sizeof st.io);
    st.position = 1;
    st.keep = 'Y';
  }
  const uint32_t length = data_length(c);
  // A refused segment leaves the position unchanged, so those gathered before it stay intact.
  if (!fits(c, length)) return;
  if (c.area(1) && length) std::memcpy(st.io + st.position - 1, c.area(1), length);
  st.position += length;
}

void query(Call& c) {
  unsigned char* d = c.dib();
  // Blanks the status and the segment name in one go, then sets level "00" and a zero key length.
  // Version 1 of the DIB has the level at 12, later versions at 14.
  std::memset(d + 2, ' ', 10);
  const uint32_t level = c.version() == 1 ? 12 : 14;
  std::memcpy(d + level, "00", 2);
  std::memset(d + level + 2, 0, 2);
}

// --- The DL/I command ---------------------------------------------------------------------------

bool one_of(const char* function, std::initializer_list<const char*> list) {
  for (const char* f : list) {
    if (std::memcmp(function, f, 4) == 0) return true;
  }
  return false;
}

void control(Call& c, const char* word, unsigned char* answer = nullptr, uint32_t width = 0) {
  // X'FFFF' in place of an item count marks a control request. These go to COBOLDLI directly,
  // while the program's DL/I calls go through CBLTDLI.
  static const unsigned char kControl[2] = {0xFF, 0xFF};
  if (answer) {
    c.call(kExdSiteProcessor, {ims_ref(kControl, 2), ims_ref(word, 4), ims_ref(answer, width)});
  } else {
    c.call(kExdSiteProcessor, {ims_ref(kControl, 2), ims_ref(word, 4)});
  }
}

// Line 1 of the abend window: "FUNCTION: ffff  PCB NO: nnn", the rest spaces.
void function_line(char* line, const char* function, uint32_t pcb_number) {
  std::memset(line, ' ', kLine);
  std::memcpy(line, "FUNCTION: ", 10);
  std::memcpy(line + 10, function, 4);
  std::memcpy(line + 14, "  PCB NO: ", 10);
  // The window has room for three digits: 12 shows as 012, and 1234 as 234.
  const uint32_t n = pcb_number % 1000;
  line[24] = static_cast<char>('0' + n / 100);
  line[25] = static_cast<char>('0' + n / 10 % 10);
  line[26] = static_cast<char>('0' + n % 10);
}

// Window EXD001 with the reply's status part, the status text and five lines; "T " ends the run
// through DBX42STO; should that return, the DIB status is the reply's.
void abend_window(Call& c, char* reply, const char* text, char lines[5][kLine]) {
  c.call(kExdSiteWnd, {ims_ref("EXD001", 6), ims_ref(reply, 6), ims_ref(text, 10),
                       ims_ref(lines[0], kLine), ims_ref(lines[1], kLine), ims_ref(lines[2], kLine),
                       ims_ref(lines[3], kLine), ims_ref(lines[4], kLine)});
  if (std::memcmp(reply, "T ", 2) == 0) c.call(kExdSiteStop, {});
  c.status(reply + 2);
}

void invalid_pcb(Call& c, const char* function, uint32_t pcb_number) {
  // If the run continues after the window, the DIB gets "GE" unless the window changed the reply.
  char reply[6] = {' ', ' ', 'G', 'E', ' ', ' '};
  char lines[5][kLine];
  std::memset(lines, ' ', sizeof lines);
  function_line(lines[0], function, pcb_number);
  static const char kAbend[] = "DLI ABEND 476 - INVALID PCB ADDRESS ";
  std::memcpy(lines[1], kAbend, sizeof kAbend - 1);
  abend_window(c, reply, c.st.literals + 10, lines);
}

bool above_spaces(const unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // The first byte that is not a space decides, as in a comparison with spaces: a line starting
    // with X'00' is not above them, whatever follows.
    if (p[i] != ' ') return p[i] > ' ';
  }
  return false;
}

void status_abend(Call& c, const char* function, uint32_t pcb_number, const unsigned char* pcb) {
  const unsigned char* s = pcb + kPcbStatus;
  char reply[6];
  std::memset(reply, ' ', sizeof reply);
  char text[10];
  std::memset(text, ' ', sizeof text);
  // A status of binary zeros cannot be shown, so a stored text stands in for it and the reply's
  // status part stays blank.
  if (s[0] == 0 && s[1] == 0) {
    std::memcpy(text, c.st.literals, 10);
  } else {
    std::memcpy(reply + 2, s, 2);
    std::memcpy(text, s, 2);
  }
  char lines[5][kLine];
  std::memset(lines, ' ', sizeof lines);
  function_line(lines[0], function, pcb_number);
  std::memcpy(lines[0] + 28, " DBD NAME: ", 11);
  std::memcpy(lines[0] + 39, pcb + kPcbDbd, 8);
  // Help is asked for statuses starting with A or D, except "AO" and "AI".
  const bool help = (s[0] == 'A' || s[0] == 'D') && std::memcmp(s, "AO", 2) != 0 &&
                    std::memcmp(s, "AI", 2) != 0;
  if (help) {
    unsigned char answer[kHelp];
    std::memset(answer, ' ', sizeof answer);
    control(c, "GHLP", answer, sizeof answer);
    for (int i = 0; i < 4; ++i) {
      const unsigned char* h = answer + kHelpLine * i;
      // The first empty help line ends the list; the window has four lines left below the function
      // line.
      if (!above_spaces(h, kHelpLine)) break;
      std::memcpy(lines[i + 1], "HELP: ", 6);
      std::memcpy(lines[i + 1] + 6, h, 70);
    }
  }
  abend_window(c, reply, text, lines);
}

bool accepted(const unsigned char* s) {
  // A database or GSAM status outside this list leads to the abend window. "GE" and "GB" are in
  // it, so not found and end of database go back to the program.
  static const char* const kAccepted[] = {"  ", "GA", "GK", "GE", "GB", "GD", "GG", "II", "LB",
                                          "NI"};
  for (const char* a : kAccepted) {
    if (std::memcmp(s, a, 2) == 0) return true;
  }
  return false;
}

const char* organisation(const unsigned char* answer) {
  // The names are padded to eight characters because fill_dib copies that many. An answer left
  // blank, or with an unknown letter, gives HIDAM.
  switch (answer[12]) {
    case 'L': return "LOGICAL ";
    case 'G': return "GSAM    ";
    case 'D': return "DEDB    ";
    case 'M': return "MSDB    ";
    case 'I': return "INDEX   ";
    case 'P': return answer[14] == 'R' ? "HDAM    " : "HIDAM   ";
    default: return "HIDAM   ";
  }
}

// Fills the DIB from a database or GSAM PCB.
void fill_dib(Call& c, uint32_t pcb_number, unsigned char* pcb) {
  unsigned char* d = c.dib();
  const uint16_t v = c.version();
  std::memcpy(d + 4, pcb + kPcbSegment, 8);
  const uint32_t level = v == 1 ? 12 : 14;
  std::memcpy(d + level, pcb + kPcbLevel, 2);
  // The PCB holds the key length as a big-endian fullword and the DIB as a halfword, so the low
  // half is taken.
  std::memcpy(d + level + 2, pcb + kPcbKeyLength + 2, 2);
  // The fields from 18 on are written for version 3 and later; an older caller's DIB must not be
  // touched there.
  if (v < 3) return;
  std::memcpy(d + 18, pcb + kPcbDbd, 8);
  unsigned char record[kRequestRecord];
  std::memset(record, ' ', sizeof record);
  std::memcpy(record, "GPCB", 4);
  const uint16_t n = static_cast<uint16_t>(pcb_number);
  std::memcpy(record + 12, &n, 2);
  unsigned char cell[4];
  c.ops.ims.addr32_put(cell, pcb);
  unsigned char answer[kGpcbAnswer];
  std::memset(answer, ' ', sizeof answer);
  c.call(kExdSiteAcb, {ims_ref(record, sizeof record), ims_ref(cell, 4),
                       ims_ref(answer, sizeof answer)});
  std::memcpy(d + 26, organisation(answer), 8);
}

void issue(Call& c, const unsigned char* count, const char* function, unsigned char* pcb) {
  ExdState& st = c.st;
  const ImsArg head[] = {ims_ref(count, 4), ims_ref(function, 4), ims_ref(pcb, kPcbSize)};
  ImsArg args[kImsMaxArgs];
  int n = 0;
  for (const ImsArg& a : head) args[n++] = a;
  unsigned char* area2 = c.area(2);
  unsigned char* io_length = st.io_length;
  // Set again for every call, since the called module receives this word by reference and could
  // change it.
  rt_put_be32(io_length, kCheckpointLength);
  if (one_of(function, {"SETS", "SETU", "ROLS", "STAT"})) {
    args[n++] = ims_ref(c.area(1), kCheckpointLength);
    args[n++] = ims_ref(st.io, kIoArea);
  } else if (one_of(function, {"CHKP", "XRST"}) && rt_get_be32(count) > 3) {
    args[n++] = ims_ref(io_length, 4);
    args[n++] = ims_ref(st.io, kIoArea);
    for (int k = 1; k <= 7; ++k) {
      args[n++] = ims_ref(area2 ? area2 + 4 * (k - 1) : nullptr, 4);
      args[n++] = ims_ref(c.area(k == 1 ? 1 : k + 1), kCheckpointLength);
    }
  } else {
    args[n++] = ims_ref(st.io, kIoArea);
    // Area 2 holds the SSAs side by side in slots of fixed size. All slots are passed; the count
    // item tells the called module how many are meant.
    for (int k = 0; k < kSsaSlots; ++k) {
      args[n++] = ims_ref(area2 ? area2 + kSsaSlot * k : nullptr, kSsaSlot);
    }
  }
  c.rc = c.ops.ims.call(c.ops.ims.context, c.names.cell(kExdSiteDli), args, n, 0, nullptr);
}

void put_io(ExdState& st, const char* text, uint32_t n) { std::memcpy(st.io, text, n); }

void dli_command(Call& c) {
  ExdState& st = c.st;
  unsigned char* b = c.block();
  unsigned char count[4];
  // The count and the function are copied because the steps below change them, and the caller's
  // block must keep its own values.
  std::memcpy(count, b + kBlockCount, 4);
  char function[4];
  std::memcpy(function, b + kBlockCode, 4);
  uint32_t pcb_number = rt_get_be16(b + kBlockPcb);
  if (st.keep != 'Y') {
    std::memset(st.io, 0, sizeof st.io);
    st.position = 1;
  }
  st.segments = 16;

  // These work on a fixed or given PCB number, so the shift for BMP regions does not apply to
  // them.
  const bool service = one_of(function, {"SETS", "SETU", "ROLS", "LOG ", "STAT", "DEQ ", "IDBQ",
                                         "ISGA"});
  if (one_of(function, {"SETS", "SETU", "ROLS", "LOG "})) {
    pcb_number = 1;
    if (!one_of(function, {"LOG "}) && rt_get_be32(count) > 3 && c.area(2)) {
      std::memcpy(st.io, c.area(2), 4);
    }
  } else if (one_of(function, {"STAT"})) {
    if (pcb_number == 0) pcb_number = 1;
    // The default is "VBASS"; family 'N' makes it "DBASS", and a fifth character such as 'F' makes
    // it "VBASF".
    put_io(st, "VBASS    ", 9);
    if (b[kBlockStatFamily] == 'N') st.io[0] = 'D';
    if (b[kBlockStatFifth] > ' ') st.io[4] = b[kBlockStatFifth];
  } else if (one_of(function, {"DEQ ", "IDBQ", "ISGA"})) {
    pcb_number = 1;
    rt_put_be32(count, 3);
    if (one_of(function, {"DEQ "})) {
      st.io[0] = b[kBlockClass];
    } else if (one_of(function, {"IDBQ"})) {
      std::memcpy(function, "INIT", 4);
      // The text starts with a big-endian length that counts its own four prefix bytes: 4 + 7 = 11
      // for DBQUERY and 4 + 13 = 17 for STATUS GROUPA.
      put_io(st, "\x00\x0B\x00\x00" "DBQUERY", 11);
    } else {
      std::memcpy(function, "INIT", 4);
      put_io(st, "\x00\x11\x00\x00" "STATUS GROUPA", 17);
    }
  }
  // The I/O data goes behind a path; what would pass the area's end is refused before any call.
  const bool data = one_of(function, {"REPL", "DLET", "ISRT", "LOAD", "LOG "});
  const uint32_t length = data ? data_length(c) : 0;
  if (data && !fits(c, length)) return;

  // A count of 1 names no PCB: the PSB is not looked at, no control request is sent, and the DIB
  // stays as it is after the call.
  const bool counted = rt_get_be32(count) > 1;
  const unsigned char* e = nullptr;
  unsigned char* pcb = nullptr;
  if (counted) {
    const unsigned char* psb = psb_block(c);
    if (st.dosvs == 'Y' && bmp_region(psb) && !service) ++pcb_number;
    e = entry(psb, pcb_number);
    pcb = pcb_of(c, e);
    control(c, "STAX");
    if (one_of(function, {"CHKP"}) && rt_get_be32(count) > 2) std::memcpy(st.io, b + kBlockName, 8);
    if (one_of(function, {"XRST"})) std::memcpy(st.io, b + kBlockName, 12);
  }
  if (data) {
    if (c.area(1) && length) std::memcpy(st.io + st.position - 1, c.area(1), length);
    // Changed only after the test for data above has seen LOAD. From here on an abend window shows
    // ISRT as well.
    if (one_of(function, {"LOAD"})) std::memcpy(function, "ISRT", 4);
  }
  issue(c, count, function, pcb);
  if (!counted) return;

  control(c, "STOX");
  const char type = e ? static_cast<char>(e[kEntryType]) : ' ';
  unsigned char* d = c.dib();
  // Blanks the database name and organisation, bytes 18 to 33, which fill_dib sets for database
  // and GSAM PCBs only.
  if (c.version() >= 3 && (type == 'I' || type == 'T')) std::memset(d + 18, ' ', 16);
  // CHKP, ROLB and XRST report a blank status and return before the PCB is checked or read.
  if (one_of(function, {"CHKP", "ROLB"})) {
    c.status("  ");
    return;
  }
  if (one_of(function, {"XRST"})) {
    std::memcpy(d + 4, st.io, 8);
    c.status("  ");
    return;
  }
  // Must come before the first read of the PCB, whose address may be null or not readable.
  if (!accessible(c, pcb, kPcbCheck)) {
    invalid_pcb(c, function, pcb_number);
    return;
  }
  std::memcpy(d + 2, pcb + kPcbStatus, 2);
  // For other PCB types the status goes to the program unjudged, with no abend window.
  if (type != 'D' && type != 'G') return;
  fill_dib(c, pcb_number, pcb);
  const unsigned char* s = pcb + kPcbStatus;
  if (!accepted(s)) {
    status_abend(c, function, pcb_number, pcb);
    return;
  }
  // "GE" is included because a path call may have retrieved the upper segments before it failed to
  // find a lower one.
  const bool retrieved = one_of(function, {"GHU ", "GHN ", "GHNP"}) &&
                         (std::memcmp(s, "  ", 2) == 0 || std::memcmp(s, "GA", 2) == 0 ||
                          std::memcmp(s, "GK", 2) == 0 || std::memcmp(s, "GE", 2) == 0);
  if (!retrieved) return;
  std::memset(st.gars, ' ', 15);
  std::memset(st.gars + 15, 0, 2);
  control(c, "GARS", st.gars, sizeof st.gars);
  int16_t levels = 0;
  for (int i = 0; i < 15; ++i) {
    // Each mark above a space stands for one retrieved level. With three marks the first segment
    // moves to area 1 now, and two remain for GSIO commands.
    if (st.gars[i] > ' ') ++levels;
  }
  st.segments = levels;
  move_next(c);
}

}  // namespace

const char* exd_site_program(int site) { return kSitePrograms[site - kImsModuleSites]; }

ImsNames exd_names() {
  const char* const* p = kSitePrograms;
  return ImsNames{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]};
}

int32_t exd_call(ExdState& st, const ExdOps& ops, ImsNames& names, const ExdItems& items) {
  // Without a block there is no command and without a DIB no place for a status, so the call ends
  // quietly.
  if (!items.block || !items.dib) return 0;
  Call c{st, ops, names, items, 0};
  unsigned char* b = items.block;
  std::memset(b + kBlockCleared, 0, 2);
  if (!st.initialised) initialise(c);

  const uint16_t v = c.version();
  // An unknown version gets "TN", but the storage requests are still honoured and storage already
  // held is released.
  if (v == 0 || v > 4) {
    c.status("TN");
    if (c.code("GME4") || c.code("GMEC")) {
      obtain(c);
    } else {
      release(c);
    }
    return c.rc;
  }
  st.variable = 'N';
  if (is(b + kBlockMarker, "-VAR") || is(b + kBlockMarker, "VAR-")) {
    st.variable = 'Y';
    // The marker is used up here; left in the block, it would make the next command through the
    // same block variable too.
    std::memcpy(b + kBlockMarker, "    ", 4);
  }

  if (c.code("GME4") || c.code("GMEC")) {
    obtain(c);
  } else if (c.code("FME4")) {
    st.mode = 'P';
    release(c);
  } else if (c.code("FMEC")) {
    st.mode = 'C';
    release(c);
  } else if (c.code("GCKY")) {
    copy_key(c);
  } else if (c.code("GSIO")) {
    move_next(c);
  } else if (c.code("QRYP") || c.code("RTRV")) {
    query(c);
  } else if (c.code("PSG1") || c.code("PSG2")) {
    add_segment(c);
  } else if (c.code("PCB ") || c.code("PCBS")) {
    schedule(c);
  } else if (c.code("TERM")) {
    terminate(c);
    st.keep = 'N';
  } else {
    dli_command(c);
    // Storage obtained for a command lasts until that command is done. Ending the path here lets
    // the next command start with a cleared I/O area.
    release(c);
    st.keep = 'N';
  }
  return c.rc;
}
