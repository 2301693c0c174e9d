// Finding a shared object already in the process by its file name, without a search.
//
// dlopen with RTLD_NOLOAD answers the same question, but for a bare name that is not loaded it
// still walks the loader's whole search (cache, default directories, hardware subdirectories)
// before it says no: dozens of failed opens for each name probed. This walks only the list of
// loaded objects. Takes the loader's own locks for the walk and the open; allocates nothing of
// its own.
#pragma once

// A handle on the loaded object whose path ends in "/" file (dlopen of that path with flags and
// RTLD_NOLOAD; the caller dlcloses it), or null when none is loaded. The main program, which has
// no path, is never found.
void* plat_loaded_library(const char* file, int flags);
