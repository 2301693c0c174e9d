// After the last statement: the checks (the area 3 entry count, an output message defined) and
// the completion of the record, which the writer then appends.
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr char kNoOutput[] = "FMTGEN PROCESS PHASE CANNOT LOCATE MOD";

}  // namespace

void fmt_checks(FmtCtx& c) {
  FmtState& s = c.s;
  const uint32_t entries = (s.out_side > s.in_side ? s.out_side : s.in_side) + 1u;
  put_le16(s.area3 + kA3EntryCount, entries);
  if (entries > kA3MaxEntries && !fmt_message(c, "L01", {ims_ref("2000", 4)})) return;
  if (!s.out_seen) {
    // Shown without the message service: the text is the module's own.
    std::memcpy(s.id_suffix, "891", 3);
    put_le16(c.call.report + kRepSeverity, 8);
    std::memset(s.text_area, ' ', kFmtTextArea);
    std::memcpy(s.text_area, kNoOutput, sizeof kNoOutput - 1);
    fmt_show_message(c);
  }
}

void fmt_complete(FmtCtx& c) { fmt_write_record(c); }
