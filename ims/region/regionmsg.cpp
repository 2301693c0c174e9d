/*
 * Turns a message id into an operator message through two service calls. The first fills the
 * caller's request and line area; the text and the 16-byte send request are then built in the
 * manager's work block. The optional enqueue begins after the look-up, before the first write to
 * the work block, and ends once the send has returned.
 */
#include "ims/region/regionmsg.h"

#include <cstring>

#include "ims/common/imsname.h"
#include "ims/common/imswto.h"
#include "ims/region/msgtext.h"

namespace {
constexpr uint32_t kLine = 80;
constexpr uint32_t kWtoRequestSize = 16;
constexpr uint32_t kWtoArea = 16 * kLine;
constexpr int kMaxVariables = 3;
}  // namespace

int32_t region_message(const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks,
                       const RegionMessage& m, const char* id,
                       std::initializer_list<ImsArg> variables) {
  unsigned char* q = m.request;
  std::memcpy(q + msgreq::kFunction, "CALL", 4);
  const uint16_t length = kLine;
  std::memcpy(q + msgreq::kLineLength, &length, 2);
  std::memcpy(q + msgreq::kMaxLines, &m.max_lines, 2);
  std::memset(q + msgreq::kFileName, ' ', msgreq::kNameLength);
  // The look-up's cache compares all 79 characters of the name, so the blanks set just before must
  // stay behind these ten.
  std::memcpy(q + msgreq::kFileName, "IMSWND.MSG", 10);
  std::memcpy(q + msgreq::kId, id, msgreq::kIdLength);
  ImsArg args[2 + kMaxVariables];
  int n = 0;
  args[n++] = ims_ref(q, msgreq::kSize);
  args[n++] = ims_ref(m.lines, m.max_lines * kLine);
  for (const ImsArg& v : variables) {
    // Variables past the third are dropped, which keeps args within its five items.
    if (n < 2 + kMaxVariables) args[n++] = v;
  }
  ops.call(ops.context, names.cell(m.msg_site), args, n, 0, nullptr);
  if (m.enq_site >= 0) ims_call(ops, names, m.enq_site, {ims_ref(q, msgreq::kSize)});
  // The line area holds max_lines lines, whatever count the service answers.
  uint32_t lines;
  std::memcpy(&lines, q + msgreq::kLinesReturned, 4);
  if (lines > m.max_lines) lines = m.max_lines;
  unsigned char* text = blocks.work + imscb::kWorkWtoText;
  uint16_t count = 0;
  for (uint32_t k = 0; k < lines; ++k) {
    const unsigned char* line = m.lines + k * kLine;
    if (m.drop_blank_lines && !ims_present(line, kLine)) continue;  // not above 80 blanks
    std::memcpy(text + count++ * kLine, line, kLine);
  }
  unsigned char* w = blocks.work + imscb::kWorkWtoRequest;
  std::memcpy(w, "WTO 0000", 8);
  std::memcpy(w + 8, &count, 2);
  w[10] = m.wto_class ? m.wto_class : q[msgreq::kClass];
  w[11] = kLine;
  const int32_t rc =
      ims_call(ops, names, m.wto_site, {ims_ref(w, kWtoRequestSize), ims_ref(text, kWtoArea)});
  if (m.deq_site >= 0) ims_call(ops, names, m.deq_site, {ims_ref(q, msgreq::kSize)});
  return rc;
}
