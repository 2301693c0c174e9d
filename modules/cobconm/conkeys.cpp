// The key decoder (conkeys.h).
#include "conkeys.h"

#include <cstring>

#include "conchars.h"

namespace conm {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int32_t kEscapeWord = 0x1B01;

// Shift adds 0x19 to F1-F10's scan code, Ctrl 0x23; other keys ignore their modifiers.
int32_t modified(int32_t scan, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  if (scan >= 0x3B && scan <= 0x44) {
    if (bits & 4) return scan + 0x23;
    if (bits & 1) return scan + 0x19;
  }
  return scan;
}

// The key of a CSI or SS3 final letter, 0 when none.
int32_t letter_key(uint8_t c) {
  switch (c) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'F': return 0x4F;
    case 'P': return 0x3B;
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    case 'Z': return 0x0F;
    default: return 0;
  }
}

// The key of CSI n ~, 0 when none.
int32_t tilde_key(int n) {
  switch (n) {
    case 1: case 7: return 0x47;
    case 2: return 0x52;
    case 3: return 0x53;
    case 4: case 8: return 0x4F;
    case 5: return 0x49;
    case 6: return 0x51;
    case 11: case 12: case 13: case 14: case 15: return 0x3B + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return 0x40 + (n - 17);
    case 23: return 0x85;
    case 24: return 0x86;
    default: return 0;
  }
}

// ESC [ or ESC O, then parameter bytes, intermediates and a final byte.
constexpr size_t kLongestSequence = 32;

KeyResult control_sequence(const uint8_t* b, size_t n) {
  bool csi = b[1] == '[';
  size_t i = 2;
  // The Linux console's ESC [ [ A-E for F1-F5.
  if (csi && n > 2 && b[2] == '[') {
    if (n < 4) return {KeyStatus::kMore, 0, 0};
    if (b[3] >= 'A' && b[3] <= 'E') return {KeyStatus::kKey, 0x3B + (b[3] - 'A'), 4};
    return {KeyStatus::kDropped, 0, 4};
  }
  int params[2] = {0, 0};
  int count = 0;
  bool any = false;
  while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) {
    if (b[i] >= '0' && b[i] <= '9') {
      if (count < 2 && params[count] < 10000) params[count] = params[count] * 10 + (b[i] - '0');
      any = true;
    } else if (b[i] == ';') {
      ++count;
    }
    ++i;
  }
  while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  // No key sequence is this long: the bytes so far are dropped rather than kept waiting for ever.
  if (i > kLongestSequence) return {KeyStatus::kDropped, 0, i};
  if (i >= n) return {KeyStatus::kMore, 0, 0};
  uint8_t final_byte = b[i];
  size_t used = i + 1;
  if (final_byte < 0x40 || final_byte > 0x7E) return {KeyStatus::kDropped, 0, i};
  int32_t key = 0;
  int modifier = count >= 1 ? params[1] : 0;
  if (final_byte == '~' && csi) {
    key = tilde_key(params[0]);
  } else {
    key = letter_key(final_byte);
    // SS3 and CSI letters take the modifier as their only or second parameter.
    if (count == 0 && any) modifier = params[0];
  }
  if (key == 0) return {KeyStatus::kDropped, 0, used};
  return {KeyStatus::kKey, modified(key, modifier), used};
}

int32_t control_key(uint8_t c) {
  switch (c) {
    case 0x0D: return 0x0D1C;
    case 0x7F: case 0x08: return 0x080E;
    case 0x09: return 0x090F;
    default: return static_cast<int32_t>(c) << 8;
  }
}

KeyResult utf8_character(const uint8_t* b, size_t n) {
  size_t length = (b[0] & 0xE0) == 0xC0 ? 2 : (b[0] & 0xF0) == 0xE0 ? 3 : (b[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0) return {KeyStatus::kDropped, 0, 1};
  uint32_t u = b[0] & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if (k >= n) return {KeyStatus::kMore, 0, 0};
    if ((b[k] & 0xC0) != 0x80) return {KeyStatus::kDropped, 0, k};
    u = (u << 6) | (b[k] & 0x3F);
  }
  int byte = cp437_byte(u);
  if (byte < 0x80) return {KeyStatus::kDropped, 0, length};
  return {KeyStatus::kKey, byte << 8, length};
}

}  // namespace

KeyResult key_decode(const KeyStrings& keys, const uint8_t* b, size_t n, bool final) {
  if (n == 0) return {KeyStatus::kEmpty, 0, 0};
  if (b[0] >= 0x80) {
    KeyResult r = utf8_character(b, n);
    // A character cut short for good is dropped.
    if (r.status == KeyStatus::kMore && final) return {KeyStatus::kDropped, 0, n};
    return r;
  }
  if (b[0] != kEsc) {
    // Entries whose keys send control characters other than Escape (none of those read here
    // do) would be matched below; plain characters go straight through.
    return {KeyStatus::kKey, control_key(b[0]), 1};
  }
  // The longest key string that the bytes start with; a proper prefix waits for more.
  size_t best = 0;
  int32_t best_word = 0;
  bool prefix = false;
  for (const auto& [s, word] : keys) {
    if (s.size() <= n && s.size() > best && std::memcmp(s.data(), b, s.size()) == 0) {
      best = s.size();
      best_word = word;
    } else if (s.size() > n && std::memcmp(s.data(), b, n) == 0) {
      prefix = true;
    }
  }
  if (best > 0 && !(prefix && !final)) return {KeyStatus::kKey, best_word, best};
  if (n == 1) return final ? KeyResult{KeyStatus::kKey, kEscapeWord, 1} : KeyResult{KeyStatus::kMore, 0, 0};
  if (b[1] == '[' || b[1] == 'O') {
    KeyResult r = control_sequence(b, n);
    if (r.status != KeyStatus::kMore || !final) return r;
    if (prefix && best > 0) return {KeyStatus::kKey, best_word, best};
  } else if (prefix && !final) {
    return {KeyStatus::kMore, 0, 0};
  }
  // Escape followed by something that is no sequence, or a sequence cut short for good: the
  // Escape key, then the rest as typed.
  return {KeyStatus::kKey, kEscapeWord, 1};
}

}  // namespace conm
