// ZKIMSDBU, the database unload and reload utility: one 1870-byte request, recorded whole. The
// request word is the function at 6 without its trailing blanks ("VERSION", "LOAD", ...). The
// return code goes big-endian to 2: the scripted result, else 0; a script's patches add the
// message line at 30. When the request asks for a listing ("Y" at 1024), the file named at 1025
// gets the setting "LISTING" (80-character lines, one after the other) as line-sequential
// records; with the setting "REMOVE" present the file is removed instead; with neither it is
// left as it is.
#include <unistd.h>

#include <cstdio>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kRequest = 1870;
constexpr uint32_t kFunction = 6, kFunctionWidth = 12, kReturnCode = 2;
constexpr uint32_t kListingFlag = 1024, kListingName = 1025, kNameWidth = 260;
constexpr size_t kLine = 80;
constexpr size_t kMostListing = 64 * kLine;

uint32_t width(const ImsCall&, int) { return kRequest; }

std::string trimmed(const unsigned char* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string function(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? trimmed(r + kFunction, kFunctionWidth) : std::string();
}

void write_listing(const std::string& name) {
  char flag;
  if (ims_setting_get("ZKIMSDBU", "REMOVE", &flag, 1) >= 0) {
    unlink(name.c_str());
    return;
  }
  std::string lines(kMostListing, ' ');
  const long n = ims_setting_get("ZKIMSDBU", "LISTING", lines.data(), lines.size());
  if (n < 0) return;
  FILE* f = std::fopen(name.c_str(), "w");
  if (!f) return;
  for (size_t at = 0; at + kLine <= static_cast<size_t>(n); at += kLine) {
    std::fwrite(lines.data() + at, 1, kLine, f);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  const int32_t rc = c.scripted ? c.result : 0;
  if (!r) return rc;
  r[kReturnCode] = static_cast<unsigned char>(static_cast<uint32_t>(rc) >> 8);
  r[kReturnCode + 1] = static_cast<unsigned char>(rc);
  if (r[kListingFlag] == 'Y') write_listing(trimmed(r + kListingName, kNameWidth));
  return rc;
}

constexpr ImsStandin kDbu{"ZKIMSDBU", 1, width, function, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSDBU, kDbu);
