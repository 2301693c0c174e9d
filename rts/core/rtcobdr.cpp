// Names along COBDIR. See rtcobdr.h.
#include "rts/core/rtcobdr.h"

#include <cstdio>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/rtthrlc.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"

RT_MODULE_VERSION("rtcobdr");

namespace {

constexpr uint16_t kTagBuffer = 194;
constexpr uint16_t kTagList = 195;
constexpr size_t kListStep = 260;
constexpr int kErrNoMemory = 105;
constexpr char kCobdir[] = "$COBDIR";

RtThreadArea* thread_area() {
  ThreadContext* ctx = rt_thread_context();
  void*& slot = rt_context_slot(ctx, kSlotRt);
  if (!slot) slot = rt_thread_block_get(&rt_area_key, &ctx->owner, ctx);
  return static_cast<RtThreadArea*>(slot);
}

char* thread_buffer() {
  RtThreadArea* area = thread_area();
  if (area->buffer == nullptr) {
    area->buffer = mm_alloc(kCobdirBufferSize, nullptr, nullptr, 0, kTagBuffer);
    if (area->buffer == nullptr) zKt_execerr(kErrNoMemory);
  }
  return static_cast<char*>(area->buffer);
}

// directory joined with name as gp_path_append joins them, into out (kCobdirBufferSize bytes);
// false when it would not fit.
bool append(char* out, const char* directory, const char* name) {
  while (*name == '/' || *name == '\\') ++name;
  const size_t d = std::strlen(directory);
  const size_t separator = d > 0 && directory[d - 1] != '/' && directory[d - 1] != '\\' ? 1 : 0;
  if (d + separator + std::strlen(name) >= kCobdirBufferSize) return false;
  gp_path_append(out, directory, name);
  return true;
}

// A name below $COBDIR: the whole text the drivers are asked to open or stat, the directory the
// drivers are matched with (for a name with directories of its own, "$COBDIR/sub", which the
// mapped-name driver lists as each COBDIR directory with "sub" appended), and the file part.
struct CobdirName {
  char path[kCobdirBufferSize];
  char directory[kCobdirBufferSize];
  const char* file;
};

bool cobdir_name(const char* name, CobdirName* out) {
  if (rt_cobdir_get(name, out->path, 0) == nullptr) return false;
  const size_t cut = std::strlen(out->path) - std::strlen(std::strrchr(out->path, '/'));
  std::memcpy(out->directory, out->path, cut);
  out->directory[cut] = '\0';
  out->file = out->path + cut + 1;
  return true;
}

// The directory the handle now stands for, joined with the file part, into out.
bool served_path(FsHandle* h, const CobdirName& name, char* out) {
  const char* directory =
      h->ops->translate ? h->ops->translate(h, name.directory) : name.directory;
  return append(out, directory, name.file);
}

// Appends path and ";" to the thread's list of length *used, growing it in steps.
void list_add(RtThreadArea* area, size_t* used, size_t* size, const char* path) {
  const size_t n = std::strlen(path);
  if (*used + n + 2 > *size) {
    const size_t grown = (*used + n + 2 + kListStep - 1) / kListStep * kListStep;
    void* block = area->array ? mm_realloc(area->array, grown, 0)
                              : mm_alloc(grown, nullptr, nullptr, 0, kTagList);
    if (block == nullptr) zKt_execerr(kErrNoMemory);
    area->array = block;
    *size = grown;
  }
  char* list = static_cast<char*>(area->array);
  std::memcpy(list + *used, path, n);
  list[*used + n] = ';';
  *used += n + 1;
  list[*used] = '\0';
}

}  // namespace

char* rt_cobdir_get(const char* name, char* buffer, int expand) {
  if (buffer == nullptr) buffer = thread_buffer();
  char directory[kCobdirBufferSize] = "";
  if (!expand) {
    std::strcpy(directory, kCobdir);
  } else {
    FsHandle h{};
    if (rt_fsys_find(&h, kCobdir)) {
      const char* text = h.ops->translate ? h.ops->translate(&h, kCobdir) : kCobdir;
      if (std::strlen(text) < sizeof directory) std::strcpy(directory, text);
      rt_fsys_release(&h);
    }
  }
  return append(buffer, directory, name ? name : "") ? buffer : nullptr;
}

FsTextStream* rt_cobdir_open(const char* name, char* path_out, const char* mode) {
  CobdirName target;
  if (!cobdir_name(name ? name : "", &target)) return nullptr;
  FsHandle h{};
  for (FsHandle* found = rt_fsys_find(&h, target.directory); found;
       found = rt_fsys_next(&h, nullptr, target.directory)) {
    int32_t error = 0;
    FsTextStream* stream = rt_fsys_stream_open(&h, target.path, mode, &error);
    if (stream == nullptr) continue;
    if (path_out && !served_path(&h, target, path_out)) path_out[0] = '\0';
    rt_fsys_release(&h);
    return stream;
  }
  return nullptr;
}

char* rt_cobdir_find_file(const char* name, const char* suffix, int all) {
  // The name with its suffix, as gp_fname_join adds an extension.
  char file[kCobdirBufferSize];
  const char* dot = suffix == nullptr || suffix[0] == '\0' || suffix[0] == '.' ? "" : ".";
  if (name == nullptr ||
      static_cast<size_t>(std::snprintf(file, sizeof file, "%s%s%s", name, dot,
                                        suffix ? suffix : "")) >= sizeof file) {
    return nullptr;
  }
  CobdirName target;
  if (!cobdir_name(file, &target)) return nullptr;
  RtThreadArea* area = thread_area();
  size_t used = 0, size = 0;
  FsHandle h{};
  for (FsHandle* found = rt_fsys_find(&h, target.directory); found;
       found = rt_fsys_next(&h, nullptr, target.directory)) {
    char joined[kCobdirBufferSize];
    FsStatInfo info{};
    if (h.ops->stat(&h, target.path, &info) != 0 || !served_path(&h, target, joined)) continue;
    if (!all) {
      rt_fsys_release(&h);
      char* buffer = thread_buffer();
      std::strcpy(buffer, joined);
      return buffer;
    }
    list_add(area, &used, &size, joined);
  }
  if (used == 0) return nullptr;
  char* list = static_cast<char*>(area->array);
  list[used - 1] = '\0';
  return list;
}
