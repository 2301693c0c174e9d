// AIBTDLI's call trace: the request in the caller's AIB work block, the lines in its trace text,
// sent to ZKIMSUTR; the return and reason digits from ZKIMSHEX.
#include "ims/common/imsutr.h"
#include "ims/common/imsutrcall.h"
#include "ims/interfaces/aibcall.h"

namespace aibcall {

namespace {

unsigned char* request(AibCall& c) { return c.work + aibwork::kTraceRequest; }
char* text(AibCall& c) { return reinterpret_cast<char*>(c.work + aibwork::kTraceText); }

void send(AibCall& c, uint16_t event) {
  c.rc = ims_utr_send(c.ops, c.names, kAibSiteTrace, request(c), event);
}

void send_item(AibCall& c, uint16_t event, const void* item, uint32_t length, uint16_t flag,
               const char* label) {
  c.rc = ims_utr_send_item(c.ops, c.names, kAibSiteTrace, request(c), event, item, length, flag,
                           label);
}

// The event of a GU on the I/O PCB, and the call line while the trace switch is 'Y'.
void call_lines(AibCall& c) {
  const unsigned char option = c.area[aibif::kTraceGu];
  if (c.function_is("GU  ") && c.pcb_type == 'I' &&
      (option == 'Y' || option == 'H' || option == 'T')) {
    send(c, imsutr::kIoPcbGu);
  }
  if (c.work[aibwork::kTraceSwitch] == 'N') return;
  send(c, imsutr::kStart);
  const unsigned char* separator = c.d.literals + 24;
  const unsigned char* resource = c.copy() + aib::kResource;
  const uint32_t length =
      c.function_is("INQY")
          ? ims_utr_inqy_line(text(c), c.copy() + aib::kSubfunction, resource, c.d.literals,
                              separator)
          : ims_utr_call_line(text(c), c.function, resource, separator, c.number_mode);
  send_item(c, imsutr::kCallLine, text(c), length, 0, "CALL   :");
}

}  // namespace

void trace_call(AibCall& c) { call_lines(c); }

void trace_result(AibCall& c) {
  unsigned char* input = c.work + aibwork::kField;
  std::memcpy(input, c.copy() + aib::kReturn, 8);
  c.rc = ims_utr_result(c.ops, c.names, kAibSiteTrace, kAibSiteHex, request(c), text(c), input,
                        c.work + aibwork::kHexLength);
}

void trace_finish(AibCall& c) {
  if (c.work[aibwork::kTraceSwitch] == 'N' || c.area[aibif::kSuppress] == 'Y') return;
  call_lines(c);
  trace_result(c);
  const uint16_t moved = native16(c.work + aibwork::kMoveLength);
  if (moved > 0 && c.io) send_item(c, imsutr::kCallLine, c.io, moved, 1, "IO AREA:");
  send(c, imsutr::kEnd);
}

}  // namespace aibcall
