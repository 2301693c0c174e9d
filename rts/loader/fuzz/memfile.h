// An open file over a fuzzer's bytes, for the loader targets: only what the loaders use (seek,
// read, close; closing leaves the bytes to the caller).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rts/io/rtfsys.h"

struct MemFile {
  FsHandle handle;
  const uint8_t* data;
  size_t size;
  size_t at;
};

inline MemFile* mem_file(FsHandle* h) { return reinterpret_cast<MemFile*>(h); }

inline int32_t mem_read(FsHandle* h, void* buffer, uint32_t count) {
  MemFile* f = mem_file(h);
  const size_t n = std::min<size_t>(count, f->size - f->at);
  if (n > 0) std::memcpy(buffer, f->data + f->at, n);
  f->at += n;
  return static_cast<int32_t>(n);
}

inline uint32_t mem_seek(FsHandle* h, uint32_t low, uint32_t high, uint64_t* position, int whence) {
  MemFile* f = mem_file(h);
  const uint64_t base = whence == 0 ? 0 : whence == 1 ? f->at : f->size;
  uint64_t to = base + fs_join64(low, high);
  if (to > f->size) to = f->size;
  f->at = static_cast<size_t>(to);
  if (position) *position = to;
  return fs_low(to);
}

inline int mem_close(FsHandle*) { return 0; }

inline const FsDriverOps kMemFileOps = [] {
  FsDriverOps ops{};
  ops.read = mem_read;
  ops.seek = mem_seek;
  ops.close = mem_close;
  return ops;
}();
