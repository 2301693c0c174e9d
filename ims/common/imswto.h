// The operator message of the IMS modules: up to twenty 64-character lines built in the work
// block's text area and sent to ZKIMSWTO with the WTO-REQUEST at work block 312. A module that
// sends one names ZKIMSWTO among its call sites and passes that site.
//
//   unsigned char* text = ims_wto_text(blocks.work);   // 1,280 spaces
//   ims_wto_put(text, 0, "...", n);                   // line 1
//   ims_wto_send(ops, names, kSiteWto, blocks, 2);
#pragma once

#include <cstddef>
#include <cstdint>

#include "ims/common/imscommon.h"

namespace imscb {
inline constexpr uint32_t kWorkWtoRequest = 312;  // 12 bytes
inline constexpr uint32_t kWorkWtoText = 328;     // twenty lines of 64 characters
inline constexpr uint32_t kWtoLine = 64;
inline constexpr uint32_t kWtoLines = 20;
}  // namespace imscb

// The text area of work, filled with spaces.
unsigned char* ims_wto_text(unsigned char* work);

// Writes n bytes of s into line (0 first) of text from column at, cut at the line's end; answers
// the column after the last byte written.
size_t ims_wto_put(unsigned char* text, uint32_t line, size_t at, const void* s, size_t n);

// The request ("WTO ", the line count as a native halfword at 8, X'40' at 11; bytes 4-7 and 10
// left as they are) and the call of ZKIMSWTO at site with the request and the text area. Answers
// the call's result, which the modules pass on as their own and do not examine.
int32_t ims_wto_send(const ImsOps& ops, ImsNames& names, int site, const ImsBlocks& blocks,
                     uint16_t lines);
