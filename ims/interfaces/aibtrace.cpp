// AIBTDLI's call trace: the request in the caller's AIB work block, the lines in its trace text,
// sent to ZKIMSUTR; the return and reason digits from ZKIMSHEX.
#include "ims/common/imsutr.h"
#include "ims/interfaces/aibcall.h"

namespace aibcall {

namespace {

unsigned char* request(AibCall& c) { return c.work + aibwork::kTraceRequest; }
char* text(AibCall& c) { return reinterpret_cast<char*>(c.work + aibwork::kTraceText); }

void send(AibCall& c, uint16_t event) {
  ims_utr_event(request(c), event);
  c.call(kAibSiteTrace, {ims_ref(request(c), imsutr::kRequestSize)});
}

void send_item(AibCall& c, uint16_t event, const void* item, uint32_t length, uint16_t flag,
               const char* label) {
  ims_utr_item(request(c), event, length, flag, label);
  c.call(kAibSiteTrace, {ims_ref(request(c), imsutr::kRequestSize), ims_ref(item, length)});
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
  unsigned char* w = c.work;
  unsigned char* input = w + aibwork::kField;
  std::memcpy(input, c.copy() + aib::kReturn, 8);
  unsigned char* length = w + aibwork::kHexLength;
  put_native16(length, 8);
  unsigned char* lines = length + 2;
  std::memset(lines, ' ', 24);
  c.call(kAibSiteHex, {ims_ref(length, 2), ims_ref(input, 8), ims_ref(lines, 8),
                       ims_ref(lines + 8, 8), ims_ref(lines + 16, 8)});
  const uint32_t n = ims_utr_result_line(text(c), lines + 8, lines + 16);
  send_item(c, imsutr::kResultLine, text(c), n, 0, nullptr);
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
