// The services-file update: adds the daemon's entry to the services file ORQ_SERVICES_FILE names,
// keeping every other line and a backup of the old file. See netsupp.h.
//
// Only that file is touched: with the setting unset the update changes nothing, because the
// system's services database belongs to the distribution. The old file is copied to a backup
// first; the new contents go to a temporary file of a private name in the same directory
// (mkstemp, so two updaters never share or remove each other's), which takes the old file's
// owner and mode through its descriptor, is synced and renamed over the file: a crash leaves
// either the old or the new file, never a truncated one. Lines are read whole, so the entry or
// the warning can never land inside a long line. A failed step says which on standard output
// ("Failed To Backup Services File", "Failed To Add Socket", "Failed To Create New Services
// File"), so that whoever runs the daemon or a client learns why the port is still missing.
//
// No state: each call works on its own streams.
#include "regdaemon/transport/netsupp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "regdaemon/orqutils.h"

namespace {

constexpr const char* kEntryName = "zkcobol";
constexpr const char* kEntryPort = "86/udp";
constexpr int kBackups = 9;  // .bak, .bk1 ... .bk8, and .bk9 once all those exist

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

bool exists(const std::string& name) { return ::access(name.c_str(), F_OK) == 0; }

std::string backup_candidate(const char* directory, const char* base, int number) {
  std::string name = std::string(directory) + base;
  return number == 0 ? name + ".bak" : name + ".bk" + std::to_string(number);
}

// The number before "/" of a port/protocol word; 0 when it has none or begins with "#".
long port_number(const std::string& word) {
  if (word.empty() || word[0] == '#') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || errno != 0 || (*end != '/' && *end != '\0')) return 0;
  return value;
}

// The first two blank-separated words of line.
void first_words(const std::string& line, std::string* name, std::string* port) {
  const char* blanks = " \t\r\n";
  const size_t a = line.find_first_not_of(blanks);
  name->clear();
  port->clear();
  if (a == std::string::npos) return;
  const size_t b = line.find_first_of(blanks, a);
  *name = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
  if (b == std::string::npos) return;
  const size_t c = line.find_first_not_of(blanks, b);
  if (c == std::string::npos) return;
  const size_t e = line.find_first_of(blanks, c);
  *port = line.substr(c, e == std::string::npos ? std::string::npos : e - c);
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the rest of from into a new file to, created exclusively with mode: true when done.
bool copy_exclusive(FILE* from, const char* to, mode_t mode) {
  const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  char block[8192];
  bool done = true;
  size_t n;
  while (done && (n = std::fread(block, 1, sizeof block, from)) > 0)
    done = write_all(fd, std::string(block, n));
  done = done && !std::ferror(from) && ::fsync(fd) == 0;
  if (::close(fd) != 0) done = false;
  if (!done) ::unlink(to);
  return done;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file name of path without its directory and its extension.
std::string base_of(const std::string& path) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot != 0) base.resize(dot);
  return base;
}

// Prints the text of a failed step on standard output and answers 1, the update's failure.
int failed(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  return 1;
}

bool sync_directory(const std::string& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::fsync(fd) == 0;
  ::close(fd);
  return done;
}

// Writes to fd the lines of old with the entry added or disabled (see rewrite_services_file);
// true when all was read and written.
bool write_rewritten(FILE* old, int fd, const char* name, const char* port_text) {
  const long entry_port = port_number(port_text);
  const std::string entry = std::string(name) + "\t\t" + port_text + "\n";
  const std::string disabled = std::string("# The following socket entry is the registered port "
                                           "of the ORQ network transport.\n"
                                           "# The ORQ network transport does not work unless the "
                                           "following line is enabled.\n"
                                           "# ") + name + "        " + port_text + "\n# \n";
  bool added = false;
  bool ended = true;  // the text so far ends with a line end
  bool done = true;
  std::string line, word, port;
  char* raw = nullptr;
  size_t capacity = 0;
  ssize_t got;
  while (done && (got = ::getline(&raw, &capacity, old)) > 0) {
    line.assign(raw, static_cast<size_t>(got));
    first_words(line, &word, &port);
    std::string out;
    if (!word.empty() && word[0] != '#') {
      const bool same_name = word == name;
      const bool same_port = port.starts_with(port_text);
      if (same_name && same_port) {
        added = true;
      } else if (same_port || same_name) {
        out += disabled;
        added = true;
      } else if (!added && port_number(port) > entry_port) {
        out += entry;
        added = true;
      }
    }
    out += line;
    ended = line.back() == '\n';
    done = write_all(fd, out);
  }
  std::free(raw);
  if (done && std::ferror(old)) done = false;
  if (done && !added) done = write_all(fd, (ended ? "" : "\n") + entry);
  return done;
}

}  // namespace

char* backup_name(const char* directory, const char* base) {
  for (int number = 0; number < kBackups; ++number) {
    const std::string name = backup_candidate(directory, base, number);
    if (!exists(name)) return ::strdup(name.c_str());
  }
  ::unlink(backup_candidate(directory, base, kBackups - 1).c_str());
  const std::string last = backup_candidate(directory, base, kBackups);
  ::unlink(last.c_str());
  return ::strdup(last.c_str());
}

int rewrite_services_file(FILE* old, const char* new_path, const char* name,
                          const char* port_text) {
  const int fd = ::open(new_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  bool done = write_rewritten(old, fd, name, port_text) && ::fsync(fd) == 0;
  if (::close(fd) != 0) done = false;
  if (!done) ::unlink(new_path);
  return done ? 1 : 0;
}

int update_services_file() {
  Owned setting(settings_get("ORQ_SERVICES_FILE"));
  if (!setting || !*setting) return 1;
  char resolved[PATH_MAX];
  if (!::realpath(setting.get(), resolved)) return 0;  // missing: nothing to update
  const std::string path = resolved;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat status {};
  FILE* old = ::fstat(fd, &status) == 0 ? ::fdopen(fd, "r") : nullptr;
  if (!old) {
    ::close(fd);
    return 0;
  }
  const std::string directory = directory_of(path);
  const std::string base = base_of(path);
  const mode_t mode = status.st_mode & 07777;

  Owned backup(backup_name(directory.c_str(), base.c_str()));
  if (!backup || !copy_exclusive(old, backup.get(), mode & 0600)) {
    std::fclose(old);
    return failed("Failed To Backup Services File\n");
  }
  std::rewind(old);
  std::string temporary = path + ".tmpXXXXXX";
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    std::fclose(old);
    return failed("Failed To Add Socket\n");
  }
  // Owner and mode go through the descriptor, so a name swapped in meanwhile cannot redirect
  // them; the owner first, since a change of owner may clear set-id bits. An owner that cannot
  // be kept (not root, another user's file) fails the update rather than take the file over.
  bool done = write_rewritten(old, out, kEntryName, kEntryPort) &&
              ::fchown(out, status.st_uid, status.st_gid) == 0 && ::fchmod(out, mode) == 0 &&
              ::fsync(out) == 0;
  std::fclose(old);
  if (::close(out) != 0) done = false;
  if (!done) {
    ::unlink(temporary.c_str());
    return failed("Failed To Add Socket\n");
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return failed("Failed To Create New Services File\n");
  }
  // The file is replaced whatever the directory's sync answers: only the rename's durability
  // across a crash is left to the file system.
  (void)sync_directory(directory);
  return 0;
}
