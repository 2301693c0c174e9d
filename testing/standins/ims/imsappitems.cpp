// The calling thread's items of the kit's fake programs. See imsappitems.h.
#include "imsappitems.h"

namespace {

// Keeps a bounded list of item addresses and sizes per thread; setting replaces it, and reading
// copies it out without clearing it.
struct Items {
  void* addresses[IMS_APP_MAX_ITEMS];
  uint32_t sizes[IMS_APP_MAX_ITEMS];
  int count;
};
thread_local Items t_items{};

}  // namespace

void ims_app_items(void* const* addresses, const uint32_t* sizes, int count) {
  if (!addresses || count < 0) count = 0;
  if (count > IMS_APP_MAX_ITEMS) count = IMS_APP_MAX_ITEMS;
  for (int i = 0; i < count; ++i) {
    t_items.addresses[i] = addresses[i];
    t_items.sizes[i] = sizes ? sizes[i] : 0;
  }
  // Slots past count may still hold older items; the getter stops at count.
  t_items.count = count;
}

// Both arrays need room for IMS_APP_MAX_ITEMS entries, as no capacity is passed.
int ims_app_items_get(void** addresses, uint32_t* sizes) {
  for (int i = 0; i < t_items.count; ++i) {
    addresses[i] = t_items.addresses[i];
    sizes[i] = t_items.sizes[i];
  }
  return t_items.count;
}
