// DBX42VPM, the DL/I engine's storage module: a 24-byte request of native fields, function at 0,
// class at 2, area address at 4 (4-byte cell), size at 8, owner tag at 12. Function 1 gets an area
// (class 0), 2 gets one in the class, 3 frees the area at +4, 4 frees every area of the class
// whose owner tag is the request's. Areas come from low storage, at least the size, zero-filled,
// and go back through ow_low_free, so that a freed address no longer passes ow_low_owns. Freeing
// an address not handed out (or already freed) is recorded as a fault and answers 4. The number
// of live areas of each class is kept in the setting "LIVE <class>" of DBX42VPM (4 bytes,
// native), so that a test sees a class empty. A scripted answer replaces the work: a get leaves
// the cell alone.
#include <map>
#include <mutex>

#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

struct Area {
  uint16_t cls;
  uint32_t owner;
};

struct Areas {
  std::mutex lock;
  std::map<void*, Area> live;
};

Areas& areas() {
  static Areas a;
  return a;
}

uint16_t get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Mirrors the count of class cls into its setting; the lock is held.
void publish(uint16_t cls) {
  uint32_t n = 0;
  for (const auto& [address, area] : areas().live) n += area.cls == cls;
  const std::string key = "LIVE " + std::to_string(cls);
  ims_setting_put("DBX42VPM", key.c_str(), &n, 4);
}

uint32_t width(const ImsCall&, int) { return 24; }

std::string word(const ImsCall& c) {
  return c.item(0) ? std::to_string(get16(c.item(0))) : std::string();
}

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  if (!r || c.scripted) return 0;
  const uint16_t function = get16(r);
  const uint16_t cls = function == 1 ? 0 : get16(r + 2);
  const uint32_t owner = get32(r + 12);
  std::lock_guard<std::mutex> hold(areas().lock);
  switch (function) {
    case 1:
    case 2: {
      const uint32_t size = get32(r + 8);
      void* area = ow_low_alloc(size ? size : 1);
      if (!area) return 8;
      std::memset(area, 0, size);
      areas().live[area] = Area{cls, owner};
      ow_addr32_put(r + 4, area);
      publish(cls);
      ims_note(c, r + 4, 4);
      return 0;
    }
    case 3: {
      void* area = ow_addr32_get(r + 4);
      auto found = areas().live.find(area);
      if (found == areas().live.end()) {
        ims_note(c, "FAULT", 5);
        return 4;
      }
      const uint16_t was = found->second.cls;
      areas().live.erase(found);
      ow_low_free(area);
      publish(was);
      return 0;
    }
    case 4: {
      for (auto it = areas().live.begin(); it != areas().live.end();) {
        if (it->second.cls == cls && it->second.owner == owner) {
          ow_low_free(it->first);
          it = areas().live.erase(it);
        } else {
          ++it;
        }
      }
      publish(cls);
      return 0;
    }
    default:
      return 4;
  }
}

constexpr ImsStandin kVpm{"DBX42VPM", 1, width, word, act};

}  // namespace

ZK_IMS_ENTRY(DBX42VPM, kVpm);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42VPM)
ZK_KIT_ENTRY_NAMES_END;
