// ZKIMSTR's start-up banner: a title, the current directory, the region's settings (DBX42SET),
// the region's environment variables and a line of region values, each written through the
// write step as a LINE request of the module's own (label "ZKIMSTR") from the work block. It
// runs inside the first-request set-up, which may hold the manager's thread lock; the record
// file's writes take that lock again.
#include <cstring>

#include "ims/region/trace.h"

namespace {

constexpr uint32_t kText = 80;
constexpr uint32_t kValue = 256;
constexpr uint32_t kName = 16;

// System block: the values the POSI line shows, the marker and trailing characters.
constexpr uint32_t kRegionMarker = 629;
constexpr uint32_t kRegionTrailing = 630;

const char* const kSettings[] = {
    "IMSCFG", "IMSWRK", "IMSDAT", "IMSNET", "IMSFS2", "MFSCPY", "DBDCPY", "PSBCPY",
    "IMSCPY", "IMSDIR", "IMSTST", "IMS31VAR", "IMSDIAG", "IMSFLAG", "IMSOPT", "IMSNOLBR",
    "IMSPHASE", "COBDIR", "COBPATH", "OLDTRACE"};
const char* const kVariables[] = {"KS_ACBLIB", "KS_ACBLIBA", "KS_ACBLIBB", "KS_IMSDAT",
                                  "KS_IMSLIB", "KS_MFSLIB", "KS_FORMAT", "KS_IMSCFG"};

char* text_of(TrRun& r) { return reinterpret_cast<char*>(r.w + trwork::kText); }
char* value_of(TrRun& r) { return reinterpret_cast<char*>(r.w + trwork::kValue); }

// Position (from 1) of the last character of the first n above blank; 0 when none is.
uint32_t last_above_blank(const char* s, uint32_t n) {
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return n;
}

// Writes the text's first length characters as a line.
void write_text(TrRun& r, uint32_t length) {
  const uint16_t n = static_cast<uint16_t>(length);
  std::memcpy(r.call.request + trreq::kLength, &n, 2);
  tr_write(r);
}

// The setting of the 12-character key into the value, blanked first.
void ask_setting(TrRun& r, const char* key) {
  std::memcpy(r.w + trwork::kKey, key, 12);
  std::memset(value_of(r), ' ', kValue);
  tr_call(r, kTrSiteSet, {ims_ref(r.w + trwork::kKey, 12), ims_ref(value_of(r), kValue)});
}

// The variable named by the first length characters of name into the value, blanked first.
void read_variable(TrRun& r, const char* name, int32_t length) {
  char field[kName];
  std::memcpy(field, name, static_cast<size_t>(length));
  std::memset(value_of(r), ' ', kValue);
  r.ops.env_name(field, length);
  r.ops.env_value(value_of(r), kValue);
}

// The value fitted by DBX42FIT into width characters at target.
void fit(TrRun& r, char* target, uint16_t width) {
  unsigned char* control = r.w + trwork::kFit;
  const uint16_t size = kValue;
  std::memcpy(control, &size, 2);
  std::memcpy(control + 2, &width, 2);
  tr_call(r, kTrSiteFit,
          {ims_ref(control, 4), ims_ref(value_of(r), kValue), ims_ref(target, width)});
}

// "name=value" from the value in hand, the name's last character among its first span; not
// written when the value fitted is empty, and without a trailing character at its end.
void value_line(TrRun& r, const char* name, uint32_t span) {
  char* text = text_of(r);
  std::memset(text, ' ', kText);
  std::memcpy(text, name, kName);
  uint32_t l = span;
  while (l > 0 && text[l - 1] == ' ') --l;
  text[l] = '=';
  fit(r, text + l + 1, static_cast<uint16_t>(78 - l));
  if (text[l + 1] == ' ' || text[l + 1] == '\0') return;
  uint32_t n = last_above_blank(text, kText);
  if (n == 0) n = 1;
  if (text[n - 1] == static_cast<char>(r.b.region[kRegionTrailing])) {
    text[n - 1] = ' ';
    --n;
  }
  write_text(r, n);
}

void setting_line(TrRun& r, const char* setting) {
  char name[kName];
  std::memset(name, ' ', kName);
  std::memcpy(name, setting, std::strlen(setting));
  const char marker = static_cast<char>(r.b.region[kRegionMarker]);
  ask_setting(r, name);
  if (value_of(r)[0] == marker) {
    char key[12];
    key[0] = marker;
    std::memcpy(key + 1, name, 11);
    ask_setting(r, key);
  }
  value_line(r, name, 12);
}

void variable_line(TrRun& r, const char* variable) {
  char name[kName];
  std::memset(name, ' ', kName);
  std::memcpy(name, variable, std::strlen(variable));
  read_variable(r, name, kName);
  if (value_of(r)[0] == static_cast<char>(r.b.region[kRegionMarker])) {
    read_variable(r, name + 1, kName - 1);
  }
  value_line(r, name, kName);
}

// Digits of v with leading zeros at column (from 1).
void put_digits(char* text, uint32_t column, uint32_t v, int width) {
  tr_digits(text + column - 1, v, width);
}

void posi_line(TrRun& r) {
  const unsigned char* g = r.b.region;
  char* text = text_of(r);
  std::memset(text, ' ', kText);
  std::memcpy(text, "POSI=", 5);
  put_digits(text, 6, rt_get_be16(g + 600) % 1000, 3);
  for (uint32_t k = 0; k < 7; ++k) put_digits(text, 10 + 4 * k, g[602 + k], 3);
  put_digits(text, 38, rt_get_be16(g + 609), 6);
  put_digits(text, 45, rt_get_be16(g + 611), 6);
  put_digits(text, 52, g[613], 3);
  text[55] = static_cast<char>(g[628]);
  std::memcpy(text + 56, g + 631, 2);
  put_digits(text, 60, rt_get_be32(g + 614), 10);
  put_digits(text, 71, rt_get_be16(g + 618) % 1000, 3);
  put_digits(text, 75, rt_get_be16(g + 620), 6);
  const uint32_t n = last_above_blank(text, kText);
  write_text(r, n ? n : 1);
}

}  // namespace

void tr_banner(TrRun& r) {
  const TrCall caller = r.call;
  unsigned char* q = r.w + trwork::kBanner;
  std::memset(q, ' ', trreq::kSize);
  std::memcpy(q + trreq::kFunction, "LINE", 4);
  std::memcpy(q + trreq::kStatus, "0000", 4);
  std::memcpy(q + trreq::kLabel, "ZKIMSTR ", 8);
  q[trreq::kHexFlag] = 'N';
  q[trreq::kDone] = 'N';
  r.call.request = q;
  r.call.data = r.w + trwork::kText;
  tr_label(r);
  char* text = text_of(r);

  std::memset(text, ' ', kText);
  std::memcpy(text, r.s.pool + trpool::kBannerTitle, 42);
  write_text(r, 42);

  std::memset(text, ' ', kText);
  std::memcpy(text, r.s.pool + trpool::kCurrentDir, 18);
  char key[12];
  std::memset(key, ' ', sizeof key);
  key[0] = static_cast<char>(r.b.region[kRegionMarker]);
  std::memcpy(key + 1, "CURDIR", 6);
  ask_setting(r, key);
  fit(r, text + 18, 61);
  write_text(r, last_above_blank(text, kText));

  setting_line(r, "IMSLIB");
  for (int n = 2; n <= 25; ++n) {
    char name[9] = "IMSLIB";
    if (n >= 10) name[6] = static_cast<char>('0' + n / 10);
    name[n >= 10 ? 7 : 6] = static_cast<char>('0' + n % 10);
    setting_line(r, name);
  }
  for (const char* s : kSettings) setting_line(r, s);
  for (const char* v : kVariables) variable_line(r, v);
  posi_line(r);
  r.call = caller;
}
