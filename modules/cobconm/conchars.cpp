// Code page 437 and the drawing tables (conchars.h).
#include "conchars.h"

#include <array>

namespace conm {
namespace {

// Indexed by the byte itself. Entry 0 is a space, so a zero byte on the screen shows as a blank.
constexpr uint16_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                               0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                               0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                               0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by the byte minus 0x80: byte 0xB3 reads entry 51, which is 0x2502, the single vertical
// line.
constexpr uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The arms of each box byte B3-DA: up, right, down, left (0 none, 1 single, 2 double).
struct Arms {
  uint8_t byte, up, right, down, left;
};
// The order of the rows matters: make_line_draw keeps the earliest of equally near boxes, so
// moving a row can change the bytes it picks. acs_letter searches the same rows, so a box taken
// out here loses its letter as well.
constexpr Arms kBoxes[] = {
    {0xB3, 1, 0, 1, 0}, {0xB4, 1, 0, 1, 1}, {0xB5, 1, 0, 1, 2}, {0xB6, 2, 0, 2, 1}, {0xB7, 0, 0, 2, 1},
    {0xB8, 0, 0, 1, 2}, {0xB9, 2, 0, 2, 2}, {0xBA, 2, 0, 2, 0}, {0xBB, 0, 0, 2, 2}, {0xBC, 2, 0, 0, 2},
    {0xBD, 2, 0, 0, 1}, {0xBE, 1, 0, 0, 2}, {0xBF, 0, 0, 1, 1}, {0xC0, 1, 1, 0, 0}, {0xC1, 1, 1, 0, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 1, 0}, {0xC4, 0, 1, 0, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 2, 1, 0},
    {0xC7, 2, 1, 2, 0}, {0xC8, 2, 2, 0, 0}, {0xC9, 0, 2, 2, 0}, {0xCA, 2, 2, 0, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 2, 0}, {0xCD, 0, 2, 0, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 2, 0, 2}, {0xD0, 2, 1, 0, 1},
    {0xD1, 0, 2, 1, 2}, {0xD2, 0, 1, 2, 1}, {0xD3, 2, 1, 0, 0}, {0xD4, 1, 2, 0, 0}, {0xD5, 0, 2, 1, 0},
    {0xD6, 0, 1, 2, 0}, {0xD7, 2, 1, 2, 1}, {0xD8, 1, 2, 1, 2}, {0xD9, 1, 0, 0, 1}, {0xDA, 0, 1, 1, 0}};

// An arm that differs costs 1 between single and double, 3 between present and absent.
constexpr int arm_cost(int want, int have) { return want == have ? 0 : (want == 0 || have == 0) ? 3 : 1; }

// Index bits: up 0-1, right 2-3, down 4-5, left 6-7; 3 counts as double. The nearest box wins.
constexpr std::array<uint8_t, 256> make_line_draw() {
  std::array<uint8_t, 256> t{};
  // Index 0 asks for no arms. The search would answer 0xB3 at cost 6 for it, so it is set to a
  // space here and the loop starts at 1.
  t[0] = ' ';
  for (int i = 1; i < 256; ++i) {
    int arm[4];
    for (int k = 0; k < 4; ++k) arm[k] = ((i >> (2 * k)) & 3) == 3 ? 2 : (i >> (2 * k)) & 3;
    // Four arms cost at most 3 each, 12 in all, so the first box always replaces this start value.
    int best = 1000;
    for (const Arms& b : kBoxes) {
      int cost = arm_cost(arm[0], b.up) + arm_cost(arm[1], b.right) + arm_cost(arm[2], b.down) +
                 arm_cost(arm[3], b.left);
      // The strict comparison leaves ties with the earlier row. Index 0x44 asks for single right
      // and left arms and finds 0xC4 at cost 0. Index 0x01 asks for an up arm alone: 0xB3 costs 3
      // for its extra down arm, 0xC0 costs 3 for its extra right arm, and 0xB3 stays because it
      // comes first.
      if (cost < best) best = cost, t[static_cast<size_t>(i)] = b.byte;
    }
  }
  return t;
}
// Worked out at compile time, so the table needs no initialisation at run time and can be read at
// any moment, even from a signal handler.
constexpr std::array<uint8_t, 256> kLineDraw = make_line_draw();

constexpr std::array<uint8_t, 512> make_pairs() {
  std::array<uint8_t, 512> t{};
  // Only the even places are written; the zero second byte of each pair comes from the empty
  // initialiser above.
  for (size_t i = 0; i < 256; ++i) t[2 * i] = kLineDraw[i];
  return t;
}
constexpr std::array<uint8_t, 512> kLinePairs = make_pairs();

// Corners (top-left, top-right, bottom-left, bottom-right), horizontal, vertical, tees (left, right,
// top, bottom), cross; then the shades and blocks.
constexpr uint8_t kGraphics[30] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4, 0xC2, 0xC1,
                                   0xC5, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCC, 0xB9, 0xCB,
                                   0xCA, 0xCE, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
// Double horizontal with single vertical, then single horizontal with double vertical.
constexpr uint8_t kGraphics2[30] = {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3, 0xC6, 0xB5, 0xD1, 0xCF,
                                    0xD8, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA, 0xC7, 0xB6, 0xD2,
                                    0xD0, 0xD7, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};

// The length 48 is also written out in draw_chars, which reports it to the caller; the two must
// change together.
constexpr std::array<uint8_t, 48> make_draw_chars() {
  std::array<uint8_t, 48> t{};
  for (size_t i = 0; i < 48; ++i) t[i] = static_cast<uint8_t>(0xB0 + i);
  return t;
}
constexpr std::array<uint8_t, 48> kDrawChars = make_draw_chars();

}  // namespace

// The four ranges cover every byte value and keep both table indexes in bounds. 0x7F belongs to
// neither table and has its glyph here.
uint32_t cp437_unicode(uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return 0x2302;
  return kHigh[byte - 0x80];
}

// Characters below 0x80 answer themselves before the search, control characters included. A glyph
// of the low range answers a byte below 0x20, as U+2190 gives 0x1B; the key decoder drops such
// results together with -1 by testing for less than 0x80.
int cp437_byte(uint32_t unicode) {
  if (unicode < 0x80) return static_cast<int>(unicode);
  // Bytes 0x20 to 0x7E are skipped, as they show ASCII characters, which have been answered
  // already.
  for (int b = 1; b < 256; ++b)
    if (b >= 0x7F || b < 0x20)
      if (cp437_unicode(static_cast<uint8_t>(b)) == unicode) return b;
  return -1;
}

// Adds no terminating zero, so callers must use the length. U+2502 takes the three-byte form:
// 0xE2, 0x94, 0x82.
size_t utf8_put(uint32_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (u >> 18));
  out[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (u & 0x3F));
  return 4;
}

// Shades and solid blocks are answered directly; box bytes are looked up by which arms they have.
char acs_letter(uint8_t byte) {
  switch (byte) {
    case 0xB0: case 0xB1: case 0xB2: return 'a';
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return '0';
    default: break;
  }
  for (const Arms& b : kBoxes) {
    if (b.byte != byte) continue;
    // Only the presence of an arm counts here, which is how double lines fall together with single
    // ones. 0xC9 has double right and down arms, so its mask is 2 + 4 = 6 and its letter is 'l',
    // the same as for 0xDA.
    int mask = (b.up ? 1 : 0) | (b.right ? 2 : 0) | (b.down ? 4 : 0) | (b.left ? 8 : 0);
    switch (mask) {
      case 5: return 'x';
      case 10: return 'q';
      case 6: return 'l';
      case 12: return 'k';
      case 3: return 'm';
      case 9: return 'j';
      case 7: return 't';
      case 13: return 'u';
      case 14: return 'w';
      case 11: return 'v';
      case 15: return 'n';
      default: return 0;
    }
  }
  return 0;
}

const uint8_t* line_draw_table() { return kLineDraw.data(); }
const uint8_t* line_pair_table() { return kLinePairs.data(); }
const uint8_t* graphics_table() { return kGraphics; }
const uint8_t* graphics2_table() { return kGraphics2; }
// The count may be null when the caller does not want it.
const uint8_t* draw_chars(int32_t* count) {
  if (count) *count = 48;
  return kDrawChars.data();
}

}  // namespace conm
