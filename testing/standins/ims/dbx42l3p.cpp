// DBX42L3P, the level-3 physical access module. Its forms, told apart by the function code at
// offset 8 of the 624-byte level-3 request (target name at 0, return code at 19):
// - the data-capture side's six items ("DCX..."): the request, the 1,026-byte level and path
//   area (level as 2 digits at 0, path at 2), a 4,912-byte area, a 4-byte cell that receives the
//   address of the answer area, and the two level-3 work areas (not read);
// - the level-2 layer's "PLKEY" (six items: the request, a 1-byte switch, the 3,855-byte answer
//   key table, a 512-byte segment image, the 120-byte position area, the 23,468-byte sensitive
//   segment table) and "GETLPPTR" (two: the request, the 514-byte logical-parent answer);
// - every other function: the level-2 layer's seven items (the request, the 3,855-byte I/O area,
//   the 4,912-byte feedback area, the 15,000-byte level-3 area, the position area, the sensitive
//   segment table and the 1,530-byte segment profile).
// Every item is recorded and patchable whole; a level-2 form only answers its return code.
//
// The return code is "0000" unless a script patches it (item 0, offset 19). By function:
// "DCXREADN" points the cell at the position the setting "POSITION" of DBX42L3P holds;
// "DCXRDIRP" with level j points it at the I/O area of the parent of level j of the path, the
// setting imsexec::parent_key() of the path's levels 1 to j, their key-slot sizes taken from the
// DBD's segment table (imsexec.h); a path the fixture does not know answers "0020", the cell
// left alone, and is recorded as a fault. "DCXRPOS " is only recorded (the path area is).
// Answer areas lie in low storage, one per function, each reused for the next answer.
#include "imsexec.h"
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kRequest = 624;
constexpr uint32_t kPathArea = 1026;
constexpr uint32_t kArea = 4912;
constexpr size_t kPath = 512;
constexpr int kLevels = 16;

std::string word(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r) + 8, 8) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  static constexpr uint32_t capture[] = {kRequest, kPathArea, kArea, 4, 0, 0, 0};
  static constexpr uint32_t plkey[] = {kRequest, 1, 3855, 512, 120, 23468, 0};
  static constexpr uint32_t getlpptr[] = {kRequest, 514, 0, 0, 0, 0, 0};
  static constexpr uint32_t level2[] = {kRequest, 3855, 4912, 15000, 120, 23468, 1530};
  const std::string& w = c.request;
  if (w.compare(0, 3, "DCX") == 0) return capture[k];
  if (w == "PLKEY   ") return plkey[k];
  if (w == "GETLPPTR") return getlpptr[k];
  return level2[k];
}

struct Answer {
  void* area = nullptr;
  size_t size = 0;
};

// Copies bytes into the answer area, grown when too small, and points the cell at it.
void answer(Answer& a, const std::string& bytes, unsigned char* cell) {
  if (a.size < bytes.size() || !a.area) {
    if (a.area) ow_low_free(a.area);
    a.size = bytes.size() < 4096 ? 4096 : bytes.size();
    a.area = ow_low_alloc(a.size);
  }
  std::memcpy(a.area, bytes.data(), bytes.size());
  ow_addr32_put(cell, a.area);
}

// A setting of DBX42L3P or ACBTABLE, whole; false when it is not there.
bool setting(const char* standin, const std::string& key, std::string& out) {
  char none;
  const long n = ims_setting_get(standin, key.c_str(), &none, 0);
  if (n < 0) return false;
  out.assign(static_cast<size_t>(n), '\0');
  ims_setting_get(standin, key.c_str(), out.data(), out.size());
  return true;
}

// The length of levels 1 to j of the DBD's path area: each level's header and key slot.
bool prefix(const unsigned char* dbd, int j, size_t& n) {
  std::string table;
  if (!setting("ACBTABLE", imsexec::dbd_key("GDCX SEG", dbd), table) ||
      table.size() < imsexec::kSegEntries) {
    return false;
  }
  n = 0;
  for (int l = 0; l < j; ++l) {
    uint16_t slot;
    std::memcpy(&slot, table.data() + imsexec::kSegKeySlots + 2 * l, 2);
    n += 2 + slot;
  }
  return n <= kPath;
}

Answer position;
Answer parent;

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  unsigned char* levels = c.item(1);
  unsigned char* cell = c.item(3);
  if (!r) return 0;
  std::memcpy(r + 19, "0000", 4);
  if (c.request == "DCXREADN" && cell) {
    std::string bytes;
    setting("DBX42L3P", "POSITION", bytes);
    answer(position, bytes, cell);
  } else if (c.request == "DCXRDIRP" && levels && cell) {
    const int j = (levels[0] - '0') * 10 + (levels[1] - '0');
    size_t n = 0;
    std::string bytes;
    if (j < 1 || j >= kLevels || !prefix(r, j, n) ||
        !setting("DBX42L3P", imsexec::parent_key(r, levels + 2, n), bytes)) {
      std::memcpy(r + 19, "0020", 4);
      ims_note(c, "FAULT", 5);
      return 0;
    }
    answer(parent, bytes, cell);
  }
  return 0;
}

constexpr ImsStandin kL3p{"DBX42L3P", 7, width, word, act};

}  // namespace

ZK_IMS_ENTRY(DBX42L3P, kL3p);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42L3P)
ZK_KIT_ENTRY_NAMES_END;
