// The daemon's and the transport's utilities (see orqutils.h for what this module owns and its
// locks).
#include "regdaemon/orqutils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/registry.h"

// trace_print reads these switches anew on each call, so a change applies from the next message.
// Two functions here change them: copy_to_log clears log_copy after a failed write, and fatal_exit
// sets plain_output.
DaemonSettings daemon_settings;

namespace {

constexpr size_t kTraceMax = 4095;
constexpr size_t kFoldColumn = 80;
// A longer line in ORQ.INI is skipped whole rather than cut, so a shortened value can never be
// taken for the real one. A closing carriage return does not count towards the limit.
constexpr size_t kIniLineMax = 255;
constexpr size_t kServicesLineMax = 1023;
constexpr const char* kIniDefaultPath = "/etc/veltranique/ORQ.INI";
constexpr const char* kLogName = "orqtcp2.log";
constexpr const char* kLogFailure = "Error writing to file - turning off file update\n";

// ---- Output ----

// A bounded text the expander appends to.
struct TraceText {
  char data[kTraceMax + 1 + 16];
  size_t length = 0;

  // Characters past kTraceMax are dropped silently, so an overlong message is cut at 4095
  // characters and the expander needs no length checks of its own.
  void add(char c) {
    if (length < kTraceMax) data[length++] = c;
  }
  void add(std::string_view s) {
    for (char c : s) add(c);
  }
};

// Knows only %d, %x, %ld, %lx and %s, without widths or precision. Any other character after the
// percent sign is printed as it stands and takes no argument: "%%" gives "%", and "%5d" gives "5d"
// and leaves its number unread, so that a following conversion would pick it up.
void expand(TraceText& out, const char* format, va_list args) {
  char number[32];
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.add(*p);
      continue;
    }
    char c = *++p;
    // A lone percent sign at the end stops the loop here; going on would step past the terminating
    // NUL.
    if (c == '\0') break;
    bool is_long = false;
    if (c == 'l') {
      is_long = true;
      c = *++p;
      if (c == '\0') break;
      if (c != 'd' && c != 'x') continue;  // "%l" and another character: both dropped
    }
    switch (c) {
      case 'd':
        if (is_long) std::snprintf(number, sizeof number, "%ld", va_arg(args, long));
        else std::snprintf(number, sizeof number, "%d", va_arg(args, int));
        out.add(number);
        break;
      case 'x':
        if (is_long) std::snprintf(number, sizeof number, "%lx", va_arg(args, unsigned long));
        else std::snprintf(number, sizeof number, "%x", va_arg(args, unsigned));
        out.add(number);
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        // A null string prints as nothing, but its argument has been taken, so the conversions
        // after it stay in step.
        if (s) out.add(std::string_view(s));
        break;
      }
      default:
        out.add(c);
    }
  }
}

// Opens the log copy for appending. A planted link or a file that is not our own regular file
// counts as a failed open: the copy must never write through someone else's name.
int open_log() {
  // The name is relative, so the log lands in the directory that is current at the moment of the
  // call. O_NOFOLLOW makes the open fail when the name is a symbolic link.
  const int fd = ::open(kLogName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The checks use the open descriptor and not the name, so they describe the very file that will
  // be written, even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One write may take only part of the data, so the loop advances by what was taken and repeats a
// call broken off by a signal. A result of zero counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Opens and closes the log for each message, so no descriptor stays open between calls. The first
// failure puts a notice on stream and clears log_copy, after which trace_print no longer calls
// this until the switch is set again.
void copy_to_log(FILE* stream, const char* text, size_t length) {
  const int fd = open_log();
  const bool written = fd >= 0 && write_all(fd, text, length);
  if (fd >= 0) ::close(fd);
  if (!written) {
    // Written with fputs directly, because trace_print would try the log copy again while log_copy
    // is still set.
    std::fputs(kLogFailure, stream);
    std::fflush(stream);
    daemon_settings.log_copy.store(false);
  }
}

// ---- Settings ----

using CobGetEnv = const char* (*)(const char*);

// cobgetenv of a run-time library already in the process, taken only from that library itself
// (dlsym also finds symbols of its dependencies).
// Whether a loaded object's file name is library: asked first, because dlopen of a name that is
// not loaded searches the library path and maps the loader's cache on every call, which a daemon
// asking for its port at each datagram cannot afford.
bool library_loaded(const char* library) {
  struct Search {
    const char* library;
    bool found;
  } search{library, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The comparison uses the part after the last slash and must match in full, so a name with
        // a version suffix such as "libcobkrns.so.1" does not count. A nonzero answer ends the
        // walk over the loaded objects.
        auto* s = static_cast<Search*>(data);
        const char* slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
        const char* base = slash ? slash + 1 : info->dlpi_name;
        if (base && std::strcmp(base, s->library) == 0) s->found = true;
        return s->found ? 1 : 0;
      },
      &search);
  return search.found;
}

// Answers a strdup copy that the caller frees, or null. The first library that has a cobgetenv of
// its own decides: if it does not know the name, the second library is not asked and settings_get
// goes on to the environment.
char* runtime_setting(const char* name) {
  for (const char* library : {"libcobkrns.so", "libcobkrnm.so"}) {
    if (!library_loaded(library)) continue;
    // RTLD_NOLOAD only yields a handle to a library already present, but it still raises the
    // reference count, hence the dlclose below on every path that got a handle.
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    char* copy = nullptr;
    bool asked = false;
    void* symbol = ::dlsym(handle, "cobgetenv");
    struct link_map* map = nullptr;
    Dl_info info;
    // The file holding the symbol must be the library behind the handle. Otherwise the function
    // came from a dependency, and the loop moves on to the next library.
    if (symbol && ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && ::dladdr(symbol, &info) &&
        info.dli_fname && map && std::strcmp(info.dli_fname, map->l_name) == 0) {
      asked = true;
      const char* value = reinterpret_cast<CobGetEnv>(symbol)(name);
      // Copied before dlclose, since the text belongs to the library and might not outlive the
      // handle.
      if (value) copy = ::strdup(value);
    }
    ::dlclose(handle);
    if (asked) return copy;
  }
  return nullptr;
}

// ---- ORQ.INI ----

// Guarded by mutex; the path is the file found at the search.
struct IniState {
  std::mutex mutex;
  // searched says that the path has been settled, found that the last open succeeded. With
  // searched set and found clear, ini_get_value answers defaults without touching the disk until
  // ini_reset.
  bool searched = false;
  bool found = false;
  std::string path;
};

IniState g_ini;

// Copies text cut to size - 1 characters; answers the length placed.
int copy_cut(char* buffer, size_t size, std::string_view text) {
  // size must be at least 1, because size - 1 would wrap around at zero; the callers test for that
  // first.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// ---- Product directory ----

// Guarded by mutex.
struct ProductDirectory {
  std::mutex mutex;
  std::string cached;
};

ProductDirectory g_product;

// Keeps the closing slash so that callers can append a file name directly: "/opt/a/b.so" gives
// "/opt/a/", and a bare "b.so" gives "./".
std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string(path, slash + 1) : std::string("./");
}

// The directory of module as loaded in the process, else of the running program; empty when
// neither can be had.
std::string module_directory(const std::string& module) {
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) {
    struct link_map* map = nullptr;
    std::string dir;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        std::strchr(map->l_name, '/'))
      dir = directory_of(map->l_name);
    ::dlclose(handle);
    if (!dir.empty()) return dir;
  }
  char exe[PATH_MAX];
  // readlink writes no terminating NUL, so one byte is held back for the one set below.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  return directory_of(exe);
}

// The installation root from the registry, "/"-ended; empty when missing.
std::string registry_root() {
  RegKey* key = nullptr;
  if (reg_open_key(kRegLocalMachine, "SOFTWARE\\Veltranique\\Corvane\\4.0\\COBOL\\4.0\\Setup",
                   &key) != kRegOk)
    return {};
  unsigned char data[PATH_MAX];
  // One byte is held back so that the NUL can be added after the value, which may be stored
  // without one.
  size_t size = sizeof data - 1;
  uint32_t type = 0;
  const int rc = reg_query_value(key, "RootDir", &type, data, &size);
  reg_close_key(key);
  if (rc != kRegOk || (type != kRegSz && type != kRegExpandSz)) return {};
  data[size] = '\0';
  std::string root(reinterpret_cast<char*>(data));
  while (!root.empty() && root.front() == '"') root.erase(0, 1);
  while (!root.empty() && root.back() == '"') root.pop_back();
  // Quotes are already stripped and backslashes become slashes here, so a stored "\opt\cob" in
  // quotes comes out as /opt/cob/ once the closing slash is added.
  for (char& c : root)
    if (c == '\\') c = '/';
  if (root.empty()) return {};
  if (root.back() != '/') root.push_back('/');
  return root;
}

// Answers 0 when the whole directory fits and -2 when it was cut or there is no room at all. For a
// size of 8, seven characters still fit beside the NUL.
int copy_directory(char* buffer, size_t size, const std::string& dir) {
  if (size == 0) return -2;
  copy_cut(buffer, size, dir);
  return dir.size() > size - 1 ? -2 : 0;
}

}  // namespace

// ---- Output ------------------------------------------------------------------------------------

int trace_print(FILE* stream, const char* format, ...) {
  // With output disabled the message does not reach the log copy either.
  if (!daemon_settings.output_enabled.load()) return 0;
  if (!stream) stream = stdout;
  // Only decorated output gets the time stamp and the fold; both need debug mode on and plain
  // output off.
  const bool decorated = daemon_settings.debug_mode.load() && !daemon_settings.plain_output.load();

  TraceText text;
  if (!format) {
    text.add('\n');
  } else {
    if (decorated) {
      const time_t now = ::time(nullptr);
      struct tm local;
      ::localtime_r(&now, &local);
      char stamp[16];
      std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                    local.tm_sec);
      // The stamp takes nine characters and counts towards the 80 of the fold.
      text.add(stamp);
    }
    va_list args;
    va_start(args, format);
    expand(text, format, args);
    va_end(args);
  }

  // One fold, at the last blank of the first 80 characters: the rest, blank first, goes on a
  // continuation line indented by eight blanks.
  std::string folded(text.data, text.length);
  if (decorated && folded.size() > kFoldColumn) {
    const size_t blank = std::string_view(folded).substr(0, kFoldColumn).rfind(' ');
    // Take a text of 100 characters whose last blank within the first 80 is at index 74. The first
    // line keeps 74 characters, and the second has eight blanks plus the remaining 26, 34 in all.
    // Without a usable blank the text stays on one line.
    if (blank != std::string_view::npos && blank > 0)
      folded = folded.substr(0, blank) + "\n        " + folded.substr(blank);
  }

  if (daemon_settings.log_copy.load() && !folded.empty())
    copy_to_log(stream, folded.data(), folded.size());

  const size_t written = std::fwrite(folded.data(), 1, folded.size(), stream);
  std::fflush(stream);
  return static_cast<int>(written);
}

void fatal_exit(const char* text) {
  // Turns off stamp and fold for the last message. The text then goes through "%s", so percent
  // signs in it are printed and not expanded.
  daemon_settings.plain_output.store(true);
  trace_print(stdout, "%s\n", text);
  std::exit(1);
}

// ---- Settings ----------------------------------------------------------------------------------

char* settings_get(const char* name) {
  if (!name) return nullptr;
  // A value from the run-time library wins over the environment. Whichever source answers, the
  // result is an allocated copy that the caller must free.
  if (char* value = runtime_setting(name)) return value;
  const char* value = std::getenv(name);
  if (!value) {
    std::string upper(name);
    // The second try is in capitals, so "orq_ini" also finds ORQ_INI; the spelling as given has
    // precedence. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    value = std::getenv(upper.c_str());
  }
  return value ? ::strdup(value) : nullptr;
}

// ---- ORQ.INI -----------------------------------------------------------------------------------

bool ini_find_in_stream(FILE* file, const char* section, const char* key, char* buffer,
                        size_t size) {
  const std::string header = std::string("[") + section + "]";
  const size_t key_length = std::strlen(key);
  std::string line;
  bool too_long = false;
  bool open = false;
  while (read_text_line(file, line, kIniLineMax, &too_long)) {
    if (too_long || line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The next header ends the search, so a later section of the same name is not looked at.
      if (open) return false;
      // The header must match the whole line, including case; "[Name] " with a trailing blank does
      // not open the section.
      open = line == header;
      continue;
    }
    if (!open) continue;
    // Blanks before the key are allowed, but "=" must follow it at once. For key "port", the line
    // "  port=1961" has start 2, finds "=" at index 6 and yields "1961", whereas "port =1961" is
    // passed over. Blanks after "=" stay in the value.
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key_length, key) != 0 ||
        line.size() <= start + key_length || line[start + key_length] != '=')
      continue;
    std::string_view value = std::string_view(line).substr(start + key_length + 1);
    value = value.substr(0, value.find_first_of("\r\n"));
    if (size > 0) copy_cut(buffer, size, value);
    return true;
  }
  return false;
}

int ini_get_value(const char* section, const char* key, const char* default_value, char* buffer,
                  size_t size) {
  FILE* file = nullptr;
  {
    // The lock covers the path and its flags, not the reading: each call opens its own stream and
    // parses it unlocked. settings_get runs under this lock, so it must not come back into the
    // ORQ.INI functions.
    std::lock_guard<std::mutex> lock(g_ini.mutex);
    if (!g_ini.searched) {
      g_ini.searched = true;
      char* named = settings_get("ORQ_INI");
      g_ini.path = named && named[0] ? named : kIniDefaultPath;
      std::free(named);
      file = std::fopen(g_ini.path.c_str(), "re");
      g_ini.found = file != nullptr;
    } else if (g_ini.found) {
      file = std::fopen(g_ini.path.c_str(), "re");
      // If the file has vanished since the search, found goes false and later calls answer
      // defaults, even if the file returns, until ini_reset.
      g_ini.found = file != nullptr;
    }
  }
  if (file && section && key && buffer && size > 0) {
    const bool found = ini_find_in_stream(file, section, key, buffer, size);
    std::fclose(file);
    // A key present with an empty value counts as found and answers 0 with an empty buffer; the
    // default is used only when the key is missing.
    if (found) return static_cast<int>(std::strlen(buffer));
  } else if (file) {
    std::fclose(file);
  }
  if (!default_value || !buffer || size == 0) return 0;
  return copy_cut(buffer, size, default_value);
}

void ini_reset() {
  // Clearing the path as well as the flags makes the next ini_get_value ask for ORQ_INI again, so
  // a changed setting takes effect too.
  std::lock_guard<std::mutex> lock(g_ini.mutex);
  g_ini.searched = false;
  g_ini.found = false;
  g_ini.path.clear();
}

// ---- Services file ----------------------------------------------------------------------------

int services_file_port(const char* file, const char* name, const char* protocol) {
  if (!file || !name || !*name) return -1;
  FILE* stream = std::fopen(file, "re");
  if (!stream) return -1;
  std::string line;
  bool too_long = false;
  // Stays -1 until a line gives a usable port, so an entry with a bad port does not end the search
  // and a later one can still match.
  int answer = -1;
  while (answer < 0 && read_text_line(stream, line, kServicesLineMax, &too_long)) {
    if (too_long) continue;
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string service, port_protocol, alias;
    if (!(fields >> service >> port_protocol)) continue;
    const size_t slash = port_protocol.find('/');
    // At most five characters may stand before the slash, which keeps the sum below within 99999
    // and out of reach of an int overflow.
    if (slash == std::string::npos || slash == 0 || slash > 5) continue;
    // A null protocol accepts any; otherwise the text after the slash must be equal, including
    // case.
    if (protocol && port_protocol.compare(slash + 1, std::string::npos, protocol) != 0) continue;
    bool named = service == name;
    while (!named && fields >> alias) named = alias == name;
    if (!named) continue;
    int port = 0;
    // Any character that is not a digit sets port to -1, which ends the loop and fails the range
    // test. "80/tcp" runs 0, 8, 80, while "8a/tcp" runs 0, 8, -1.
    for (size_t i = 0; i < slash && port >= 0; ++i)
      port = port_protocol[i] >= '0' && port_protocol[i] <= '9' ? port * 10 + port_protocol[i] - '0'
                                                                 : -1;
    if (port > 0 && port <= 0xFFFF) answer = port;
  }
  std::fclose(stream);
  return answer;
}

// ---- Text helpers ------------------------------------------------------------------------------

bool read_text_line(FILE* file, std::string& line, size_t max, bool* too_long) {
  // False means that the file ended before any character; an empty line answers true with an empty
  // text, and a last line without a newline is still delivered.
  line.clear();
  int c = std::getc(file);
  if (c == EOF) return false;
  size_t length = 0;
  int last = 0;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    // Stores one character more than max, leaving room for a carriage return that is dropped
    // later, while length goes on counting. The rest of an overlong line is read and discarded, so
    // the next call starts on a fresh line.
    if (line.size() <= max) line.push_back(static_cast<char>(c));
    ++length;
    last = c;
  }
  if (last == '\r') {
    --length;
    // The carriage return is removed only if it was stored. With max 255, a line of 255 characters
    // plus the return stores 256, loses the last and passes; with 256 characters the return was
    // never stored, and the line is reported too long.
    if (line.size() > length) line.pop_back();
  }
  *too_long = length > max;
  return true;
}

size_t token_length(const char* text) {
  if (!text) return 0;
  bool quoted = false;
  size_t n = 0;
  for (; text[n]; ++n) {
    // A quote switches the state and is itself counted, so blanks between quotes do not end the
    // token: "a b" with its quotes, followed by c, gives 5. An unclosed quote runs to the end of
    // the text.
    if (text[n] == '"') quoted = !quoted;
    else if (text[n] == ' ' && !quoted) break;
  }
  return n;
}

size_t word_length(const char* text) { return text ? std::strcspn(text, " ") : 0; }

const char* find_char(const char* text, char c) {
  // strchr would find the terminating NUL when asked for it; here that search answers null.
  return text && c != '\0' ? std::strchr(text, c) : nullptr;
}

const char* find_text(const char* text, const char* pattern) {
  return text && pattern ? std::strstr(text, pattern) : nullptr;
}

char* copy_until_char(char* destination, const char* source, char stop, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[i] = source[i];
    // The stop character is copied too, and the answer points just behind it in destination. It is
    // tested before the NUL, so a stop of NUL also counts as found.
    if (source[i] == stop) return destination + i + 1;
    if (source[i] == '\0') break;
  }
  // Null means that the stop character was not met. The copy then ends with the NUL of source, or
  // has none if count ran out first.
  return nullptr;
}

char* text_duplicate(const char* text) { return text ? ::strdup(text) : nullptr; }

namespace {
// Bytes from 0x80 up compare as they are, so the parts of multibyte characters are not altered.
int fold_ascii(unsigned char c) { return c < 0x80 ? std::tolower(c) : c; }
}  // namespace

int text_compare_nocase_n(const char* a, const char* b, size_t n) {
  // Null sorts before any text, and two nulls are equal.
  if (!a || !b) return (a != nullptr) - (b != nullptr);
  for (size_t i = 0; i < n; ++i) {
    const int ca = fold_ascii(static_cast<unsigned char>(a[i]));
    const int cb = fold_ascii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int text_compare_nocase(const char* a, const char* b) {
  // The huge limit is harmless because the comparison ends at the first difference or at the
  // common NUL.
  return text_compare_nocase_n(a, b, SIZE_MAX);
}

char* format_ip_address(uint32_t address, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  copy_cut(buffer, size, text);
  return buffer;
}

// ---- Bytes and time ----------------------------------------------------------------------------

uint16_t get_be16(const unsigned char* bytes) {
  return bytes ? static_cast<uint16_t>(bytes[0] << 8 | bytes[1]) : 0;
}

uint32_t get_be32(const unsigned char* bytes) {
  // The casts come before the shifts because a first byte of 0x80 or more, shifted by 24 as an
  // int, would not fit.
  return bytes ? static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                     static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]
               : 0;
}

void put_be16(unsigned char* bytes, uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value >> 8);
  bytes[1] = static_cast<unsigned char>(value);
}

void put_be32(unsigned char* bytes, uint32_t value) {
  // The shifts run 24, 16, 8, 0, so the highest byte goes first whatever the machine's own byte
  // order.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

int64_t time_seconds() { return static_cast<int64_t>(::time(nullptr)); }

uint32_t uptime_milliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits and then cut to 32, so the count starts again at 0 after about 49.7 days.
  // The monotonic clock is not moved by setting the time of day.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Follows the same restart: the highest value is 4294967, not the full 32-bit range.
uint32_t uptime_seconds() { return uptime_milliseconds() / 1000u; }

void yield_cpu() { ::sched_yield(); }

int pointer_usable(const void* pointer, uintptr_t, int write) {
  if (!pointer) return 0;
  // Reading through the kernel answers EFAULT for an unmapped or unreadable byte instead of
  // faulting this process.
  char byte;
  struct iovec local = {&byte, 1};
  struct iovec remote = {const_cast<void*>(pointer), 1};
  if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != 1) return 0;
  if (!write) return 1;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return 0;
  const auto address = reinterpret_cast<uintptr_t>(pointer);
  int usable = 0;
  unsigned long start = 0, end = 0;
  char perms[8];
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
    if (address >= start && address < end) {
      // Write access is read from the permissions of the mapping, since a trial write would change
      // the memory. In "rw-p" the second character is the one that counts.
      usable = perms[1] == 'w';
      break;
    }
  }
  std::fclose(maps);
  return usable;
}

// ---- Files -------------------------------------------------------------------------------------

long stream_length(FILE* file, int* error) {
  struct stat st;
  if (!file || ::fstat(::fileno(file), &st) != 0) {
    if (error) *error = file ? errno : EBADF;
    return -1;
  }
  if (error) *error = 0;
  return static_cast<long>(st.st_size);
}

int read_file_lines(const char* name, const char* text, char* buffer, size_t* size) {
  FILE* file = std::fopen(name, "re");
  if (!file) return 1;
  const size_t capacity = *size;
  size_t used = 0;
  // 2 stands for text not found and becomes 0 at the first matching line; without text, an empty
  // file is a success. 6 reports a line that had to be cut.
  int result = text ? 2 : 0;
  char line[255];
  while (capacity - used >= 3 && std::fgets(line, sizeof line, file)) {
    if (text && !std::strstr(line, text)) continue;
    const size_t length = std::strlen(line);
    // Without text, two bytes are held back: one ends this line, the other ends the list with an
    // empty string. The loop needs three free bytes, so at least one character fits beside them.
    const size_t room = capacity - used - (text ? 1 : 2);  // the NUL, and the list's final NUL
    const size_t n = length < room ? length : room;
    std::memcpy(buffer + used, line, n);
    buffer[used + n] = '\0';
    used += n + 1;
    if (n < length) {
      result = 6;
      break;
    }
    if (text) {
      result = 0;
      break;
    }
  }
  if (!text && capacity > used) buffer[used++] = '\0';
  std::fclose(file);
  *size = used;
  return result;
}

int find_product_directory(char* buffer, size_t size, const char* module) {
  std::lock_guard<std::mutex> lock(g_product.mutex);
  // The first directory found answers all later calls, whichever module they name, until
  // find_product_directory_forget. Failures are not cached, and a result too long for the buffer
  // is, so a retry with more room succeeds.
  if (!g_product.cached.empty()) return copy_directory(buffer, size, g_product.cached);

  std::string file;
  if (module) {
    file = module;
    if (file.find('.') == std::string::npos) file += ".so";
    // The module's own directory, or the program's, comes first; the registry is consulted only
    // when neither can be had.
    const std::string dir = module_directory(file);
    if (!dir.empty()) {
      g_product.cached = dir;
      return copy_directory(buffer, size, dir);
    }
  }
  const std::string root = registry_root();
  if (root.empty()) return -1;
  std::string dir = root;
  if (module) {
    dir.clear();
    // The first folder that holds the module's file wins, the root itself before its subfolders.
    // Without a module the root is the answer.
    for (const char* sub : {"", "bin/", "base/bin/", "base/lib/"}) {
      const std::string candidate = root + sub;
      if (::access((candidate + file).c_str(), F_OK) == 0) {
        dir = candidate;
        break;
      }
    }
    if (dir.empty()) return -1;
  }
  g_product.cached = dir;
  return copy_directory(buffer, size, dir);
}

void find_product_directory_forget() {
  std::lock_guard<std::mutex> lock(g_product.mutex);
  g_product.cached.clear();
}
