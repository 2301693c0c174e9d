// cobconm's key decoder: bytes typed at the terminal to key words (character in the high byte,
// scan code in the low byte). It knows the entry's key strings and xterm's CSI and SS3 forms with
// their modifiers; typed UTF-8 becomes its code page 437 byte. Timing is the reader's: the decoder
// answers "more" for a prefix, and the reader, once ESCDELAY has passed with nothing new, asks
// again with final set (a lone Escape is then the Escape key).
//
// Pure functions over the caller's bytes; no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace conm {

enum class KeyStatus {
  kEmpty,    // no bytes
  kKey,      // word holds a key; used bytes consumed
  kMore,     // a prefix: wait for more bytes (or ask again with final)
  kDropped,  // used bytes consumed, no key (an unknown sequence, a character outside the code page)
};

struct KeyResult {
  KeyStatus status;
  int32_t word;
  size_t used;
};

using KeyStrings = std::vector<std::pair<std::string, int32_t>>;

// Decodes the first key of bytes[0, n). final: no more bytes are coming for this key.
KeyResult key_decode(const KeyStrings& keys, const uint8_t* bytes, size_t n, bool final);

}  // namespace conm
