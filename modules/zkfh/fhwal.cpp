// The WAL file system (fhwal.h).
//
// Layout of a file: the default file system's own file first, so that every file but a WAL keeps
// that file system's methods untouched; a WAL gets this file system's methods, which call the
// default's on the same file, and its gathered frames after it.
#include "modules/zkfh/fhwal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kFrameHeader = 24;
constexpr size_t kGatherBound = size_t{1} << 20;  // bytes gathered before they go out anyway
constexpr size_t kWritePiece = size_t{1} << 16;   // the default file system writes < 128 KB at once

// What follows the default file system's file in a WAL.
struct Gather {
  const sqlite3_io_methods* real = nullptr;
  std::vector<unsigned char> frames;
  sqlite3_int64 start = 0;   // the file offset of frames[0]
  bool commit_page = false;  // the next write is the page of a commit frame
};

// The methods of a WAL, one table per file system: where its Gather lies.
struct WalMethods {
  sqlite3_io_methods m;  // first: the file's pMethods points here
  size_t gather_at;
};

struct Shim {
  sqlite3_vfs vfs;  // first: SQLite passes &vfs back
  sqlite3_vfs* base;
  std::string name;
  WalMethods methods;
};

Gather* gather_of(sqlite3_file* f) {
  const auto* methods = reinterpret_cast<const WalMethods*>(f->pMethods);
  return std::launder(reinterpret_cast<Gather*>(reinterpret_cast<unsigned char*>(f) + methods->gather_at));
}

// Calls the default file system's method on the file, as that file system opened it.
template <auto Member, typename... Args>
int real_call(sqlite3_file* f, Args... args) {
  Gather* g = gather_of(f);
  const sqlite3_io_methods* mine = f->pMethods;
  f->pMethods = g->real;
  const int rc = (g->real->*Member)(f, args...);
  f->pMethods = mine;
  return rc;
}

// Writes the gathered frames out, in pieces the default file system takes in one write; they
// stay gathered when a write fails.
int flush(sqlite3_file* f) {
  Gather* g = gather_of(f);
  for (size_t done = 0; done < g->frames.size(); done += kWritePiece) {
    const size_t n = std::min(kWritePiece, g->frames.size() - done);
    const int rc = real_call<&sqlite3_io_methods::xWrite>(f, static_cast<const void*>(g->frames.data() + done),
                                                           static_cast<int>(n),
                                                           g->start + static_cast<sqlite3_int64>(done));
    if (rc != SQLITE_OK) return rc;
  }
  g->frames.clear();
  return SQLITE_OK;
}

// Any use of the file but a write sees the gathered frames in it first.
template <auto Member, typename... Args>
int flushed_call(sqlite3_file* f, Args... args) {
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real_call<Member>(f, args...);
}

uint32_t get_be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int wal_write(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
  Gather* g = gather_of(f);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // A frame header whose second word (the database size) is not zero ends a commit with the
  // page written after it.
  const bool ends_commit = g->commit_page;
  g->commit_page = size == kFrameHeader && get_be32(bytes + 4) != 0;
  const auto end = g->start + static_cast<sqlite3_int64>(g->frames.size());
  if (!g->frames.empty() && offset >= g->start && offset + size <= end) {
    // Frames written again (a retried commit, a page rewritten) before they went out.
    std::memcpy(g->frames.data() + (offset - g->start), bytes, static_cast<size_t>(size));
  } else if (!g->frames.empty() && offset != end) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (const int rc = real_call<&sqlite3_io_methods::xWrite>(f, data, size, offset); rc != SQLITE_OK) return rc;
  } else {
    if (g->frames.empty()) g->start = offset;
    try {
      g->frames.insert(g->frames.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;
    }
  }
  return ends_commit || g->frames.size() >= kGatherBound ? flush(f) : SQLITE_OK;
}

int wal_close(sqlite3_file* f) {
  Gather* g = gather_of(f);
  flush(f);  // a commit went out with its last page; what is left belongs to none
  const int rc = real_call<&sqlite3_io_methods::xClose>(f);
  g->~Gather();
  return rc;
}

int shim_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<Shim*>(vfs);
  const int rc = shim->base->xOpen(shim->base, name, f, flags, out_flags);
  if (rc != SQLITE_OK || !(flags & SQLITE_OPEN_WAL) || !f->pMethods) return rc;
  auto* g = new (reinterpret_cast<unsigned char*>(f) + shim->methods.gather_at) Gather;
  g->real = f->pMethods;
  f->pMethods = &shim->methods.m;
  return rc;
}

// The file systems made so far, one per default; removed when the handler's code goes.
struct Shims {
  std::mutex lock;
  std::vector<Shim*> made;
  ~Shims() {
    for (Shim* s : made) {
      sqlite3_vfs_unregister(&s->vfs);
      delete s;
    }
  }
};
Shims g_shims;

Shim* make_shim(sqlite3_vfs* base) {
  auto* s = new Shim{};
  s->base = base;
  s->name = std::string("zkfh-wal-") + base->zName;
  s->vfs = *base;
  s->vfs.zName = s->name.c_str();
  s->vfs.xOpen = shim_open;
  constexpr size_t align = alignof(Gather);
  s->methods.gather_at = (static_cast<size_t>(base->szOsFile) + align - 1) / align * align;
  s->vfs.szOsFile = static_cast<int>(s->methods.gather_at + sizeof(Gather));
  sqlite3_io_methods& m = s->methods.m;
  m.iVersion = 1;  // a WAL is neither shared-memory nor mapped
  m.xClose = wal_close;
  m.xRead = flushed_call<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>;
  m.xWrite = wal_write;
  m.xTruncate = flushed_call<&sqlite3_io_methods::xTruncate, sqlite3_int64>;
  m.xSync = flushed_call<&sqlite3_io_methods::xSync, int>;
  m.xFileSize = flushed_call<&sqlite3_io_methods::xFileSize, sqlite3_int64*>;
  m.xLock = real_call<&sqlite3_io_methods::xLock, int>;
  m.xUnlock = real_call<&sqlite3_io_methods::xUnlock, int>;
  m.xCheckReservedLock = real_call<&sqlite3_io_methods::xCheckReservedLock, int*>;
  m.xFileControl = flushed_call<&sqlite3_io_methods::xFileControl, int, void*>;
  m.xSectorSize = real_call<&sqlite3_io_methods::xSectorSize>;
  m.xDeviceCharacteristics = real_call<&sqlite3_io_methods::xDeviceCharacteristics>;
  if (sqlite3_vfs_register(&s->vfs, 0) != SQLITE_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

}  // namespace

const char* fh_wal_vfs() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (!base) return nullptr;
  std::lock_guard<std::mutex> hold(g_shims.lock);
  for (Shim* s : g_shims.made) {
    // A shim becomes the default when the default above it is unregistered.
    if (s->base == base || &s->vfs == base) return s->name.c_str();
  }
  Shim* s = make_shim(base);
  if (!s) return nullptr;
  g_shims.made.push_back(s);
  return s->name.c_str();
}
