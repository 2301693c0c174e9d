/*
 * Sends trace events by filling the module's request and then calling through its call-name table.
 * A result line takes two calls in order: the conversion writes the digits into hex, then the line
 * built from them is sent as an ordinary text item.
 */
#include "ims/common/imsutrcall.h"

#include <cstring>

#include "ims/common/imsutr.h"

int32_t ims_utr_send(const ImsOps& ops, ImsNames& names, int site, unsigned char* request,
                     uint16_t event) {
  ims_utr_event(request, event);
  return ims_call(ops, names, site, {ims_ref(request, imsutr::kRequestSize)});
}

int32_t ims_utr_send_item(const ImsOps& ops, ImsNames& names, int site, unsigned char* request,
                          uint16_t event, const void* item, uint32_t length, uint16_t flag,
                          const char* label) {
  ims_utr_item(request, event, length, flag, label);
  return ims_call(ops, names, site,
                  {ims_ref(request, imsutr::kRequestSize), ims_ref(item, length)});
}

int32_t ims_utr_result(const ImsOps& ops, ImsNames& names, int utr_site, int hex_site,
                       unsigned char* request, char* text, const unsigned char* codes,
                       unsigned char* hex) {
  const uint16_t eight = 8;
  std::memcpy(hex, &eight, 2);
  unsigned char* lines = hex + 2;
  std::memset(lines, ' ', 24);
  ims_call(ops, names, hex_site,
           {ims_ref(hex, 2), ims_ref(codes, 8), ims_ref(lines, 8), ims_ref(lines + 8, 8),
            ims_ref(lines + 16, 8)});
  // Only the second and third output lines, at 8 and 16, go into the text; n is 21.
  const uint32_t n = ims_utr_result_line(text, lines + 8, lines + 16);
  return ims_utr_send_item(ops, names, utr_site, request, imsutr::kResultLine, text, n, 0,
                           nullptr);
}
