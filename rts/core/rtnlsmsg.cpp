// Message files of the NLS form. See rtnlsmsg.h.
//
// Divisions: the image reader; formatting; loading a file and the search by language; the cache;
// the routines; hooks.
#include "rts/core/rtbytes.h"
#include "rts/core/rtnlsmsg.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cobmsg.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rtcobdr.h"
#include "rts/core/owossp.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/xenls.h"

RT_MODULE_VERSION("rtnlsmsg");

namespace {

constexpr uint16_t kTagImage = 212;
constexpr uint16_t kTagName = 214;
constexpr uint16_t kTagNode = 215;

constexpr size_t kSignatureSize = 20;
constexpr char kSignature[kSignatureSize + 1] = "ZK message file\r\n  \x02";
constexpr size_t kSetEntrySize = 6;
constexpr size_t kMessageEntrySize = 4;
constexpr uint32_t kTextOffsetMask = 0x7FFFFF;

constexpr size_t kPathSize = 256;      // every path the search builds
constexpr size_t kShortPathSize = 16;  // the same while long_filenames is off
constexpr int kNotHere = -1;           // an attempt found no file: the search goes on
constexpr int kExitPriority = 127;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ---- The image reader ---------------------------------------------------------------------------

int rt_nlsmsg_image_check(const uint8_t* image, size_t size) {
  if (size < kNlsHeaderSize || std::memcmp(image, kSignature, kSignatureSize) != 0)
    return kNlsBadFile;
  return 0;
}

int rt_nlsmsg_find(const uint8_t* image, size_t size, int set, int number, char* text) {
  const uint32_t sets = rt_get_be16(image + 20);
  if (set < 1 || static_cast<uint32_t>(set) > sets) return kNlsNoSet;
  // 64-bit sums: no offset of a file can wrap them.
  const uint64_t set_entry = kNlsHeaderSize + kSetEntrySize * static_cast<uint64_t>(set - 1);
  if (set_entry + kSetEntrySize > size) return kNlsBadFile;
  const uint32_t index = rt_get_be32(image + set_entry);
  const uint32_t messages = rt_get_be16(image + set_entry + 4);
  if (index == 0) return kNlsNoSet;
  if (number < 1 || static_cast<uint32_t>(number) > messages) return kNlsNoMessage;
  const uint64_t entry = index + kMessageEntrySize * static_cast<uint64_t>(number - 1);
  if (entry + kMessageEntrySize > size) return kNlsBadFile;
  const size_t length = image[entry];
  const uint32_t offset =
      (uint32_t{image[entry + 1]} << 16 | uint32_t{image[entry + 2]} << 8 | image[entry + 3]) &
      kTextOffsetMask;
  if (offset == 0) return kNlsNoMessage;
  if (uint64_t{offset} + length > size) return kNlsBadFile;
  std::memcpy(text, image + offset, length);
  text[length] = '\0';
  return 0;
}

// ---- Formatting ---------------------------------------------------------------------------------

int rt_nlsmsg_format(const char* text, char* destination, size_t length, const uint8_t* inserts,
                     int* status) {
  uint64_t words[kNlsMaxInserts];
  int count = 0;
  if (inserts) {
    count = rt_get_be16(inserts);
    if (count > kNlsMaxInserts) count = kNlsMaxInserts;
    // The words follow the 2-byte count unaligned.
    for (int i = 0; i < count; ++i) std::memcpy(&words[i], inserts + 2 + 8 * i, sizeof words[i]);
  }
  if (length == 0) return 0;
  const int needed = rt_msg_format_words(destination, length, text, words, count, kNlsMaxInserts);
  if (needed < 0) {
    *status = kNlsBadFormat;
    return 0;
  }
  const size_t stored =
      static_cast<size_t>(needed) < length ? static_cast<size_t>(needed) : length - 1;
  return static_cast<int>(stored);
}

namespace {

// ---- Module state -------------------------------------------------------------------------------

struct NlsMsgCacheNode {
  uint8_t* image;  // the whole file (tag 212)
  size_t size;
  char* name;  // the name the file was asked for (tag 214)
  uint32_t references;
  uint32_t handle;  // never 0; unique among cached nodes
  NlsMsgCacheNode* next;
  NlsMsgCacheNode* prev;
};

enum LangDirState : uint8_t { kNoLangDir, kLangDir, kLangDirUnusable };

// Guarded by the monitor, except exit_node (posted before the monitor is taken).
struct NlsState {
  Monitor* monitor = nullptr;
  NlsMsgCacheNode* first = nullptr;  // most recently used first
  int cached = 0;
  uint32_t last_handle = 0;
  LangDirState lang_dir_state = kNoLangDir;  // the one-shot language directory
  char lang_dir[kPathSize] = {};
  int language = -1;  // the message language number; -1 until computed
  std::atomic<void*> exit_node{nullptr};
  std::atomic<bool> preloading{false};  // start-up reads post no exit procedure
  // A file start-up's reads did not find, and the answer: not looked for again while they last.
  char preload_miss[kPathSize] = {};
  int preload_miss_rc = 0;
};

constinit NlsState g_nls{};

// ---- Loading a file -----------------------------------------------------------------------------

struct Image {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};

bool read_all(FsHandle* h, uint8_t* buffer, size_t count) {
  for (size_t got = 0; got < count;) {
    const size_t chunk = count - got < (1u << 30) ? count - got : (1u << 30);
    const int32_t n = h->ops->read(h, buffer + got, static_cast<uint32_t>(chunk));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads a whole message file from an open stream and closes it. 0 with the image filled;
// kNotHere when there is no stream; 405 when its size is unknown, it is short, has no signature
// or cannot be read; 105 no memory.
int image_read_stream(FsTextStream* stream, Image* out) {
  if (!stream) return kNotHere;
  FsHandle* h = rt_fsys_fhandle(stream);
  FsStatInfo info{};
  info.request = kFsWantSize;
  h->ops->info(h, &info);
  const uint64_t size = fs_join64(info.size_low, info.size_high);
  int status = kNlsBadFile;
  uint8_t header[kNlsHeaderSize];
  // The header is checked before a block the size of the file is taken.
  if (h->last_error == 0 && size >= kNlsHeaderSize && read_all(h, header, sizeof header) &&
      rt_nlsmsg_image_check(header, sizeof header) == 0) {
    auto* bytes = static_cast<uint8_t*>(mm_alloc(size, nullptr, nullptr, 0, kTagImage));
    if (!bytes) {
      status = kNlsNoMemory;
    } else {
      std::memcpy(bytes, header, sizeof header);
      if (read_all(h, bytes + sizeof header, size - sizeof header)) {
        out->bytes = bytes;
        out->size = size;
        status = 0;
      } else {
        mm_free(bytes, nullptr, 0);
      }
    }
  }
  rt_fsys_fclose(stream);
  return status;
}

int image_read(const char* path, Image* out) {
  return image_read_stream(rt_fsys_fopen(path, "rb"), out);
}

// directory "/" component into out (size bytes), as gp_path_append joins them; false when the
// result would not fit.
bool join(char* out, size_t size, const char* directory, const char* component) {
  while (is_separator(*component)) ++component;
  const size_t d = std::strlen(directory);
  const size_t separator = d > 0 && !is_separator(directory[d - 1]) ? 1 : 0;
  if (d + separator + std::strlen(component) + 1 > size) return false;
  gp_path_append(out, directory, component);
  return true;
}

// path below the COBDIR directories, the first that has it; an absolute path as it is.
int read_along_cobdir(const char* path, Image* out) {
  if (is_separator(path[0])) return image_read(path, out);
  return image_read_stream(rt_cobdir_open(path, nullptr, "rb"), out);
}

// The buffer of a converted language directory or of a path joined to the executable's directory.
size_t path_limit() { return rt_config_block.long_filenames ? kPathSize : kShortPathSize; }

// One attempt: the path below the executable's directory, then the path itself (along_cobdir:
// below each COBDIR directory instead). An absolute path is only tried as it is.
int open_near(const char* path, bool along_cobdir, Image* out) {
  if (std::strlen(path) >= kPathSize) return kNotHere;
  const char* exe = ow_executable_directory();
  char joined[kPathSize];
  if (exe[0] && !is_separator(path[0]) && join(joined, path_limit(), exe, path)) {
    const int rc = image_read(joined, out);
    if (rc != kNotHere) return rc;
  }
  return along_cobdir ? read_along_cobdir(path, out) : image_read(path, out);
}

// The search for a file not cached, over the forms of its name: the name as given; the language
// library <prefix><nn>.lbr/<name>, then with "DF" for nn; lang/default/<name> along COBDIR.
// A file found but unusable ends the search with its status. Returns 0 with the image and the
// form found, 13 when the file is nowhere, else 405 or 105. A member of a program library is
// found only through a file-system driver that serves such libraries. Monitor held.
int load(const char* const* forms, int count, Image* out, int* which) {
  for (int i = 0; i < count; ++i) {
    const int rc = open_near(forms[i], false, out);
    if (rc != kNotHere) {
      *which = i;
      return rc;
    }
  }

  // The one-shot directory serves this path only.
  char prefix[kPathSize];
  const LangDirState dir_state = g_nls.lang_dir_state;
  g_nls.lang_dir_state = kNoLangDir;
  std::snprintf(prefix, sizeof prefix, "%s", dir_state == kLangDir ? g_nls.lang_dir : "ZKLANG");
  if (g_nls.language < 0) g_nls.language = xe_nls_language();
  char digits[3] = "01";
  if (g_nls.language >= 1 && g_nls.language <= 99) {
    std::snprintf(digits, sizeof digits, "%02d", g_nls.language);
  }
  if (dir_state != kLangDirUnusable) {
    for (const char* nn : {static_cast<const char*>(digits), "DF"}) {
      for (int i = 0; i < count; ++i) {
        char path[kPathSize];
        if (static_cast<size_t>(std::snprintf(path, sizeof path, "%s%s.lbr/%s", prefix, nn,
                                              forms[i])) >= sizeof path) {
          continue;
        }
        const int rc = open_near(path, true, out);
        if (rc != kNotHere) {
          *which = i;
          return rc;
        }
      }
    }
  }

  for (int i = 0; i < count; ++i) {
    char path[kPathSize];
    if (static_cast<size_t>(std::snprintf(path, sizeof path, "lang/default/%s", forms[i])) >=
        sizeof path) {
      continue;
    }
    const int rc = open_near(path, true, out);
    if (rc != kNotHere) {
      *which = i;
      return rc;
    }
  }
  return kNlsNotFound;
}

// ---- The cache ----------------------------------------------------------------------------------

void cache_unlink(NlsMsgCacheNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    g_nls.first = node->next;
  if (node->next) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

void cache_push_front(NlsMsgCacheNode* node) {
  node->prev = nullptr;
  node->next = g_nls.first;
  if (g_nls.first) g_nls.first->prev = node;
  g_nls.first = node;
}

void node_empty(NlsMsgCacheNode* node) {
  mm_free(node->image, nullptr, 0);
  mm_free(node->name, nullptr, 0);
  node->image = nullptr;
  node->name = nullptr;
}

void node_free(NlsMsgCacheNode* node) {
  cache_unlink(node);
  node_empty(node);
  mm_free(node, nullptr, 0);
  --g_nls.cached;
}

void cache_clear() {
  while (g_nls.first) node_free(g_nls.first);
}

NlsMsgCacheNode* cache_find_handle(uint32_t handle) {
  for (NlsMsgCacheNode* n = g_nls.first; n; n = n->next) {
    if (n->handle == handle) return n;
  }
  return nullptr;
}

uint32_t new_handle() {
  do {
    ++g_nls.last_handle;
  } while (g_nls.last_handle == 0 || cache_find_handle(g_nls.last_handle));
  return g_nls.last_handle;
}

// Puts a loaded image into the cache under name: a new node while fewer than five files are
// cached (always for the run time's own reader, mode 2), else the place of the least recently
// used file that nobody keeps. 105, with the image freed, when there is no memory or no place.
int cache_store(Image image, const char* name, int mode, NlsMsgCacheNode** out) {
  const size_t length = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(mm_alloc(length, nullptr, nullptr, 0, kTagName));
  NlsMsgCacheNode* node = nullptr;
  if (copy) {
    if (g_nls.cached < kNlsCachedFiles || mode == 2) {
      node = static_cast<NlsMsgCacheNode*>(mm_alloc(sizeof *node, nullptr, nullptr, 1, kTagNode));
      if (node) ++g_nls.cached;
    } else {
      NlsMsgCacheNode* last = g_nls.first;
      while (last && last->next) last = last->next;
      for (NlsMsgCacheNode* n = last; n; n = n->prev) {
        if (n->references == 0) {
          node = n;
          break;
        }
      }
      if (node) {
        cache_unlink(node);
        node_empty(node);
      }
    }
  }
  if (!node) {
    mm_free(copy, nullptr, 0);
    mm_free(image.bytes, nullptr, 0);
    return kNlsNoMemory;
  }
  std::memcpy(copy, name, length);
  node->image = image.bytes;
  node->size = image.size;
  node->name = copy;
  node->references = static_cast<uint32_t>(mode);
  node->handle = new_handle();
  cache_push_front(node);
  *out = node;
  return 0;
}

// Finds a file by any form of its name, or loads it. mode 0 keeps the reference count, 1 (an
// open) and 2 (the run time's reader) add one on a find and set the count to the mode on a load.
// Monitor held.
int file_get(const char* const* forms, int count, int mode, NlsMsgCacheNode** out) {
  for (int i = 0; i < count; ++i) {
    for (NlsMsgCacheNode* n = g_nls.first; n; n = n->next) {
      if (std::strcmp(n->name, forms[i]) != 0) continue;
      cache_unlink(n);
      cache_push_front(n);
      // Saturated: a count that wrapped would let a kept file be evicted.
      if (mode != 0 && n->references != UINT32_MAX) ++n->references;
      *out = n;
      return 0;
    }
  }
  Image image;
  int which = 0;
  const int rc = load(forms, count, &image, &which);
  if (rc != 0) return rc;
  return cache_store(image, forms[which], mode, out);
}

int cache_free_proc(void*, uint32_t) {
  {
    MonitorHold hold(g_nls.monitor, true);
    cache_clear();
  }
  // The walk that called this has freed the registration; the next load posts a new one.
  g_nls.exit_node.store(nullptr, std::memory_order_release);
  return 0;
}

// Posts the exit procedure that empties the cache when the run unit ends. Called before the
// monitor is taken, because the exit walk takes the monitor inside the exit list's lock.
bool exit_proc_posted() {
  if (g_nls.exit_node.load(std::memory_order_acquire)) return true;
  // What start-up reads stays cached until the tidy, or until the first end of a run unit after
  // a later read posted the procedure: the run unit's exit list stays as programs left it.
  if (g_nls.preloading.load(std::memory_order_acquire)) return true;
  // A second poster gets the same registration back.
  void* node = cobpostexitproc(kExitPriority, cache_free_proc);
  g_nls.exit_node.store(node, std::memory_order_release);
  return node != nullptr;
}

// The forms of a name to look for: as written, then its file part upper-cased, then lower-cased
// (directories keep their case). Returns the number of distinct forms.
int case_forms(const char* name, char (*forms)[kPathSize]) {
  const char* part = name;
  for (const char* p = name; *p; ++p) {
    if (is_separator(*p)) part = p + 1;
  }
  const size_t at = static_cast<size_t>(part - name);
  int count = 0;
  for (int fold = 0; fold < 3; ++fold) {
    char* f = forms[count];
    std::snprintf(f, kPathSize, "%s", name);
    for (char* p = f + at; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (fold == 1) *p = static_cast<char>(std::toupper(c));
      if (fold == 2) *p = static_cast<char>(std::tolower(c));
    }
    bool repeated = false;
    for (int i = 0; i < count; ++i) repeated |= std::strcmp(forms[i], f) == 0;
    if (!repeated) ++count;
  }
  return count;
}

}  // namespace

// ---- The routines -------------------------------------------------------------------------------

// name_length (one byte) counts the COBOL name: 0 is 13, 1 is 403; a name that converts to an
// empty one is 405. Finds or loads the file, counts one more reference and stores its handle.
int CBL_NLS_OPEN_MSG_FILE(const char* file_name, const uint8_t* name_length, uint8_t* handle) {
  if (*name_length == 0) return kNlsNotFound;
  if (*name_length < 2) return kNlsBadLength;
  char name[kPathSize];
  if (gp_cobol_to_cname(file_name, *name_length, name, sizeof name, 0) == 0 || name[0] == '\0') {
    return kNlsBadFile;
  }
  if (!exit_proc_posted()) return kNlsNoMemory;
  MonitorHold hold(g_nls.monitor, true);
  const char* forms[] = {name};
  NlsMsgCacheNode* node = nullptr;
  const int rc = file_get(forms, 1, 1, &node);
  if (rc != 0) return rc;
  rt_put_be32(handle, node->handle);
  return 0;
}

// 404 unknown handle, 403 a buffer length below 2, 401 or 402 no such set or message, 405 a
// damaged file, 406 a bad conversion.
int CBL_NLS_READ_MSG(const uint8_t* handle, const uint8_t* message_id, const uint8_t* inserts,
                     uint8_t* buffer) {
  MonitorHold hold(g_nls.monitor, true);
  NlsMsgCacheNode* node = cache_find_handle(rt_get_be32(handle));
  if (!node) return kNlsBadHandle;
  const size_t length = rt_get_be16(buffer);
  if (length < 2) return kNlsBadLength;
  char text[kNlsTextSize];
  const int rc =
      rt_nlsmsg_find(node->image, node->size, rt_get_be16(message_id), rt_get_be16(message_id + 2), text);
  if (rc != 0) return rc;
  int status = 0;
  rt_nlsmsg_format(text, reinterpret_cast<char*>(buffer + 2), length, inserts, &status);
  return status;
}

// Counts one reference less; at 0 the file leaves the cache. 404 unknown handle or count 0.
int CBL_NLS_CLOSE_MSG_FILE(const uint8_t* handle) {
  MonitorHold hold(g_nls.monitor, true);
  NlsMsgCacheNode* node = cache_find_handle(rt_get_be32(handle));
  if (!node || node->references == 0) return kNlsBadHandle;
  if (--node->references == 0) node_free(node);
  return 0;
}

// No dot for an empty extension; an empty name, or a whole name of 256 bytes or more, is 405. The
// file is looked for as written, then with its file part upper-cased, then lower-cased; found or
// loaded without counting a reference. The result length is 0 on failure.
int CBL_NLS_GET_MSG(const char* language_dir, const char* file_name, const char* extension,
                    uint8_t* record, char* buffer, const uint8_t* inserts) {
  const size_t length = rt_get_be16(record + 4);
  if (length < 2) return kNlsBadLength;
  rt_put_be16(record + 6, 0);
  if (!exit_proc_posted()) return kNlsNoMemory;
  MonitorHold hold(g_nls.monitor, true);
  if (language_dir && language_dir[0] != '\0' && language_dir[0] != ' ') {
    // Converted now: the caller's field need not outlive this call.
    const int size = static_cast<int>(path_limit());
    g_nls.lang_dir_state = gp_cobol_to_cname(language_dir, -1, g_nls.lang_dir, size, 0) != 0
                               ? kLangDir
                               : kLangDirUnusable;
  }
  char base[kPathSize];
  char ext[kPathSize] = "";
  if (gp_cobol_to_cname(file_name, -1, base, sizeof base, 0) == 0 || base[0] == '\0')
    return kNlsBadFile;
  if (extension && gp_cobol_to_cname(extension, -1, ext, sizeof ext, 0) == 0) ext[0] = '\0';
  char name[kPathSize];
  const int n = ext[0] ? std::snprintf(name, sizeof name, "%s.%s", base, ext)
                       : std::snprintf(name, sizeof name, "%s", base);
  if (static_cast<size_t>(n) >= sizeof name) return kNlsBadFile;

  char forms[3][kPathSize];
  const int count = case_forms(name, forms);
  const char* form_list[3] = {forms[0], forms[1], forms[2]};
  NlsMsgCacheNode* node = nullptr;
  int rc = file_get(form_list, count, 0, &node);
  char text[kNlsTextSize];
  if (rc == 0) rc = rt_nlsmsg_find(node->image, node->size, rt_get_be16(record), rt_get_be16(record + 2), text);
  if (rc != 0) return rc;
  const bool use_inserts = rt_get_be16(record + 8) & 1;
  int status = 0;
  const int result =
      rt_nlsmsg_format(text, buffer, length, use_inserts ? inserts : nullptr, &status);
  rt_put_be16(record + 6, static_cast<uint32_t>(result));
  return status;
}

int rt_nlsmsg_read_hook(const char* file_name, int number, char* buffer, size_t size) {
  if (size == 0) return kNlsBadLength;
  buffer[0] = '\0';
  if (!exit_proc_posted()) return kNlsNoMemory;
  MonitorHold hold(g_nls.monitor, true);
  const char* forms[] = {file_name};
  NlsMsgCacheNode* node = nullptr;
  // Start-up reads several messages of one file: one search tells whether the file is there.
  const bool preloading = g_nls.preloading.load(std::memory_order_acquire);
  if (preloading && std::strcmp(g_nls.preload_miss, file_name) == 0) return g_nls.preload_miss_rc;
  int rc = file_get(forms, 1, 2, &node);
  if (rc != 0 && rc != kNlsNoMemory && preloading &&
      std::strlen(file_name) < sizeof g_nls.preload_miss) {
    std::strcpy(g_nls.preload_miss, file_name);
    g_nls.preload_miss_rc = rc;
  }
  char text[kNlsTextSize];
  if (rc == 0) rc = rt_nlsmsg_find(node->image, node->size, 1, number, text);
  if (rc != 0) return rc;
  size_t length = std::strlen(text);
  const size_t width = rt_msg_line_width();
  if (length > width) length = width;
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 0;
}

// ---- Hooks --------------------------------------------------------------------------------------

void rt_nlsmsg_init() {
  rt_monitor_create(&g_nls.monitor, 0);
  {
    MonitorHold hold(g_nls.monitor, true);
    g_nls.language = xe_nls_language();
  }
  rt_msg_reader = rt_nlsmsg_read_hook;
}

void rt_nlsmsg_preload(bool on) {
  if (!on && g_nls.monitor) {
    MonitorHold hold(g_nls.monitor, true);
    g_nls.preload_miss[0] = '\0';
  } else if (!on) {
    g_nls.preload_miss[0] = '\0';
  }
  g_nls.preloading.store(on, std::memory_order_release);
}

void rt_nlsmsg_tidy(ThreadContext*) {
  if (rt_msg_reader == rt_nlsmsg_read_hook) rt_msg_reader = nullptr;
  // Outside the monitor, as the exit list's lock is never taken inside it.
  if (void* node = g_nls.exit_node.exchange(nullptr)) cobremoveexitproc(node);
  {
    MonitorHold hold(g_nls.monitor, true);
    cache_clear();
    g_nls.lang_dir_state = kNoLangDir;
  }
  rt_monitor_destroy(&g_nls.monitor, kMonNoError);
}
