// Multi-byte and double-byte character classification. See rtmbcs.h.
//
// Divisions: the full-width rows of each kind; decoding; the kind probe; the init hook.
#include "rts/core/rtmbcs.h"

#include <langinfo.h>
#include <strings.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"

// Works out which double-byte code page the process locale uses by test-decoding chosen byte
// pairs, and builds a table that turns a single byte into its two-byte full-width form. The init
// hook must run after the locale is set: it runs the probe, fills the exported table from constant
// rows or a formula, then publishes a second copy whose blank entries hold the locale's own wide
// space. The probe and the length and width queries share one decoder. The width query also
// depends on the type word, so its answers can change with that word as well as with the locale.
RT_MODULE_VERSION("rtmbcs");

namespace {

constexpr uint16_t kTagLiveTable = 355;

// ---- Full-width rows --------------------------------------------------------------------------
// Each kind's double-byte form (lead byte in the high half) of the printable ASCII characters
// 0x21-0x7E, and for kinds 1 and 2 of the half-width katakana 0xA1-0xDF. Where a code page has no
// full-width form of a character, the row holds its nearest double-byte sign.
constexpr uint16_t kShiftJisAscii[94] = {
    0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143,
    0x817C, 0x8144, 0x815E, 0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256, 0x8257,
    0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8260, 0x8261, 0x8262, 0x8263,
    0x8264, 0x8265, 0x8266, 0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E, 0x826F,
    0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, 0x8277, 0x8278, 0x8279, 0x816D, 0x815F,
    0x816E, 0x814F, 0x8151, 0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287, 0x8288,
    0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, 0x8290, 0x8291, 0x8292, 0x8293, 0x8294,
    0x8295, 0x8296, 0x8297, 0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,
};
// Indexed by byte - 0xA1: byte 0xB1 takes element 16, 0x8341.
constexpr uint16_t kShiftJisKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383,
    0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367,
    0x8369, 0x836A, 0x836B, 0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F,
    0x8393, 0x814A, 0x814B,
};
// Digits and letters are 0xA3 followed by the ASCII code plus 0x80 ('A', 0x41, gives 0xA3C1); the
// signs follow no such rule, so the row is spelled out.
constexpr uint16_t kEucJpAscii[94] = {
    0xA1AA, 0xA1C9, 0xA1F4, 0xA1F0, 0xA1F3, 0xA1F5, 0xA1C7, 0xA1CA, 0xA1CB, 0xA1F6, 0xA1DC, 0xA1A4,
    0xA1DD, 0xA1A5, 0xA1BF, 0xA3B0, 0xA3B1, 0xA3B2, 0xA3B3, 0xA3B4, 0xA3B5, 0xA3B6, 0xA3B7, 0xA3B8,
    0xA3B9, 0xA1A7, 0xA1A8, 0xA1E3, 0xA1E1, 0xA1E4, 0xA1A9, 0xA1F7, 0xA3C1, 0xA3C2, 0xA3C3, 0xA3C4,
    0xA3C5, 0xA3C6, 0xA3C7, 0xA3C8, 0xA3C9, 0xA3CA, 0xA3CB, 0xA3CC, 0xA3CD, 0xA3CE, 0xA3CF, 0xA3D0,
    0xA3D1, 0xA3D2, 0xA3D3, 0xA3D4, 0xA3D5, 0xA3D6, 0xA3D7, 0xA3D8, 0xA3D9, 0xA3DA, 0xA1CE, 0xA1C0,
    0xA1CF, 0xA1B0, 0xA1B2, 0xA1AE, 0xA3E1, 0xA3E2, 0xA3E3, 0xA3E4, 0xA3E5, 0xA3E6, 0xA3E7, 0xA3E8,
    0xA3E9, 0xA3EA, 0xA3EB, 0xA3EC, 0xA3ED, 0xA3EE, 0xA3EF, 0xA3F0, 0xA3F1, 0xA3F2, 0xA3F3, 0xA3F4,
    0xA3F5, 0xA3F6, 0xA3F7, 0xA3F8, 0xA3F9, 0xA3FA, 0xA1D0, 0xA1C3, 0xA1D1, 0xA1C1,
};
constexpr uint16_t kEucJpKana[63] = {
    0xA1A3, 0xA1D6, 0xA1D7, 0xA1A2, 0xA1A6, 0xA5F2, 0xA5A1, 0xA5A3, 0xA5A5, 0xA5A7, 0xA5A9, 0xA5E3,
    0xA5E5, 0xA5E7, 0xA5C3, 0xA1BC, 0xA5A2, 0xA5A4, 0xA5A6, 0xA5A8, 0xA5AA, 0xA5AB, 0xA5AD, 0xA5AF,
    0xA5B1, 0xA5B3, 0xA5B5, 0xA5B7, 0xA5B9, 0xA5BB, 0xA5BD, 0xA5BF, 0xA5C1, 0xA5C4, 0xA5C6, 0xA5C8,
    0xA5CA, 0xA5CB, 0xA5CC, 0xA5CD, 0xA5CE, 0xA5CF, 0xA5D2, 0xA5D5, 0xA5D8, 0xA5DB, 0xA5DE, 0xA5DF,
    0xA5E0, 0xA5E1, 0xA5E2, 0xA5E4, 0xA5E6, 0xA5E8, 0xA5E9, 0xA5EA, 0xA5EB, 0xA5EC, 0xA5ED, 0xA5EF,
    0xA5F3, 0xA1AB, 0xA1AC,
};
// The letters are not contiguous: 'v' is 0xA2FE and 'w' is 0xA340, so a code cannot be computed by
// adding an offset to the lead byte's first entry.
constexpr uint16_t kBig5Ascii[94] = {
    0xA149, 0xA1A8, 0xA1AD, 0xA243, 0xA248, 0xA1AE, 0xA1A6, 0xA15D, 0xA15E, 0xA1AF, 0xA1CF, 0xA141,
    0xA1D0, 0xA144, 0xA1FE, 0xA2AF, 0xA2B0, 0xA2B1, 0xA2B2, 0xA2B3, 0xA2B4, 0xA2B5, 0xA2B6, 0xA2B7,
    0xA2B8, 0xA147, 0xA146, 0xA1D5, 0xA1D7, 0xA1D6, 0xA148, 0xA249, 0xA2CF, 0xA2D0, 0xA2D1, 0xA2D2,
    0xA2D3, 0xA2D4, 0xA2D5, 0xA2D6, 0xA2D7, 0xA2D8, 0xA2D9, 0xA2DA, 0xA2DB, 0xA2DC, 0xA2DD, 0xA2DE,
    0xA2DF, 0xA2E0, 0xA2E1, 0xA2E2, 0xA2E3, 0xA2E4, 0xA2E5, 0xA2E6, 0xA2E7, 0xA2E8, 0xA165, 0xA240,
    0xA166, 0xA173, 0xA1C4, 0xA1A5, 0xA2E9, 0xA2EA, 0xA2EB, 0xA2EC, 0xA2ED, 0xA2EE, 0xA2EF, 0xA2F0,
    0xA2F1, 0xA2F2, 0xA2F3, 0xA2F4, 0xA2F5, 0xA2F6, 0xA2F7, 0xA2F8, 0xA2F9, 0xA2FA, 0xA2FB, 0xA2FC,
    0xA2FD, 0xA2FE, 0xA340, 0xA341, 0xA342, 0xA343, 0xA161, 0xA155, 0xA162, 0xA1E3,
};
constexpr uint16_t kEucTwAscii[94] = {
    0xA1AA, 0xA1E7, 0xA1EC, 0xA2E3, 0xA2E8, 0xA1ED, 0xA1E5, 0xA1BE, 0xA1BF, 0xA1EE, 0xA2B0, 0xA1A2,
    0xA2B1, 0xA1A5, 0xA2DF, 0xA4A1, 0xA4A2, 0xA4A3, 0xA4A4, 0xA4A5, 0xA4A6, 0xA4A7, 0xA4A8, 0xA4A9,
    0xA4AA, 0xA1A8, 0xA1A7, 0xA2B6, 0xA2B8, 0xA2B7, 0xA1A9, 0xA2E9, 0xA4C1, 0xA4C2, 0xA4C3, 0xA4C4,
    0xA4C5, 0xA4C6, 0xA4C7, 0xA4C8, 0xA4C9, 0xA4CA, 0xA4CB, 0xA4CC, 0xA4CD, 0xA4CE, 0xA4CF, 0xA4D0,
    0xA4D1, 0xA4D2, 0xA4D3, 0xA4D4, 0xA4D5, 0xA4D6, 0xA4D7, 0xA4D8, 0xA4D9, 0xA4DA, 0xA1C6, 0xA2E0,
    0xA1C7, 0xA1D4, 0xA2A5, 0xA1E4, 0xA4DB, 0xA4DC, 0xA4DD, 0xA4DE, 0xA4DF, 0xA4E0, 0xA4E1, 0xA4E2,
    0xA4E3, 0xA4E4, 0xA4E5, 0xA4E6, 0xA4E7, 0xA4E8, 0xA4E9, 0xA4EA, 0xA4EB, 0xA4EC, 0xA4ED, 0xA4EE,
    0xA4EF, 0xA4F0, 0xA4F1, 0xA4F2, 0xA4F3, 0xA4F4, 0xA1C2, 0xA2DE, 0xA1C3, 0xA2C4,
};

// Points at the constant rows above, so nothing is freed. A null ascii does not by itself mean the
// formula applies; the caller must also ask formula_kind.
struct FullWidthRows {
  const uint16_t* ascii;  // 94 entries, or null for the formula kinds
  const uint16_t* kana;   // 63 entries, or null
};

// Kinds 5, 6 and 9 share rows computed as 0xA3A1 + (c - 0x21); kinds 4 and 7 have none.
FullWidthRows rows_of(int kind) {
  switch (kind) {
    case 1: return {kShiftJisAscii, kShiftJisKana};
    case 2: return {kEucJpAscii, kEucJpKana};
    case 3: return {kBig5Ascii, nullptr};
    case 8: return {kEucTwAscii, nullptr};
    default: return {nullptr, nullptr};
  }
}

bool formula_kind(int kind) { return kind == 5 || kind == 6 || kind == 9; }

// Stores the lead byte first whatever the host's byte order. For c = 0x41 and code 0x8260,
// table[130] becomes 0x82 and table[131] becomes 0x60. c must lie in 0-255 to stay inside a
// 512-byte table.
void put_entry(unsigned char* table, int c, uint16_t code) {
  table[2 * c] = static_cast<unsigned char>(code >> 8);
  table[2 * c + 1] = static_cast<unsigned char>(code);
}

// ---- Decoding ---------------------------------------------------------------------------------

// mbrtowc from a fresh shift state: the byte count, 0 for a NUL, negative when invalid or short.
int decode(const unsigned char* text, size_t max_length, wchar_t* wc) {
  // A zeroed state on each call keeps an incomplete sequence from one call from being continued by
  // the next.
  std::mbstate_t state{};
  const size_t n = std::mbrtowc(wc, reinterpret_cast<const char*>(text), max_length, &state);
  if (n == static_cast<size_t>(-1)) return -1;
  if (n == static_cast<size_t>(-2)) return -2;
  return static_cast<int>(n);
}

// True when the two bytes decode as one two-byte character; its wide character in *wc.
bool two_byte(unsigned char a, unsigned char b, wchar_t* wc) {
  const unsigned char bytes[2] = {a, b};
  // Exactly 2 is required: a result of 1 means the first byte is a character by itself and the
  // second was never looked at.
  return decode(bytes, 2, wc) == 2;
}

bool wide_space(wchar_t wc) { return wc != L' ' && std::iswspace(static_cast<wint_t>(wc)); }

// A double-byte space at a, b: its wide character in *wc.
bool two_byte_space(unsigned char a, unsigned char b, wchar_t* wc) {
  // *wc may be written even when the result is false, as for a valid pair that is not a space, so
  // it means something only after true.
  return two_byte(a, b, wc) && wide_space(*wc);
}

}  // namespace

// Stays 0 when the probe answers -1, because the init hook stores positive kinds only.
int rt_dbcs_kind = 0;
// The init hook sets this to 1 for kind 1 and leaves it alone for other kinds. The value 2 makes
// rt_mbcs_char_len treat 0x8E and 0x8F as prefixes.
int32_t rt_dbcs_type = 0;
// The entry for byte c is the pair at 2 * c. A byte that gets no full-width form, such as a
// control character, keeps its two spaces.
unsigned char rt_sbcs_to_dbcs_table[512] = {
#define ZK_SPACES8 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20
#define ZK_SPACES64 ZK_SPACES8, ZK_SPACES8, ZK_SPACES8, ZK_SPACES8, ZK_SPACES8, ZK_SPACES8, \
                    ZK_SPACES8, ZK_SPACES8
    ZK_SPACES64, ZK_SPACES64, ZK_SPACES64, ZK_SPACES64,
    ZK_SPACES64, ZK_SPACES64, ZK_SPACES64, ZK_SPACES64,
#undef ZK_SPACES64
#undef ZK_SPACES8
};

namespace {
// The live copy, made once by the init hook; null when the locale has no double-byte space.
unsigned char* g_live_table = nullptr;
}  // namespace

bool rt_mbcs_double_byte() {
  if (MB_CUR_MAX < 2) return false;
  const char* codeset = nl_langinfo(CODESET);
  // A null code set name counts as not UTF-8. Both spellings are compared without regard to case.
  return !(codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0));
}

int rt_mbcs_char_len(const unsigned char* text, size_t max_length, int* width) {
  int w = -1;
  wchar_t wc = 0;
  // An empty range is reported as an incomplete character without calling the decoder.
  const int n = max_length == 0 ? -2 : decode(text, max_length, &wc);
  if (n == 1) {
    w = std::iswprint(static_cast<wint_t>(wc)) ? 1 : -1;
  } else if (n > 1) {
    w = n;
    // In EUC encodings these bytes are single shifts, so the byte count is not the column count:
    // 0x8E 0xB1 is two bytes long but one column wide.
    if (rt_dbcs_type == 2 && (text[0] == 0x8E || text[0] == 0x8F)) {
      const bool ss2 = text[0] == 0x8E;
      switch (n) {
        case 2: w = ss2 ? 1 : -1; break;
        case 3: w = ss2 ? -1 : 2; break;
        case 4: w = ss2 ? 2 : 1; break;
        default: w = -1; break;
      }
    }
  }
  if (width) *width = w;
  return n;
}

int rt_mbcs_char_width(const unsigned char* text, size_t max_length) {
  int width = -1;
  rt_mbcs_char_len(text, max_length, &width);
  return width;
}

int rt_mbcs_is_lead_byte(unsigned char byte) {
  const unsigned char bytes[2] = {byte, 0xA1};
  // 0xA1 serves as a sample trail byte, so a lead byte that does not accept it gives 0. Length and
  // width are both tested because a 0x8E pair can have length 2 and width 1.
  int width = 0;
  return rt_mbcs_char_len(bytes, 2, &width) == 2 && width == 2 ? 1 : 0;
}

// ---- The kind probe -----------------------------------------------------------------------------

MbcsProbe ox_mbcs_kind_probe(int country) {
  MbcsProbe probe{};
  if (MB_CUR_MAX < 2) return probe;
  wchar_t space = 0;
  wchar_t wc = 0;
  bool found = true;
  int kind = 0;
  // Testing for a space, not just a valid pair, separates code pages that overlap: in GBK 0x81
  // 0x40 is an ideograph, so the probe moves on to 0xA1 0xA1.
  if (two_byte_space(0x81, 0x40, &space)) {
    kind = 1;
  } else if (two_byte_space(0xA1, 0xA1, &space)) {
    kind = 2;
  } else if (two_byte_space(0xA1, 0x40, &space)) {
    kind = 3;
  } else {
    found = false;
    // Tries up to 126 * 191 = 24066 pairs. Both loops stop at the first hit, so space still holds
    // that match afterwards.
    for (int lead = 0x81; lead <= 0xFE && !found; ++lead) {
      for (int trail = 0x40; trail <= 0xFE && !found; ++trail) {
        found = two_byte_space(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail),
                               &space);
      }
    }
    if (found) {
      // The space is still reported to the caller although the kind is unknown.
      kind = -1;
    } else if (two_byte(0x81, 0x40, &wc)) {
      // No wide space exists, so validity alone decides. In Shift-JIS 0xA1 is a complete one-byte
      // katakana, so a two-byte 0xA1 0x40 points to kind 3.
      kind = two_byte(0xA1, 0x40, &wc) ? 3 : 1;
    } else if (two_byte(0xA1, 0xA1, &wc)) {
      kind = 2;
    }
  }
  if (found) {
    std::mbstate_t state{};
    char out[MB_LEN_MAX];
    const size_t n = std::wcrtomb(out, space, &state);
    // An encoding longer than the 8-byte field is dropped, leaving space_length 0.
    if (n != static_cast<size_t>(-1) && n <= sizeof probe.space) {
      std::memcpy(probe.space, out, n);
      probe.space_length = n;
    }
  }
  if (kind == 1) {
    const unsigned char katakana = 0xA1;
    // Kind 1 stands only if 0xA1 is a character by itself, as half-width katakana are in
    // Shift-JIS.
    if (decode(&katakana, 1, &wc) != 1) kind = -1;
  } else if (kind == 2) {
    // Kind 2 is provisional here. If this four-byte sequence decodes whole the kind becomes 8;
    // otherwise country 82 gives 6, 86 gives 5 and any other gives -1.
    const unsigned char four[4] = {0x8E, 0xA2, 0xA1, 0xA1};
    if (decode(four, 4, &wc) == 4) {
      kind = 8;
    } else {
      kind = country == 82 ? 6 : country == 86 ? 5 : -1;
    }
  }
  probe.kind = kind;
  return probe;
}

// ---- The init hook ----------------------------------------------------------------------------

void rt_mbcs_init() {
  if (!rt_mbcs_double_byte()) return;
  const MbcsProbe probe = ox_mbcs_kind_probe(ow_country_code());
  // Covers 0 and -1 alike: the kind, type word and table keep their initial values.
  if (probe.kind <= 0) return;
  rt_dbcs_kind = probe.kind;
  if (probe.kind == 1) rt_dbcs_type = 1;
  const FullWidthRows rows = rows_of(probe.kind);
  for (int c = 0x21; c <= 0x7E; ++c) {
    if (rows.ascii) {
      put_entry(rt_sbcs_to_dbcs_table, c, rows.ascii[c - 0x21]);
    } else if (formula_kind(probe.kind)) {
      // For 'A', 0x41, this is 0xA3A1 + 0x20 = 0xA3C1.
      put_entry(rt_sbcs_to_dbcs_table, c, static_cast<uint16_t>(0xA3A1 + (c - 0x21)));
    }
  }
  if (rows.kana) {
    for (int c = 0xA1; c <= 0xDF; ++c) put_entry(rt_sbcs_to_dbcs_table, c, rows.kana[c - 0xA1]);
  }
  // Only a two-byte space can stand in an entry of the table.
  if (probe.space_length != 2) return;
  // Copied only after the rows are loaded, so the live table has both the full-width forms and the
  // wide space, while the exported one keeps its single-byte spaces.
  auto* live = static_cast<unsigned char*>(
      mm_alloc(sizeof rt_sbcs_to_dbcs_table, nullptr, nullptr, 0, kTagLiveTable));
  if (!live) zKt_execerr(105);
  std::memcpy(live, rt_sbcs_to_dbcs_table, sizeof rt_sbcs_to_dbcs_table);
  for (size_t i = 0; i < sizeof rt_sbcs_to_dbcs_table; i += 2) {
    // No loaded code has 0x20 as its lead byte, so the first byte is enough to spot an untouched
    // entry. The entry for the space character itself is among those replaced.
    if (live[i] == 0x20) std::memcpy(live + i, probe.space, 2);
  }
  // Published last, with release order paired with the acquire load in rt_mbcs_dbcs_table, so a
  // reader that sees the pointer also sees the filled bytes.
  __atomic_store_n(&g_live_table, live, __ATOMIC_RELEASE);
}

const unsigned char* rt_mbcs_dbcs_table() {
  const unsigned char* live = __atomic_load_n(&g_live_table, __ATOMIC_ACQUIRE);
  return live ? live : rt_sbcs_to_dbcs_table;
}
