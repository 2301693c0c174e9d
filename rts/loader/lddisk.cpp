// Disk search and loader formats. See lddisk.h.
#include "rts/loader/lddisk.h"

RT_MODULE_VERSION("lddisk");

LoaderExtension* ld_format_register(uint32_t, uint32_t, uint32_t, const char*, LoaderCheckProc,
                                    LoaderLoadProc, int32_t) {
  return nullptr;
}
void ld_format_unregister(LoaderExtension*) {}
EntryRecord* zK_ld_disk_search(ThreadContext*, FileNameRecord*, uint32_t*, LoadStatus*) {
  return nullptr;
}
const char* ld_disk_searcher_bind(ThreadContext*, void*) { return nullptr; }
DiskSearchProc ld_disk_searcher = nullptr;
void ld_disk_init() {}
void ld_disk_init_late() {}
void ld_disk_tidy(ThreadContext*) {}
