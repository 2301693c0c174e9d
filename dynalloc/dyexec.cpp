// Execution of a request through the job-step resource manager. See dyexec.h.
#include "dynalloc/dyexec.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "dynalloc/dybytes.h"

using namespace dyrm;
using dyreq::Field;

namespace {

constexpr char kBlank = ' ';

// The verbs' names, for DYA0132, by verb code (the first for any code without a name); each is
// blank-padded to 31 characters.
constexpr const char* kVerbNames[8] = {
    "Unknown Verb code",     "Allocate DSN",           "Unallocate DSN or DD",
    "Concatenate Data Sets", "Deconcatenate Data Sets", "Remove \"in-use\" attribute",
    "Allocate DD",           "Information Retrieval"};
constexpr size_t kVerbNameWidth = 31;

// Four characters plus a terminator; the users copy exactly four bytes into the request, so the
// zero never gets there.
struct TextCode {
  uint16_t code;
  char text[5];
};
// Organisation codes (the whole halfword) and record formats as the manager's texts.
constexpr TextCode kDsorgTexts[] = {{0x0008, "VSAM"}, {0x0200, "PO  "}, {0x0300, "POU "},
                                    {0x2000, "DA  "}, {0x2100, "DAU "}, {0x4000, "PS  "},
                                    {0x4100, "PSU "}};
constexpr TextCode kRecfmTexts[] = {
    {0x40, "V   "}, {0x42, "VM  "}, {0x44, "VA  "}, {0x48, "VS  "}, {0x4A, "VSM "}, {0x4C, "VSA "},
    {0x4E, "VREC"}, {0x4F, "LSEQ"}, {0x50, "VB  "}, {0x52, "VBM "}, {0x54, "VBA "}, {0x58, "VBS "},
    {0x5A, "VBSM"}, {0x5C, "VBSA"}, {0x80, "F   "}, {0x82, "FM  "}, {0x84, "FA  "}, {0x88, "FS  "},
    {0x8A, "FSM "}, {0x8C, "FSA "}, {0x90, "FB  "}, {0x92, "FBM "}, {0x94, "FBA "}, {0x98, "FBS "},
    {0x9A, "FBSM"}, {0x9C, "FBSA"}, {0xC0, "U   "}};
// A row lost from the table would otherwise go unnoticed: text_of would answer null for its code
// and the request would keep the format it already had.
static_assert(std::size(kRecfmTexts) == 27);
// Record organisations as texts, by their flag.
constexpr TextCode kRecorgTexts[] = {{0x80, "KS  "}, {0x40, "ES  "}, {0x20, "RR  "}, {0x10, "LS  "}};

// Exact match only. On null the callers leave the request's text as it was, so an unknown code is
// ignored, not refused. Combined flags need a row of their own: X'C0' finds "U   " among the
// record formats but nothing among the record organisations.
template <size_t n>
const char* text_of(const TextCode (&table)[n], uint16_t code) {
  for (const TextCode& t : table) {
    if (t.code == code) return t.text;
  }
  return nullptr;
}

// field goes with the dyreq descriptors, rq and ext with the dyrm offsets; several names exist in
// both, hence the qualified uses below. None of the three checks a bound, so offset plus length
// must stay inside the block.
unsigned char* field(DyRequest& r, Field f) { return r.w.req_work + f.offset; }
unsigned char* rq(DyRequest& r, uint32_t offset) { return r.w.rm_request + offset; }
unsigned char* ext(DyRequest& r, uint32_t offset) { return r.w.rm_extension + offset; }

bool blank(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != kBlank) return false;
  }
  return true;
}
// For text fields only, where blanks mean an absent key. A binary field full of zeros would count
// as given, so those are compared with zero instead.
bool given(DyRequest& r, Field f) { return !blank(field(r, f), f.width); }
// The width picks the reader: four or two bytes big-endian, otherwise the first byte alone. Bytes
// 01 00 in a two-byte field give 256.
uint32_t number(DyRequest& r, Field f) {
  return f.width == 4 ? dy_get32be(field(r, f)) : f.width == 2 ? dy_get16be(field(r, f))
                                                               : field(r, f)[0];
}
// A text field of the summary into the request when it is given.
void text_if_given(DyRequest& r, Field f, unsigned char* to) {
  // The width copied is the summary's, so the target needs at least that much room. An absent key
  // leaves whatever an earlier step put there.
  if (given(r, f)) std::memcpy(to, field(r, f), f.width);
}

// Each manager call passes through here, so rm_result holds the latest result only; a caller that
// needs an earlier one must keep it.
int32_t manager(DyRequest& r, uint32_t function, unsigned char* block) {
  r.w.rm_result = r.ops.manager(r.ops.context, function, block);
  return r.w.rm_result;
}
int32_t manager(DyRequest& r, uint32_t function) { return manager(r, function, r.w.rm_request); }

// Stores p in a 4-byte address field; an address that does not fit is our own bug in where the
// working data lies, refused as a bad address rather than truncated.
void put_address(DyRequest& r, unsigned char* at, const void* p) {
  if (!r.ops.addr32_put(r.ops.context, at, p)) dy_raise(r, kDyErrBadAddress);
}

// Records the outcome but stops nothing: the caller must still return, or answer false, itself.
void failure(DyRequest& r, uint32_t rc, uint16_t reason) {
  dy_set_word15(r, rc);
  dy_set_reason(r, reason);
}
void failure_with_result(DyRequest& r, int32_t result) {
  failure(r, kDyRcExecFailed, kDyReasonResult);
  // The info takes 16 bits: 10041 goes through whole, while 65537 would show as 1.
  dy_set_info(r, static_cast<uint16_t>(result));
}

// A data-set name of the summary (46 characters) as the manager takes it: the 44 characters
// after a leading apostrophe with the first apostrophe among them blanked, else the first 44.
// Answers the length without trailing blanks.
size_t unquote(const unsigned char* name, char out[44]) {
  // For 'A.B' in apostrophes the copy starts at A, the closing apostrophe becomes a blank and the
  // answer is 3. A quoted name of 44 characters fills all 46 positions; its closing apostrophe
  // then lies just past the copy and nothing needs blanking.
  if (name[0] == '\'') {
    std::memcpy(out, name + 1, 44);
    if (char* closing = static_cast<char*>(std::memchr(out, '\'', 44))) *closing = kBlank;
  } else {
    std::memcpy(out, name, 44);
  }
  size_t n = 44;
  while (n > 0 && out[n - 1] == kBlank) --n;
  return n;
}

// The summary's data-set name into DSN-STRING, its address at offset 20.
void dsn_to_request(DyRequest& r) {
  const size_t n = unquote(field(r, dyreq::kDsname), r.w.dsn_string);
  // n can be 44, so DSN-STRING needs room for 45 bytes. The request holds only its address, which
  // is why the string lies in the work area and not on the stack.
  r.w.dsn_string[n] = '\0';
  put_address(r, rq(r, kDsnAddress), r.w.dsn_string);
}

// The start values of the request and its extension.
void build_request(DyRequest& r) {
  unsigned char* q = r.w.rm_request;
  // Whatever is not set below starts as binary zero. Later steps mostly write only what the caller
  // gave, so these start values are what the manager sees for absent keys.
  std::memset(q, 0, kRequestLength);
  dy_put32native(q + kLength, kRequestLength);
  q[kVersion] = 2;
  std::memset(q + kDdname, kBlank, 8);
  std::memset(q + kMember, kBlank, 8);
  put_address(r, q + kExtAddress, r.w.rm_extension);
  q[kKind + 1] = kBlank;
  std::memset(q + kSpaceUnit, kBlank, 4);
  std::memset(q + kSysoutPgm, kBlank, 8);
  q[kSysoutClass] = kBlank;
  std::memset(q + kSysoutUser, kBlank, 8);
  // The question mark stands for an attribute not known yet. organisation_to_request compares the
  // organisation with exactly these four characters, so the two places must change together.
  std::memcpy(q + kDsorg, "?   ", 4);
  std::memcpy(q + kRecfm, "?   ", 4);
  std::memcpy(q + kUnset152, "?   ", 4);
  std::memcpy(q + kExpdt, "00000000", 8);
  // Character zeros, unlike the binary zeros of the memset above.
  std::memset(q + kZeros164, '0', 18);
  q[kLineSpacing] = 9;
  std::memset(q + kDataclas, kBlank, 8);
  std::memset(q + kDdAttributes, kBlank, 8);

  unsigned char* e = r.w.rm_extension;
  std::memset(e, 0, kExtensionLength);
  dy_put16native(e + kExtLength, kExtensionLength);
  e[kExtVersion] = 2;
  std::memset(e + kExtChars, kBlank, 16);
  e[kExtCopies] = 1;
  std::memset(e + kExtFcb, kBlank, 4);
  e[kExtLabel] = 1;
  std::memset(e + kExtUcs, kBlank, 4);
  std::memset(e + kExtForm, kBlank, 4);
  std::memset(e + kExtUnit, kBlank, 8);
}

// --- Verb 01 -------------------------------------------------------------------------------------

// Step 2: the attributes of a catalogued data set. False after a failure.
bool catalog_lookup(DyRequest& r) {
  // The kLikeDsname name wins when both are given, and only it brings the space attributes along.
  const bool like = given(r, dyreq::kLikeDsname);
  if (!like && !given(r, dyreq::kDcbDsname)) return true;
  DyWork& w = r.w;
  // The record serves both ways: the name and eight blanks go in, and the attributes are read from
  // the same area after the call.
  std::memset(w.cat_record, 0, sizeof w.cat_record);
  unquote(field(r, like ? dyreq::kLikeDsname : dyreq::kDcbDsname),
          reinterpret_cast<char*>(w.cat_record));
  std::memset(w.cat_record + 44, kBlank, 8);
  std::memset(w.cat_area, kBlank, sizeof w.cat_area);
  char function[4] = {'G', 'U', ' ', ' '};
  unsigned char zero[2] = {0, 0};
  void* items[5] = {function, zero, w.cat_record, w.cat_area, w.cat_status};
  // Sizes and items pair up by index, so the two arrays must change together.
  const uint32_t sizes[5] = {4, 2, sizeof w.cat_record, sizeof w.cat_area, 4};
  w.return_code = r.ops.call(r.ops.context, kDySiteCatalog, 5, items, sizes);
  const uint32_t status = dy_get32be(w.cat_status);
  if (status == 16) {
    failure(r, kDyRcExecFailed, kDyReasonNotFound);
    return false;
  }
  // Status 4 is accepted like 0. Any value other than these and 16 ends the allocation, with the
  // status as its info.
  if (status != 0 && status != 4) {
    failure_with_result(r, static_cast<int32_t>(status));
    return false;
  }
  const unsigned char* c = w.cat_record;
  std::memcpy(rq(r, kDsorg), c + kCatDsorg, 4);
  std::memcpy(rq(r, kRecfm), c + kCatRecfm, 4);
  // Catalogue numbers are big-endian and the request's native, so each is converted; texts are
  // copied as they stand. The space quantities further down also widen from two bytes to four.
  dy_put16native(rq(r, kLrecl), dy_get16be(c + kCatLrecl));
  dy_put16native(rq(r, kBlksize), dy_get16be(c + kCatBlksize));
  *rq(r, kKeylen) = c[kCatKeylen];
  dy_put32native(rq(r, kKeyoff), dy_get32be(c + kCatKeyoff));
  if (like) {
    std::memcpy(rq(r, kSpaceUnit), c + kCatSpaceUnit, 4);
    dy_put32native(rq(r, kPrimary), dy_get16be(c + kCatPrimary));
    dy_put32native(rq(r, kSecondary), dy_get16be(c + kCatSecondary));
    dy_put32native(rq(r, kDirectory), dy_get16be(c + kCatDirectory));
  }
  return true;
}

// Step 3: the attributes of an allocated DD. A REQ-REFDD cut at validation names no DD this
// module could look up, so it is refused before the manager sees its first characters.
bool dd_lookup(DyRequest& r) {
  // As with the catalogue, the reference name wins over the DCB one. This lookup runs after
  // catalog_lookup, so where both supply an attribute the DD's value stays.
  const bool refdd = given(r, dyreq::kRefdd);
  if (!refdd && !given(r, dyreq::kDcbDdname)) return true;
  if (refdd && r.w.refdd_cut) {
    failure(r, kDyRcExecFailed, kDyReasonNoRefDd);
    return false;
  }
  unsigned char* d = r.w.dd_lookup;
  dy_put32native(d + kLength, kRequestLength);
  std::memcpy(d + kDdname, field(r, refdd ? dyreq::kRefdd : dyreq::kDcbDdname), 8);
  if (manager(r, kFnDdLookup, d) != 0) {
    failure(r, kDyRcExecFailed, kDyReasonNoRefDd);
    return false;
  }
  // Both blocks share the manager's layout and byte order, so numbers are copied here without
  // conversion.
  for (uint32_t offset : {kDsorg, kRecfm}) std::memcpy(rq(r, offset), d + offset, 4);
  std::memcpy(rq(r, kLrecl), d + kLrecl, 2);
  *rq(r, kKeylen) = d[kKeylen];
  std::memcpy(rq(r, kKeyoff), d + kKeyoff, 4);
  // A reference DD passes on its space unit, directory quantity and DD attributes but not its
  // block size; a DCB DD passes on the block size and none of the others.
  if (refdd) {
    std::memcpy(rq(r, kSpaceUnit), d + kSpaceUnit, 4);
    std::memcpy(rq(r, kDirectory), d + kDirectory, 4);
    std::memcpy(rq(r, kDdAttributes), d + kDdAttributes, 8);
  } else {
    std::memcpy(rq(r, kBlksize), d + kBlksize, 2);
  }
  return true;
}

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Step 6: a relative generation number (a sign and one to three digits, or "0"), else the member
// name. Every character where a digit belongs must be one: a text compare would let "+1A" pass.
bool member_to_request(DyRequest& r) {
  const unsigned char* m = field(r, dyreq::kMember);
  // An absent member takes this path too, and the request's member name stays blank.
  if (m[0] != '+' && m[0] != '-' && m[0] != '0') {
    std::memcpy(rq(r, kMember), m, 8);
    return true;
  }
  *rq(r, kGdgFlag) = 0x80;
  int value = 0;
  bool valid;
  if (m[0] == '0') {
    // Each of the next two characters may be a zero or a blank, so "0", "00" and "000" mean
    // generation 0, while "01" is refused.
    valid = (m[1] == '0' || m[1] == kBlank) && (m[2] == '0' || m[2] == kBlank);
  } else {
    int n = 0;
    while (n < 3 && m[1 + n] != kBlank) ++n;
    // A sign alone is refused. "-12" gives n = 2 and value 12, is negated after the limit test and
    // stored as the halfword X'FFF4'. Testing before the sign is applied bounds both directions:
    // "+255" passes, "-256" does not.
    valid = n > 0;
    for (int i = 0; i < n && valid; ++i) {
      valid = digit(m[1 + i]);
      value = value * 10 + (m[1 + i] - '0');
    }
    valid = valid && value <= 255;
    if (m[0] == '-') value = -value;
  }
  if (!valid) {
    failure(r, kDyRcFailed, kDyReasonRefused);
    return false;
  }
  dy_put16native(rq(r, kGdgNumber), static_cast<uint16_t>(static_cast<int16_t>(value)));
  return true;
}

// Step 8: space.
void space_to_request(DyRequest& r) {
  const uint32_t unit = number(r, dyreq::kSpaceUnit);
  // Two values are codes for cylinders and tracks. Any other non-zero unit is stored as a binary
  // number in the field that otherwise holds text, and zero keeps the unit copied from a model
  // data set or DD.
  if (unit == 0xFFFFFFFE) {
    std::memcpy(rq(r, kSpaceUnit), "CYL ", 4);
  } else if (unit == 0xFFFFFFFF) {
    std::memcpy(rq(r, kSpaceUnit), "TRK ", 4);
  } else if (unit != 0) {
    dy_put32native(rq(r, kSpaceUnit), unit);
  }
  const std::pair<Field, uint32_t> quantities[] = {
      {dyreq::kPrimary, kPrimary}, {dyreq::kSecondary, kSecondary}, {dyreq::kDirectory, kDirectory}};
  for (const auto& [from, to] : quantities) {
    // Zero counts as absent, so a quantity of 0 cannot override one copied from the model data
    // set.
    if (const uint32_t v = number(r, from)) dy_put32native(rq(r, to), v);
  }
  const std::pair<Field, uint32_t> flags[] = {
      {dyreq::kSpaceForm, kSpaceForm}, {dyreq::kRelease, kRelease}, {dyreq::kRound, kRound}};
  for (const auto& [from, to] : flags) {
    if (const uint8_t v = *field(r, from)) *rq(r, to) = v;
  }
}

// Steps 9 and 10: volumes, then the remaining keys in their order; the kind is set last, a
// terminal over a dummy over SYSOUT.
void attributes_to_request(DyRequest& r) {
  *ext(r, kExtVolserCount) = static_cast<uint8_t>(number(r, dyreq::kVolserCount));
  // The manager gets the address of the list inside the summary, not a copy, so the list must stay
  // unchanged until the allocation is finished.
  if (number(r, dyreq::kVolserCount) != 0) put_address(r, ext(r, kExtVolsers), field(r, dyreq::kVolsers));

  // Later assignments win, so the order of the tests below is the precedence. A new SYSOUT key
  // must set the kind before the dummy test, or it would override a dummy or a terminal.
  uint8_t kind = 0;
  text_if_given(r, dyreq::kUnit, ext(r, kExtUnit));
  if (given(r, dyreq::kSysoutClass)) {
    *rq(r, kSysoutClass) = *field(r, dyreq::kSysoutClass);
    kind = kKindSysout;
  }
  if (given(r, dyreq::kSysoutPgm)) {
    std::memcpy(rq(r, kSysoutPgm), field(r, dyreq::kSysoutPgm), 8);
    *rq(r, kSysoutPgmFlag) = 0x80;
    kind = kKindSysout;
  }
  if (given(r, dyreq::kSysoutForm)) {
    std::memcpy(ext(r, kExtForm), field(r, dyreq::kSysoutForm), 4);
    kind = kKindSysout;
  }
  if (const uint32_t outlim = number(r, dyreq::kOutlim)) {
    dy_put32native(rq(r, kOutlim), outlim);
    kind = kKindSysout;
  }
  *rq(r, kFreeClose) = *field(r, dyreq::kClose);
  if (const uint8_t copies = *field(r, dyreq::kCopies)) {
    *ext(r, kExtCopies) = copies;
    kind = kKindSysout;
  }
  if (const uint8_t label = *field(r, dyreq::kLabel)) *ext(r, kExtLabel) = label;
  if (const uint32_t dsseq = number(r, dyreq::kDsseq)) dy_put16native(rq(r, kDsseq), static_cast<uint16_t>(dsseq));
  if (*field(r, dyreq::kDummy)) kind = kKindDummy;
  text_if_given(r, dyreq::kFcb, ext(r, kExtFcb));
  if (*field(r, dyreq::kTermFlag)) kind = kKindTerminal;
  text_if_given(r, dyreq::kUcs, ext(r, kExtUcs));
  if (const uint32_t blksize = number(r, dyreq::kBlksize)) dy_put16native(rq(r, kBlksize), static_cast<uint16_t>(blksize));
  if (const char* text = text_of(kDsorgTexts, static_cast<uint16_t>(number(r, dyreq::kDsorg)))) {
    std::memcpy(rq(r, kDsorg), text, 4);
  }
  if (const uint8_t keylen = *field(r, dyreq::kKeylen)) *rq(r, kKeylen) = keylen;
  if (const uint32_t lrecl = number(r, dyreq::kLrecl)) dy_put16native(rq(r, kLrecl), static_cast<uint16_t>(lrecl));
  if (const uint8_t spacing = *field(r, dyreq::kLineSpacing)) *rq(r, kLineSpacing) = spacing;
  if (*field(r, dyreq::kRecfm)) {
    if (const char* text = text_of(kRecfmTexts, *field(r, dyreq::kRecfm))) std::memcpy(rq(r, kRecfm), text, 4);
  }
  *rq(r, kPermanent) = *field(r, dyreq::kPermanent);
  *rq(r, kConvertible) = *field(r, dyreq::kConvertible);
  text_if_given(r, dyreq::kSysoutUser, rq(r, dyrm::kSysoutUser));
  if (*field(r, dyreq::kSysoutHold)) *ext(r, kExtHold) = 0x80;
  text_if_given(r, dyreq::kUserid, rq(r, dyrm::kSysoutPgm));  // after the program name, so it wins
  const uint32_t chars = number(r, dyreq::kCharsCount);
  // The loop stops at four names of four bytes each, and the next one at eight groups, even if the
  // count says more.
  for (uint32_t i = 0; i < chars && i < 4; ++i) {
    std::memcpy(ext(r, kExtChars + 4 * i), field(r, dyreq::kChars) + 4 * i, 4);
  }
  const uint32_t copyg = number(r, dyreq::kCopygCount);
  // The first group lands on the byte of the plain copy count and replaces it.
  for (uint32_t i = 0; i < copyg && i < 8; ++i) *ext(r, kExtCopies + i) = field(r, dyreq::kCopyg)[i];
  if (kind) *rq(r, kKind) = kind;
}

// Step 11: the expiration date as YYYYMMDD. A short date takes the century of the job step. The
// year and day must be digits in range, and the date a day of the calendar: INTEGER-OF-DAY
// answers 0 for one that is not (day 366 of a common year), which would send no expiry at all.
bool expiry_to_request(DyRequest& r) {
  unsigned char* d = field(r, dyreq::kExpdt);
  // A five-digit date lies at the end of the seven positions: "24060" stands as "  24060" and
  // becomes "2024060" if the century is "20". The completed date is written back into the summary.
  if (d[2] != kBlank && d[0] == kBlank) {
    d[0] = r.w.job_step_info[kJobStepCentury];
    d[1] = r.w.job_step_info[kJobStepCentury + 1];
  }
  // No date was given; the request keeps its start value of eight character zeros.
  if (d[0] == kBlank) return true;
  // These comparisons go by character order, so "20A5" lies between the two year bounds. The digit
  // test in the loop refuses such a date.
  bool valid = std::memcmp(d, "2000", 4) >= 0 && std::memcmp(d, "2155", 4) <= 0 &&
               std::memcmp(d + 4, "001", 3) >= 0 && std::memcmp(d + 4, "366", 3) <= 0;
  int32_t yyyyddd = 0;
  for (int i = 0; i < 7 && valid; ++i) {
    valid = digit(d[i]);
    yyyyddd = yyyyddd * 10 + (d[i] - '0');
  }
  if (valid) {
    // 2024060 becomes a day number here and 20240229 below. 2023366 passes the range tests but is
    // no day of its year, so the answer 0 refuses it.
    r.w.date_integer = r.ops.integer_of_day(r.ops.context, yyyyddd);
    valid = r.w.date_integer > 0;
  }
  if (!valid) {
    failure(r, kDyRcFailed, kDyReasonRefused);
    return false;
  }
  const int32_t ymd = r.ops.date_of_integer(r.ops.context, r.w.date_integer);
  char text[9];
  // The remainder keeps the text to eight digits, so it always fits the buffer with its
  // terminator; only the digits are copied on.
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(ymd) % 100000000u);
  std::memcpy(rq(r, kExpdt), text, 8);
  return true;
}

// Step 12: VSAM and data-set type.
void organisation_to_request(DyRequest& r) {
  // Runs after attributes_to_request, so VSAM replaces an organisation set there or copied from a
  // model.
  if (const uint8_t recorg = *field(r, dyreq::kRecorg)) {
    std::memcpy(rq(r, kDsorg), "VSAM", 4);
    if (const char* text = text_of(kRecorgTexts, recorg)) std::memcpy(rq(r, kRecfm), text, 4);
  }
  if (const uint32_t keyoff = number(r, dyreq::kKeyoff)) dy_put32native(rq(r, kKeyoff), keyoff);
  const uint8_t dsntype = *field(r, dyreq::kDsntype);
  // The type implies PO only where no organisation is known; one that was given or copied, or the
  // VSAM set just above, is kept.
  if ((dsntype == 0x40 || dsntype == 0x80) &&
      (blank(rq(r, kDsorg), 4) || std::memcmp(rq(r, kDsorg), "?   ", 4) == 0)) {
    std::memcpy(rq(r, kDsorg), "PO  ", 4);
  }
  if (const uint8_t spin = *field(r, dyreq::kSpin)) *ext(r, kExtSpin) = spin;
}

// Step 14's reason codes for function X'13' (return code 4 in every case).
uint16_t prepare_reason(int32_t result) {
  switch (result) {
    case 10001: return 0x0410;
    case 10002: return 0x048C;
    case 10006:
    case 10007: return 0x0448;
    case 10009: return 0x1708;
    case 10036:
    case 10037: return 0x03F6;
    case 10041: return 0x0368;
  }
  return kDyReasonResult;
}

// Model attributes are fetched first so that the caller's own keys can be written over them. Each
// early return comes before kFnPrepare, because from that call on kFnFinish is due.
void allocate(DyRequest& r) {
  *rq(r, kAllocation1) = 0x80;
  *rq(r, kAllocation2) = 0x80;
  if (!catalog_lookup(r) || !dd_lookup(r)) return;
  if (given(r, dyreq::kDdname)) {
    std::memcpy(rq(r, kDdname), field(r, dyreq::kDdname), 8);
  } else {
    std::memcpy(rq(r, kDdname), "SYS00000", 8);
  }
  std::memcpy(rq(r, kDataclas), field(r, dyreq::kDataclas), 8);
  if (given(r, dyreq::kDsname)) dsn_to_request(r);
  if (!member_to_request(r)) return;
  uint8_t status = *field(r, dyreq::kStatus);
  const uint8_t normal = *field(r, dyreq::kNormalDisp), conditional = *field(r, dyreq::kCondDisp);
  // With status X'08' and either disposition X'04' the request gets status X'01'; other
  // combinations pass unchanged.
  if (status == 0x08 && (normal == 0x04 || conditional == 0x04)) status = 0x01;
  *rq(r, kStatus) = status;
  *rq(r, kNormalDisp) = normal;
  *rq(r, kCondDisp) = conditional;
  space_to_request(r);
  attributes_to_request(r);
  if (!expiry_to_request(r)) return;
  organisation_to_request(r);

  if (const int32_t result = manager(r, kFnCheck)) return failure_with_result(r, result);
  if (const int32_t result = manager(r, kFnPrepare)) {
    failure(r, kDyRcExecFailed, prepare_reason(result));
    // A result with a reason of its own needs no info; for the rest the number itself is the only
    // detail the caller gets.
    if (prepare_reason(result) == kDyReasonResult) dy_set_info(r, static_cast<uint16_t>(result));
  } else if (const int32_t allocated = manager(r, kFnAllocate)) {
    failure_with_result(r, allocated);
  }
  // kFnFinish runs whether or not the two calls above succeeded. Word 15 is read first so that its
  // failure is reported only when nothing failed earlier, and the first cause is kept.
  const bool failed_before = dy_get32be(r.items.regs + kDyRegWord15) != 0;
  r.w.rm_end_result = manager(r, kFnFinish);
  if (r.w.rm_end_result != 0 && !failed_before) failure_with_result(r, r.w.rm_end_result);
}

// --- Verbs 02, 06 and 07 ---------------------------------------------------------------------

// The allocation of a data set by name: its DD name as the manager finds it, checked against the
// request's. False after a failure.
bool locate_by_dsname(DyRequest& r) {
  dsn_to_request(r);
  text_if_given(r, dyreq::kMember, rq(r, kMember));
  // The two results are read in opposite ways: kFnLocate must answer zero, kFnFindDd something
  // other than zero.
  if (manager(r, kFnLocate) != 0 || manager(r, kFnFindDd) == 0) {
    failure(r, kDyRcExecFailed, kDyReasonNoDsn);
    return false;
  }
  const bool matches = given(r, dyreq::kDdname)
                           ? std::memcmp(rq(r, kDdname), field(r, dyreq::kDdname), 8) == 0
                           : !blank(rq(r, kDdname), 8);
  if (!matches) failure(r, kDyRcExecFailed, kDyReasonNoDsn);
  return matches;
}

// The DD of the request's DD name, looked up into the request. False after a failure.
bool lookup_ddname(DyRequest& r) {
  // The lookup works on the main request block, so a value meant to change the DD must be written
  // after this call, as unallocate does.
  std::memcpy(rq(r, kDdname), field(r, dyreq::kDdname), 8);
  if (manager(r, kFnDdLookup) == 0) return true;
  failure(r, kDyRcExecFailed, kDyReasonDdNotFound);
  return false;
}

void unallocate(DyRequest& r) {
  if (given(r, dyreq::kDsname) && !locate_by_dsname(r)) return;
  if (given(r, dyreq::kDdname) && !lookup_ddname(r)) return;
  if (dy_get16native(rq(r, kInUse)) != 0) return failure(r, kDyRcExecFailed, kDyReasonInUse);

  DyWork& w = r.w;
  // Set as soon as one key changes how the data set is released; without such a key the
  // kFnOverride call is skipped.
  w.override_flag = '0';
  if (const uint8_t normal = *field(r, dyreq::kNormalDisp)) {
    *rq(r, dyrm::kNormalDisp) = normal;
    w.override_flag = '1';
  }
  if (*field(r, dyreq::kSysoutNohold) == 0x80) {
    *ext(r, kExtHold) = 0;
    w.override_flag = '1';
  }
  // Tested after the no-hold key, so hold wins when both are given.
  if (*field(r, dyreq::kSysoutHold) == 0x80) {
    *ext(r, kExtHold) = 0x80;
    w.override_flag = '1';
  }
  const std::pair<Field, uint32_t> texts[] = {{dyreq::kSysoutClass, dyrm::kSysoutClass},
                                               {dyreq::kSysoutUser, dyrm::kSysoutUser},
                                               {dyreq::kUserid, dyrm::kSysoutPgm}};
  for (const auto& [from, to] : texts) {
    if (!given(r, from)) continue;
    std::memcpy(rq(r, to), field(r, from), from.width);
    w.override_flag = '1';
  }
  if (*field(r, dyreq::kSpin) == 0x80) {
    *ext(r, kExtSpin) = 0x80;
    w.override_flag = '1';
  }
  if (w.override_flag == '1') {
    if (const int32_t result = manager(r, kFnOverride)) return failure_with_result(r, result);
  }

  // Saved so that the 10035 path can look up the same DD again after kFnUnallocate has worked on
  // the request.
  std::memcpy(w.saved_ddname, rq(r, dyrm::kDdname), 8);
  int32_t result = manager(r, kFnUnallocate);
  if (result == 0) {
    manager(r, kFnReleased);
    return;
  }
  if (result == 10044) return failure(r, kDyRcExecFailed, kDyReasonNoOverride);
  if (result == 10035) {
    std::memcpy(rq(r, dyrm::kDdname), w.saved_ddname, 8);
    int32_t last = manager(r, kFnDdLookup);
    // Goes on until a call fails, kFurtherResult turns non-zero or kMaxReleaseCalls is reached,
    // which bounds the loop. The result reported comes from kFurtherResult, not from the last
    // call.
    for (uint32_t calls = 0;
         last == 0 && dy_get32native(rq(r, kFurtherResult)) == 0 && calls < kMaxReleaseCalls;
         ++calls) {
      last = manager(r, kFnNextRelease);
    }
    result = static_cast<int32_t>(dy_get32native(rq(r, kFurtherResult)));
  }
  if (result == 10025) return failure(r, kDyRcExecFailed, kDyReasonInUse);
  failure_with_result(r, result);
}

void allocate_dd(DyRequest& r) {
  if (!lookup_ddname(r)) return;
  // Nothing new is allocated: the DD must exist already, with a non-zero kPermanent and a
  // kConvertible other than X'80', both read after the lookup.
  if (*rq(r, kPermanent) == 0 || *rq(r, kConvertible) == 0x80) {
    failure(r, kDyRcExecFailed, kDyReasonNotPermanent);
  }
}

void retrieve(DyRequest& r) {
  // With both names given, a failed DD lookup ends the verb before the data set is tried.
  if (given(r, dyreq::kDdname) && !lookup_ddname(r)) return;
  if (given(r, dyreq::kDsname)) locate_by_dsname(r);
}

// Verbs 03 to 05: checked, not carried out.
void not_carried_out(DyRequest& r, uint8_t verb) {
  assert(verb >= 3 && verb <= 5);
  // Exactly 31 bytes without a terminator, since the insertion is passed with its length. The
  // longest of these three names has 23 characters.
  char name[kVerbNameWidth];
  std::memset(name, kBlank, sizeof name);
  std::memcpy(name, kVerbNames[verb], std::strlen(kVerbNames[verb]));
  dy_insert_text(r, 0, name, sizeof name);
  dy_notice(r, kDyaVerbNotDone, 1);
  // The message is only a notice, so the return code has to tell the caller that nothing was done.
  failure(r, kDyRcExecFailed, kDyReasonResult);
  dy_set_info(r, 0);
}

}  // namespace

// The order matters. The job-step information supplies the century for expiry_to_request, and the
// text of an EBCDIC request must be converted before a step compares it with character constants.
// build_request must precede the verbs, since they write over its start values.
void dy_execute(DyRequest& r) {
  DyWork& w = r.w;
  manager(r, kFnJobStepInfo, w.job_step_info);
  if (dy_ebcdic(r)) {
    dy_codeset(r, kDySiteCodesetText, 0, dyreq::kTextPart.width,
               reinterpret_cast<char*>(w.req_work + dyreq::kTextPart.offset));
  }
  build_request(r);
  const uint8_t verb = w.req_work[dyreq::kVerb.offset];
  switch (verb) {
    case 1: allocate(r); break;
    case 2: unallocate(r); break;
    case 6: allocate_dd(r); break;
    case 7: retrieve(r); break;
    default: not_carried_out(r, verb); break;
  }
  // The verb functions record a failure and return, so this phase follows a refused request as
  // well as a successful one.
  dy_return_phase(r);
}
