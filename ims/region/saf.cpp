/*
 * Decides access requests by asking the router SAFROUTE and reports the verdict as a two-character
 * status in the request, with detail for AUTH in the optional answer area. saf_request blanks the
 * status, then takes one of three ways: without an environment it sets NS and sends an operator
 * message, with the security bit on it runs check, and otherwise the status stays blank. The
 * helpers share one Saf, whose rc is the latest service result and not the verdict. Both storage
 * blocks hang on anchors in the manager's work block and are reused while anchored.
 */
#include "ims/region/saf.h"

#include <cstring>

#include "ims/region/regionmsg.h"

namespace {

constexpr uint8_t kTraceModule = 0x61;

// SAF-MESSAGE-AREA: variable 1, MSG-REQUEST, 28 unused bytes, 3 lines of 80.
namespace area {
inline constexpr uint32_t kAnchor = 92;  // in the manager's work block
// The parts add up to this: 4 for the variable, 124 for MSG-REQUEST, 28 unused and 3 * 80 = 240
// for the lines. More lines need a larger size.
inline constexpr uint32_t kSize = 396;
inline constexpr uint16_t kId = 0x42E;
inline constexpr uint32_t kVariable = 0;
inline constexpr uint32_t kMsg = 4;
inline constexpr uint32_t kLines = 156;
inline constexpr uint16_t kMaxLines = 3;
}  // namespace area

// SAF-ROUTE-BLOCK.
namespace route {
inline constexpr uint32_t kAnchor = 96;  // in the manager's work block
inline constexpr uint32_t kSize = 68;
inline constexpr uint16_t kId = 0x407;
inline constexpr uint32_t kAnswer = 12;  // 3 bytes; 13 the router's return code
inline constexpr uint32_t kLengths = 16;
inline constexpr uint32_t kClass = 24;
inline constexpr uint32_t kEnvironment = 32;
inline constexpr uint32_t kNames = 36;
}  // namespace route

inline constexpr uint32_t kGetiEnvironment = 96;
inline constexpr uint32_t kTraceSettings = 316;  // the region's security settings
inline constexpr uint32_t kSettingsSuffix = 840;
inline constexpr uint32_t kTraceSecurity = 443;
inline constexpr uint32_t kEnvironmentData = 16;

// Check results.
constexpr uint16_t kAllowed = 0, kRefused = 8, kRouterError = 16;

struct Saf {
  const ImsOps& ops;
  ImsBlocks blocks;
  unsigned char* request;
  // May be null; refuse and check test it before anything is written through it.
  unsigned char* answer;
  int32_t rc;

  bool is(const char* function) const {
    return std::memcmp(request + safreq::kFunction, function, 4) == 0;
  }
  void status(const char* s) const { std::memcpy(request + safreq::kStatus, s, 2); }
};

// The caller's block at anchor, as ims_alloc gets it, but null when the manager gives none.
unsigned char* block(Saf& s, unsigned char* anchor, uint32_t size, uint16_t id) {
  unsigned char* size_cell = s.blocks.geti + imscb::kGetiSizeCell;
  std::memset(size_cell, 0, 4);
  // A block already anchored comes back with its old contents and leaves s.rc alone, so a user
  // that needs zeros must clear it.
  if (s.ops.addr32_get(anchor)) return static_cast<unsigned char*>(s.ops.addr32_get(anchor));
  std::memcpy(size_cell, &size, 4);
  s.rc = ims_call(s.ops, saf_names(), kImsSiteAlloc,
                  {ims_ref(anchor, 4), ims_ref(size_cell, 4), ims_value(id)});
  auto* b = static_cast<unsigned char*>(s.ops.addr32_get(anchor));
  uint32_t left;
  std::memcpy(&left, size_cell, 4);
  // The size cell as the service leaves it decides: nonzero clears the new block, zero keeps it as
  // delivered.
  if (b && left != 0) std::memset(b, 0, size);
  return b;
}

void no_environment(Saf& s, unsigned char* message_area) {
  // Set ahead of the area test, so NS stands even when there is no storage for the message.
  s.status("NS");
  if (!message_area) return;
  unsigned char* v = message_area + area::kVariable;
  std::memcpy(v, s.is("AUTH") ? reinterpret_cast<const unsigned char*>("AUTH")
                              : s.request + safreq::kClass, 4);
  unsigned char* lines = message_area + area::kLines;
  std::memset(lines, ' ', area::kMaxLines * 80);
  const RegionMessage m{kSafSiteMsg, kSafSiteWto, message_area + area::kMsg, lines,
                        area::kMaxLines, 'I'};
  s.rc = region_message(s.ops, saf_names(), s.blocks, m, "DC0041",
                        {ims_ref(v, 4), ims_ref(s.request + safreq::kResource, 8)});
}

// The first letter of the router class. AUTH finds it by its eight-character class word, so TRAN
// gives T just as the function TRNC does. An unlisted function or word gives 0, and check then
// leaves the class field blank.
char class_letter(const Saf& s) {
  if (s.is("PSB ")) return 'I';
  if (s.is("LTRM")) return 'L';
  if (s.is("TRNC")) return 'T';
  if (!s.is("AUTH")) return 0;
  static const struct {
    const char* word;
    char letter;
  } kClasses[] = {{"TRAN    ", 'T'}, {"DATABASE", 'P'}, {"SEGMENT ", 'S'},
                  {"FIELD   ", 'F'}, {"OTHER   ", 'O'}};
  for (const auto& k : kClasses) {
    if (std::memcmp(s.request + safreq::kClass, k.word, 8) == 0) return k.letter;
  }
  return 0;
}

// Counts up to the first blank: PAY1 padded to eight gives 4, a name filling the field gives 8, an
// all-blank one 0.
uint16_t name_length(const unsigned char* name) {
  uint16_t n = 0;
  while (n < 8 && name[n] != ' ') ++n;
  return n;
}

// The refusal of a check the router cannot be asked.
void refuse(Saf& s) {
  if (s.is("AUTH")) {
    s.status("AX");
    // Only the check result is written here; the answer's other fields keep what the caller put
    // there.
    if (s.answer) rt_put_be16(s.answer + safanswer::kCheck, kRouterError);
  } else {
    s.status("NA");
  }
}

void auth_answer(Saf& s, const unsigned char* env, uint16_t check) {
  unsigned char* a = s.answer;
  rt_put_be16(a + safanswer::kDataLength, 0);
  const auto* data = static_cast<const unsigned char*>(s.ops.addr32_get(env + kEnvironmentData));
  const uint8_t present = data ? data[0] : 0;
  uint32_t wanted;
  std::memcpy(&wanted, s.request + safreq::kDataWanted, 4);
  uint16_t length = 0;
  if (wanted != 0) {
    // A refused check withholds the data under the same code 12 that reports there is none.
    if (present == 0 || check == kRefused) {
      rt_put_be16(a + safanswer::kData, 12);
    } else {
      rt_put_be16(a + safanswer::kData, 0);
      length = present;
      rt_put_be16(a + safanswer::kDataLength, length);
      // The length comes from the single byte in front of the data, so the caller's area must have
      // room for up to 255 bytes here.
      std::memcpy(a + safanswer::kUserData, data + 1, length);
    }
  } else if (present > 0) {
    // Data exists but was not asked for. With none at all, this field keeps the caller's value.
    rt_put_be16(a + safanswer::kData, 16);
  }
  // The total builds on the halfword the caller left at the front of the answer: 20 there and 5
  // bytes of data give 25.
  rt_put_be16(a + safanswer::kLength, static_cast<uint16_t>(rt_get_be16(a) + length));
  rt_put_be16(a + safanswer::kCheck, check);
}

void check(Saf& s, const unsigned char* env) {
  unsigned char* b = block(s, s.blocks.work + route::kAnchor, route::kSize, route::kId);
  if (!b) return refuse(s);
  // block clears at most what it has just obtained; a reused block still holds the previous
  // request's names and answer.
  std::memset(b, 0, route::kSize);
  for (int k = 0; k < 3; ++k) {
    unsigned char* name = s.request + safreq::kResource + 8 * k;
    // The block holds 4-byte addresses into the request itself, so the request must stay in place
    // until the router returns. An address that cannot be stored ends the check as a refusal.
    if (!s.ops.addr32_put(b + route::kNames + 4 * k, name)) return refuse(s);
    const uint16_t n = name_length(name);
    std::memcpy(b + route::kLengths + 2 * k, &n, 2);
  }
  const uint32_t one = 1;
  std::memcpy(b, &one, 4);
  b[4] = b[5] = b[6] = 2;
  s.ops.addr32_put(b + route::kEnvironment, env);
  unsigned char* cls = b + route::kClass;
  std::memset(cls, ' ', 8);
  if (const char letter = class_letter(s)) {
    cls[0] = static_cast<unsigned char>(letter);
    const auto* settings =
        static_cast<const unsigned char*>(s.ops.addr32_get(s.blocks.trace_flags + kTraceSettings));
    if (settings) {
      const unsigned char* suffix = settings + kSettingsSuffix;
      // At most seven characters follow the letter, and a blank ends them: T with the suffix PROD
      // makes TPROD and three blanks.
      for (int k = 0; k < 7 && suffix[k] != ' '; ++k) cls[1 + k] = suffix[k];
    }
  }
  s.rc = ims_call(s.ops, saf_names(), kSafSiteRoute, {ims_ref(b, route::kSize)});
  const unsigned char* r = b + route::kAnswer;
  // Starting from 16 makes an answer not listed below a router error: a middle byte of 12 ends so,
  // and so does a middle byte of 0 beside a nonzero neighbour.
  uint16_t result = kRouterError;
  if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
    result = kAllowed;
  } else if (r[1] == 4) {
    // This result sets no status; for AUTH it still reaches the answer area as the check result.
    result = 4;
  } else if (r[1] == 8) {
    result = kRefused;
  }
  if (!s.is("AUTH")) {
    // Outside AUTH a refusal and a router error look the same to the caller; AUTH tells them apart
    // as A4 and AX.
    if (result == kRefused || result == kRouterError) s.status("NA");
    return;
  }
  if (result == kRefused) s.status("A4");
  if (result == kRouterError) s.status("AX");
  if (s.answer) auth_answer(s, env, result);
}

}  // namespace

ImsNames& saf_names() {
  // Built on the first call and then shared by all requests of the process.
  static ImsNames names{"SAFROUTE", "ZKIMSMSG", "ZKIMSWTO"};
  return names;
}

int32_t saf_request(const ImsOps& ops, unsigned char* request, unsigned char* answer) {
  Saf s{ops, ims_blocks(ops, saf_names()), request, answer, 0};
  const ImsTrace trace(ops, s.blocks, kTraceModule);
  s.rc = trace.before(s.rc);
  unsigned char* message_area = block(s, s.blocks.work + area::kAnchor, area::kSize, area::kId);
  s.status("  ");
  const auto* env = static_cast<const unsigned char*>(ops.addr32_get(s.blocks.geti + kGetiEnvironment));
  if (!env) {
    no_environment(s, message_area);
  } else if (s.blocks.trace_flags && (s.blocks.trace_flags[kTraceSecurity] & 0x02)) {
    check(s, env);
  }
  // The value passed on is the last service's result; callers read the verdict from the request's
  // status.
  return trace.after(s.rc);
}
