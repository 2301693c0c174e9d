// Installation information: the three install routines over the registry's installation tree, the
// library directory as the home of support modules, the work directory made at start-up, and the
// full path of a name.
//
// The tree (local-machine hive): the product key "Software\Veltranique\Corvane"; below it one key
// per version ("5.0", or ZKCVVER); below a version one key per component, whose value "Version"
// names its current component version, a subkey of the component holding an "Install" key
// (directories) and an "Environment" key.
//
// Owns the install handles (tag 10007; a doubly linked list of the open ones), the copy of the
// library directory (tag 10008) and the module-path buffer (tag 10010). A handle is known to
// callers only by its number, which no two live handles share and 0 never is; a number that is
// not in the list is an invalid handle, so a closed or forged handle touches no freed memory.
// Invariants: a handle is in the list from its open to its close; the keys a handle holds are
// closed exactly once, at its close or when its enumeration moves on.
// Locks: the owinstal monitor (made at init, position 40; destroyed at tidy, position 55) guards
// the list, every handle and the module-path buffer; it is held for writing across every routine
// that uses or changes a handle, for reading by the look-ups that use none. The registry layer's
// writer lock is taken inside it. Before the monitor exists the process has one thread.
#pragma once

#include "cobinstal.h"
#include "rts/core/rtexport.h"

struct ThreadContext;

// The full path of name in a new heap block (tag 10000) of strlen(name) + 261 bytes, freed with
// mm_free: a relative name is joined to the current directory, "\" becomes "/", and "." and ".."
// components and repeated separators are resolved in the text alone (links are not followed and
// nothing need exist). A null or empty name counts as ".". When the current directory cannot be
// read or the result does not fit the block, the block holds the name as given. Null when no
// memory.
extern "C" ZK_API char* ow_full_path(const char* name);

// The path of a support module in the library's own directory: the directory, the name's base and
// its extension ("so" when it has none), when that file exists (a stat through the file-system
// switch); else name itself (also before the library is attached, for a null name or one too
// long to join). The path lives in the module's one buffer until the next call. Reads the
// library directory directly, so it answers before the init hook has run. Takes the monitor.
// (ow_install_module_path, declared in cobinstal.h.)

// Makes sure the directory path exists (a path in double quotes is taken without them): when it
// does not, creates each directory along it (mode 0700), skipping the server name of a path
// that starts with two separators, and stops at the first creation that fails for another reason
// than an existing directory; then the full path. Returns 0 when the path exists at the end, else
// the errno of the failure.
int ow_make_dirs(const char* path);

// Init hook at position 40: makes the monitor. Tidy hook at position 55: closes every handle
// still open and destroys the monitor.
void ow_install_monitor_init();
void ow_install_monitor_tidy(ThreadContext* ctx);
// Init hook at position 47: copies the library directory without its last "/" ("." when it is
// unknown), then makes the "WORK" directory of component "COBOL" when the tree names one
// (silently nothing when it does not). Tidy hook at position 50: frees that copy and the
// module-path buffer.
void ow_install_init();
void ow_install_tidy(ThreadContext* ctx);
// The copy the init hook made, or null before it ran.
const char* ow_install_library_dir();
