// cobtrcm: the trace module the run time binds when tracing is asked for. It reads the text file
// ZKTRACE_CONFIG names ("name = value" lines, "#" comments):
//   output   the file events are appended to ("%p" becomes the process id); default: stderr
//   level    0 to 3 (default 3): events of a lower level are not recorded; 0 records the most
//   classes  class names of the run time's component to switch on, or ALL
// and writes one line per event:
//   HH:MM:SS.uuuuuu PID TID COMPONENT ID LEVEL [E] ARG...
// Each line is written whole under the output lock, so lines of threads never mix; names and texts
// from programs are written with control characters escaped, so that none forges a line. A new
// output file is created exclusively, owner-only, never through a link. It links nothing of the
// run time; an unreadable configuration gives no trace table.
//
// State: the configuration, set when the table is handed out, read by every thread without a lock
// (it changes only while the run time holds its binding lock and emits nothing). The output lock
// guards the output descriptor; the components lock the list of components. Every slot may be
// called from any thread; neither lock is held while the other is taken.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cobtrace.h"
#include "trcmcfg.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Table {
  void* slots[37];
};

constexpr uint32_t kPackedForm = 0x2000;

struct Component {
  std::string name;
};

TraceConfig g_config;
// The components handed out, kept until the module is unloaded.
std::mutex g_components_lock;
std::vector<std::unique_ptr<Component>> g_components;
std::mutex g_output_lock;
int g_fd = -1;  // guarded by g_output_lock
bool g_own_fd = false;
std::atomic<CtfChangeProc> g_callback{nullptr};
Table g_table;

std::string expand_pid(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'p') {
      out += std::to_string(getpid());
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Writes all of text with one write(2) where the system allows it; a short write is finished before
// another line can start.
void write_line(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_output_lock);
  if (g_fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(g_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Opens the output: a new file exclusively and owner-only, an existing one for appending, never
// through a symbolic link.
bool open_output() {
  std::unique_lock<std::mutex> hold(g_output_lock);
  if (g_fd >= 0) return true;
  if (g_config.output.empty()) {
    g_fd = STDERR_FILENO;
    g_own_fd = false;
  } else {
    std::string path = expand_pid(g_config.output);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    g_fd = fd;
    g_own_fd = true;
  }
  char when[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  hold.unlock();
  write_line("# trace of process " + std::to_string(getpid()) + ", started " + when + "\n");
  return true;
}

void close_output() {
  std::lock_guard<std::mutex> hold(g_output_lock);
  if (g_own_fd && g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_own_fd = false;
}

// Text from a program: quotes, backslashes and bytes that are not printable are escaped.
void append_escaped(std::string& out, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

void append_text(std::string& out, const char* text, size_t length) {
  out += '"';
  append_escaped(out, text, length);
  out += '"';
}

// A number of 1, 2, 4 or 8 bytes as unsigned decimal; other lengths as hex bytes.
void append_number(std::string& out, const unsigned char* p, uint32_t length, bool big_endian) {
  if (!p) {
    out += "0x0";
    return;
  }
  if (length == 1 || length == 2 || length == 4 || length == 8) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t at = big_endian ? i : length - 1 - i;
      v = (v << 8) | p[at];
    }
    out += std::to_string(v);
    return;
  }
  char hex[4];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", p[i]);
    out += hex;
  }
}

void append_value(std::string& out, uint64_t v) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(v));
  out += hex;
}

// One argument: in the ordinary form slot is its 8-byte value slot; in the packed form the value
// itself (text and value arguments take 8 bytes, numbers their length).
void append_argument(std::string& out, uint32_t type, uint32_t length, const unsigned char* slot,
                     bool packed) {
  uint64_t word = 0;
  if (type == TRACE_ARG_TEXT || type == TRACE_ARG_VALUE || !packed) std::memcpy(&word, slot, 8);
  switch (type) {
    case TRACE_ARG_TEXT:
      if (word) append_text(out, reinterpret_cast<const char*>(word), length);
      else out += "\"\"";
      break;
    case TRACE_ARG_NATIVE:
    case TRACE_ARG_BIG_ENDIAN: {
      const auto* p = packed ? slot : reinterpret_cast<const unsigned char*>(word);
      append_number(out, p, length, type == TRACE_ARG_BIG_ENDIAN);
      break;
    }
    default:
      append_value(out, word);
      break;
  }
}

std::string event_line(uint32_t flags, const Component* component, const TraceEvent* event) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char head[96];
  std::snprintf(head, sizeof head, "%02d:%02d:%02d.%06ld %d %ld ", tm.tm_hour, tm.tm_min,
                tm.tm_sec, static_cast<long>(tv.tv_usec), static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)));
  std::string out = head;
  if (component) append_escaped(out, component->name.data(), component->name.size());
  else out += '?';
  std::snprintf(head, sizeof head, " %u %u", event->id, event->level);
  out += head;
  if (event->flags & TRACE_EVENT_FLAG) out += " E";
  bool packed = (flags & kPackedForm) != 0;
  const auto* values = static_cast<const unsigned char*>(event->values);
  size_t at = 0;
  for (uint32_t i = 0; i < event->count && values; ++i) {
    uint32_t type = packed ? event->types[0] : event->types[i];
    uint32_t length = packed ? event->lengths[0] : event->lengths[i];
    out += ' ';
    append_argument(out, type, length, values + at, packed);
    at += packed && (type == TRACE_ARG_NATIVE || type == TRACE_ARG_BIG_ENDIAN) ? length : 8;
  }
  out += '\n';
  return out;
}

bool class_on(const char* name) {
  if (!name) return false;
  if (g_config.all) return std::strcmp(name, "SIGNAL") != 0 && std::strcmp(name, "FSYS") != 0;
  for (const std::string& c : g_config.classes) {
    if (c == name) return true;
  }
  return false;
}

// --- Slots ---------------------------------------------------------------------------------------

// "OUTPUT" answers the output form, "TEXT" and four blanks, in at most size bytes of the value
// area; any other name is a class of the run time's component, answered as a 4-byte word.
int32_t comp_property_get(uint32_t, void**, const char* name, uint32_t size, uint32_t* value) {
  if (!value) return -1;
  if (name && std::strcmp(name, "OUTPUT") == 0) {
    static const char kForm[] = "TEXT    ";
    std::memcpy(value, kForm, std::min<size_t>(size, sizeof kForm - 1));
    return 0;
  }
  *value = class_on(name) ? 1 : 0;
  return 0;
}

int32_t tracer_get(uint32_t, const char* name, void** component) {
  if (!component) return -1;
  auto made = std::make_unique<Component>(Component{name ? name : ""});
  std::lock_guard<std::mutex> hold(g_components_lock);
  g_components.push_back(std::move(made));
  *component = g_components.back().get();
  return 0;
}

int32_t tracer_level_get(uint32_t, void**, uint32_t* level) {
  if (!level) return -1;
  *level = g_config.level;
  return 0;
}

int32_t trace(uint32_t flags, void** component, const TraceEvent* event) {
  if (!event || event->level < g_config.level) return 0;
  write_line(event_line(flags, component ? static_cast<const Component*>(*component) : nullptr,
                        event));
  return 0;
}

int32_t notify(uint32_t, const CtfNotifyBlock* block) {
  if (block) g_callback.store(block->callback, std::memory_order_release);
  return 0;
}

int32_t activate(uint32_t flag) {
  if (flag == 1) {
    close_output();
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_output_lock);
  return g_fd >= 0 ? 1 : 0;
}

int32_t zero(...) { return 0; }
int32_t fail(...) { return -1; }

}  // namespace

// The trace table, or null when the configuration cannot be read or the output not opened.
EXPORT const void* GET_CTF_FUNCS(void*) {
  TraceConfig config;
  if (!trace_config_read(std::getenv("ZKTRACE_CONFIG"), &config)) return nullptr;
  g_config = config;
  if (!open_output()) return nullptr;
  for (void*& slot : g_table.slots) slot = reinterpret_cast<void*>(&fail);
  g_table.slots[2] = reinterpret_cast<void*>(&comp_property_get);
  g_table.slots[10] = reinterpret_cast<void*>(&tracer_get);
  g_table.slots[11] = reinterpret_cast<void*>(&tracer_level_get);
  g_table.slots[13] = reinterpret_cast<void*>(&trace);
  g_table.slots[14] = reinterpret_cast<void*>(&notify);
  g_table.slots[33] = reinterpret_cast<void*>(&activate);
  for (int i = 34; i <= 36; ++i) g_table.slots[i] = reinterpret_cast<void*>(&zero);
  return &g_table;
}
