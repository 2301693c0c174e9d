// An ACB loader as region control calls it, built once per name (ZK_ACB_ENTRY): ZKIMSACB and
// zK_KS_ACB. One item, the 24-byte ACB-LOAD-REQUEST: PSB name at 0, handle at 8 (native), function
// at 12 (1 load, 2 release), answer word at 20. A load answers the loader's handle (ZK_ACB_HANDLE);
// zK_KS_ACB also answers at 20 the address of a security environment in low storage, made for
// the call, whose +16 points at a length byte and the user data: the setting "USERDATA" of
// zK_KS_ACB, none (length 0) without it. A release is only recorded. The request is recorded
// before the answer; scripts (no request word) patch after it.
#include "imsstandin.h"

#ifndef ZK_ACB_ENTRY
#error "ZK_ACB_ENTRY names the entry"
#endif
#define ZK_ACB_TEXT2(x) #x
#define ZK_ACB_TEXT(x) ZK_ACB_TEXT2(x)

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kRequest = 24;
constexpr uint32_t kEnvironment = 20;
constexpr uint32_t kUserData = 256;

uint32_t width(const ImsCall&, int) { return kRequest; }

// A security environment: 20 bytes, +16 the user data's address; the data behind it.
void* environment() {
  auto* env = static_cast<unsigned char*>(ow_low_alloc(kEnvironment + kUserData));
  if (!env) return nullptr;
  unsigned char* data = env + kEnvironment;
  unsigned char bytes[kUserData - 1];
  const long n = ims_setting_get("zK_KS_ACB", "USERDATA", bytes, sizeof bytes);
  data[0] = n > 0 ? static_cast<unsigned char>(n) : 0;
  if (n > 0) std::memcpy(data + 1, bytes, static_cast<size_t>(n));
  ow_addr32_put(env + 16, data);
  return env;
}

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  if (!r || r[12] != 1) return c.scripted ? c.result : 0;
  const uint32_t handle = ZK_ACB_HANDLE;
  std::memcpy(r + 8, &handle, 4);
  if (std::strcmp(ZK_ACB_TEXT(ZK_ACB_ENTRY), "zK_KS_ACB") == 0) {
    ow_addr32_put(r + 20, environment());
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kLoader{ZK_ACB_TEXT(ZK_ACB_ENTRY), 1, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZK_ACB_ENTRY, kLoader);
