/*
 * Takes one region-control request, finds its blocks and hands it to the function its
 * four-character word selects, with the trace hooks around it. cic_request builds a CicCall that
 * dispatch and the functions share, and its rc follows the last program called through it. The
 * chosen address form stays in the region block between requests, where cic_convert reads it
 * whenever an address goes back to the application. The work block holds the request areas for the
 * programs called.
 */
#include "ims/region/cic.h"

#include <cstring>

#include "ims/region/regionmsg.h"

namespace {

constexpr uint8_t kTraceModule = 0x50;
constexpr uint8_t kEventRequest = 0x16;

// A zero byte and a blank both count as not chosen.
bool form_chosen(const unsigned char* region) { return region[cicregion::kForm] > 0x20; }

// The ADRx letters.
char address_form(const unsigned char* function) {
  if (std::memcmp(function, "ADR", 3) != 0) return 0;
  const char letter = static_cast<char>(function[3]);
  // A zero fourth byte matches the end of the string in strchr, but the answer is still 0. With 0,
  // as for "ADRX", dispatch goes on to compare the other words.
  return std::strchr("EIBRPM", letter) ? letter : 0;
}

void use_region_uib(CicCall& c) {
  c.put_address(c.region + cicregion::kUibAddress, c.region + cicregion::kUib);
}

void dispatch(CicCall& c) {
  const unsigned char* f = c.request + cicreq::kFunction;
  if (const char form = address_form(f)) {
    // Must come before the store below, which makes the form count as chosen.
    if (form == 'E' && !form_chosen(c.region)) use_region_uib(c);
    c.region[cicregion::kForm] = static_cast<unsigned char>(form);
  } else if (std::memcmp(f, "LOAD", 4) == 0) {
    cic_load(c);
  } else if (std::memcmp(f, "PCB ", 4) == 0 || std::memcmp(f, "AUTO", 4) == 0) {
    cic_schedule(c, f[0] == 'A');
    // A TPLI mark lasts until the next PCB or AUTO has finished.
    c.region[cicregion::kPli] = ' ';
  } else if (std::memcmp(f, "TERM", 4) == 0 || std::memcmp(f, "TPSB", 4) == 0) {
    cic_terminate(c);
  } else if (std::memcmp(f, "GUIB", 4) == 0) {
    // GUIB and GAPL do nothing when the request came without an item.
    if (c.item) std::memcpy(c.item, c.region + cicregion::kUibAddress, 4);
  } else if (std::memcmp(f, "GAPL", 4) == 0) {
    if (c.item) c.put_address(c.item, c.region + cicregion::kList);
  } else if (std::memcmp(f, "TPLI", 4) == 0) {
    c.region[cicregion::kPli] = 'Y';
  }
}

}  // namespace

ImsNames& cic_names() {
  static ImsNames names{"ZKIMSMSG", "ZKIMSWTO", "ZKIMSSTA",  "DBX42SYS", "DBX42SET",
                        "ZKIMSGIO", "ACBTABLE", "ZKIMSUTR",  "ZKIMSDI2", "ZKIMSDI3",
                        "PSBDATIO", "DBX42P2D", "ZKIMSACB",  "zK_KS_ACB", "ZKIMSSAF"};
  return names;
}

void CicCall::put_address(unsigned char* field, const void* p) const {
  if (!ops.ims->addr32_put(field, p)) ops.ims->error(ops.ims->context, kImsErrAddress);
}

// digits must supply four characters; no terminator is stored.
void CicCall::result(const char* digits) const {
  std::memcpy(request + cicreq::kResult, digits, 4);
}

// kind must be four characters with its blanks, as in "QBT ".
bool CicCall::kind_is(const char* kind) const {
  return std::memcmp(request + cicreq::kKind, kind, 4) == 0;
}

int32_t cic_request(CicState& state, const CicOps& ops, unsigned char* request,
                    unsigned char* item) {
  const ImsOps& ims = *ops.ims;
  ImsNames& names = cic_names();
  CicCall c{ops, state, ims_blocks(ims, names), nullptr, nullptr, request, item, nullptr, 0};
  const ImsTrace trace(ims, c.blocks, kTraceModule);
  c.trace = &trace;
  c.rc = trace.before(c.rc);
  c.work = ims_alloc(ims, names, c.blocks, c.blocks.work + cicwork::kAnchor, cicwork::kSize,
                     cicwork::kId, nullptr);
  c.region = ims_alloc(ims, names, c.blocks, c.blocks.geti + cicregion::kAnchor,
                       cicregion::kSize, cicregion::kId, nullptr);
  dispatch(c);
  if (trace.on()) {
    // The function word and the result, of which the hook is told 6 bytes.
    unsigned char data[8];
    std::memcpy(data, request + cicreq::kFunction, 4);
    std::memcpy(data + 4, request + cicreq::kResult, 4);
    // The hook gets the function and the first two result digits; the last two go through the work
    // block. For "PCB " with 0008 it is handed "PCB 00", and "08" is stored here.
    std::memcpy(c.blocks.work + imscb::kWorkResult + 6, data + 6, 2);
    c.rc = trace.data(c.rc, kEventRequest, data, 6);
  }
  return trace.after(c.rc);
}

void cic_convert(CicCall& c, const void* a, unsigned char* out) {
  unsigned char* in = c.work + cicwork::kConvertIn;
  unsigned char* converted = c.work + cicwork::kConvertOut;
  c.put_address(in, a);
  switch (c.region[cicregion::kForm]) {
    case 'B': {
      void* const pointer = const_cast<void*>(a);
      c.ops.ptrfn2(converted, &pointer);
      break;
    }
    case 'M': {
      // The mapping service answers in the same request block, so the value is read after the
      // call. This form also replaces c.rc with the return code of DBX42SYS, which the other forms
      // leave alone.
      unsigned char* q = c.region + cicregion::kZkpm;
      std::memcpy(q + ciczkpm::kAddress, in, 4);
      cic_zkpm(c, ciczkpm::kConvert);
      std::memcpy(converted, q + ciczkpm::kValue, 4);
      break;
    }
    case 'P':
    case 'R':
      // The bytes 78 56 34 12 become 12 34 56 78.
      for (int i = 0; i < 4; ++i) converted[i] = in[3 - i];
      break;
    default:
      std::memcpy(converted, in, 4);
      break;
  }
  std::memcpy(out, converted, 4);
}

void cic_zkpm(CicCall& c, uint8_t function) {
  unsigned char* q = c.region + cicregion::kZkpm;
  q[ciczkpm::kFunction] = function;
  // This word field also serves DBX42SET requests, so a word left there does not survive this
  // call.
  std::memcpy(c.work + cicwork::kWord, "ZKPM    ", 8);
  c.call(kCicSiteSys, {ims_ref(c.work + cicwork::kWord, 8), ims_ref(q, ciczkpm::kSize)});
}

// Replaces c.rc with the outcome of the message.
void cic_show(CicCall& c, const char* id, std::initializer_list<ImsArg> variables) {
  const RegionMessage m{kCicSiteMsg, kCicSiteWto, c.work + cicwork::kMsg, c.work + cicwork::kLines,
                        4, 0};
  c.rc = region_message(*c.ops.ims, cic_names(), c.blocks, m, id, variables);
}
