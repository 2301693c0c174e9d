// The calls that carry the DL/I call trace out of an interface module: the request (and its text
// or data item) to the trace utility ZKIMSUTR, and the return and reason line whose hexadecimal
// digits the conversion module ZKIMSHEX gives. The module owns the request, the text and the
// conversion fields and names both programs among its call sites; imsutr.h fills the request and
// builds the texts. Each function answers the result of the last program it called (the module's
// return code follows it); the results are not examined otherwise.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"

// The conversion fields: the native halfword input length, then three 8-byte output lines.
inline constexpr uint32_t kImsHexFieldsSize = 2 + 3 * 8;

// Sends event with the request only (start, end, GU on the I/O PCB).
int32_t ims_utr_send(const ImsOps& ops, ImsNames& names, int site, unsigned char* request,
                     uint16_t event);

// Sends event with an item of length bytes: a text line (flag 0) or a data item (flag 1); label,
// when not null, replaces the request's label.
int32_t ims_utr_send_item(const ImsOps& ops, ImsNames& names, int site, unsigned char* request,
                          uint16_t event, const void* item, uint32_t length, uint16_t flag,
                          const char* label);

// The return and reason line of the 8 bytes at codes (the AIB return code, then its reason code):
// ZKIMSHEX (at hex_site) converts them in hex (kImsHexFieldsSize bytes, its lines blanked first),
// the line goes into text (80 bytes) and is sent as event 1 to ZKIMSUTR (at utr_site), the label
// unchanged.
int32_t ims_utr_result(const ImsOps& ops, ImsNames& names, int utr_site, int hex_site,
                       unsigned char* request, char* text, const unsigned char* codes,
                       unsigned char* hex);
