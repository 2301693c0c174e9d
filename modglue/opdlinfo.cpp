// The module information record and the entry-name table as a module carries them when it does
// not define its own (weak definitions; a module's own records replace them): format word
// 0x01000000, empty initialiser and terminator lists, the defaults 0, -1, 0, 0, 0, 0, no entry
// descriptors, the module's data cell; an empty table followed by the requirement "any letters,
// version 5.0 or newer".
#include "cobmodule.h"

namespace {
cob_module_proc_t init_list[] = {nullptr};
cob_module_proc_t term_list[] = {nullptr};
DllDefaults defaults = {0, -1, nullptr, 0, 0, 0};
void* module_cell = nullptr;
}  // namespace

extern "C" {
__attribute__((weak, visibility("default"))) DllInfo _zKdllinfo = {
    DLLINFO_FORMAT, 0, nullptr, init_list, term_list, &defaults, nullptr, &module_cell, 0};
__attribute__((weak, visibility("default"))) unsigned char _zKentrynames[9] = {0, 0, 4, 5, 0,
                                                                              0, 0, 0, 0};
}
