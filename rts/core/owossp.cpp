// Operating-system support layer. See owossp.h.
//
// Divisions: names and disk space; process facts and start-up; drives and directories; temporary
// names; process and memory; the user's language; windowed processes.
#include "rts/core/owossp.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <link.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "cobcall.h"
#include "cobgen.h"
#include "cobmodule.h"
#include "platform/modaddr.h"
#include "rts/core/cobenv.h"
#include "rts/core/rterror.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldmodule.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldtable.h"

// Gives the runtime its operating-system services over Linux calls: path conversion, disk facts,
// directories, temporary files, address space, number text and the user's language. Functions that
// take a path pass it through one converter, which turns backslashes into slashes in a local
// buffer before the system call. Facts about the executable and the locale sit in one process-wide
// structure and are loaded on first use under once-flags, so their getters need no set-up call.
// The monitor in that structure is different: it must be created by the environment snapshot
// before a resource restore can hold it. Drive and window services answer with fixed results.
RT_MODULE_VERSION("owossp");

namespace {

// File-system type numbers as statfs reports them. The network ones are listed again in
// ow_fs_is_network, so a new one has to be added in both places; ow_disk_space tests the ISO 9660
// and UDF ones itself.
constexpr long kFsNfs = 0x6969;
constexpr long kFsSmb = 0x517B;
constexpr long kFsCifs = 0xFF534D42;
constexpr long kFsSmb2 = 0xFE534D42;
constexpr long kFsCoda = 0x73757245;
constexpr long kFsAfs = 0x5346414F;
constexpr long kFsCeph = 0x00C36400;
constexpr long kFsNcp = 0x564C;
constexpr long kFsIso9660 = 0x9660;
constexpr long kFsUdf = 0x15013346;

// Splits a byte count over the block's 32-bit halves: 5 GiB (0x140000000) becomes low 0x40000000
// and high 1.
void put64(uint32_t* low, uint32_t* high, uint64_t value) {
  *low = static_cast<uint32_t>(value);
  *high = static_cast<uint32_t>(value >> 32);
}

}  // namespace

// Copies name with each backslash turned into a slash. On failure errno is set and, unless size is
// 0, out holds an empty string, so callers can return their own error at once and leave errno to
// explain it.
bool ow_path_native(const char* name, char* out, size_t size) {
  if (size == 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  out[0] = '\0';
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    // Keeps one byte for the terminator: with size 4, "abc" fits and "abcd" fails at its last
    // character.
    if (i + 1 >= size) {
      out[0] = '\0';
      errno = ENAMETOOLONG;
      return false;
    }
    out[i] = name[i] == '\\' ? '/' : name[i];
  }
  out[i] = '\0';
  return true;
}

// Only bit 1 of mode matters: 2 and 6 test for write permission, while 0 and 4 test that the name
// exists.
int ow_access(const char* name, int mode) {
  char path[PATH_MAX];
  if (!ow_path_native(name, path, sizeof path)) return -1;
  return ::access(path, (mode & 2) ? W_OK : F_OK) == 0 ? 0 : -1;
}

bool ow_fs_is_network(long f_type) {
  switch (f_type) {
    case kFsNfs: case kFsSmb: case kFsCifs: case kFsSmb2: case kFsCoda: case kFsAfs: case kFsCeph:
    case kFsNcp:
      return true;
    default:
      return false;
  }
}

int ow_disk_space(int flag, const char* directory, OwDiskSpaceBlock* block) {
  // The caller must fill in version and size before the call; a mismatch answers 2 and writes
  // nothing to the block.
  if (flag != 0 || block == nullptr || block->version != 0 || block->size != sizeof *block) {
    return 2;
  }
  char path[PATH_MAX];
  if (directory == nullptr || directory[0] == '\0') directory = ".";
  if (!ow_path_native(directory, path, sizeof path)) return 1;
  struct statvfs vfs;
  struct statfs fs;
  // Both calls are needed: statvfs gives the counts and their unit, statfs the file-system type.
  // The second is skipped when the first fails, so errno below belongs to the call that failed.
  if (::statvfs(path, &vfs) != 0 || ::statfs(path, &fs) != 0) {
    switch (errno) {
      case ENOMEDIUM: case EIO: return 6;
      case EHOSTUNREACH: case ENETUNREACH: case EHOSTDOWN: return 5;
      case ECONNRESET: case ECOMM: case EREMOTEIO: return 4;
      default: return 1;
    }
  }
  // The block counts are in units of f_frsize, which can differ from f_bsize; the latter serves
  // only when the former is 0.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bfree includes blocks kept back for privileged users and f_bavail does not, so free can be
  // larger than available.
  put64(&block->free_low, &block->free_high, uint64_t{vfs.f_bfree} * unit);
  put64(&block->total_low, &block->total_high, uint64_t{vfs.f_blocks} * unit);
  put64(&block->available_low, &block->available_high, uint64_t{vfs.f_bavail} * unit);
  const long type = static_cast<long>(fs.f_type);
  // A local disk gives 15, an NFS mount 15 + 16 = 31, and an ISO 9660 or UDF disc 13.
  block->kind = static_cast<uint8_t>((type == kFsIso9660 || type == kFsUdf ? 13 : 15) +
                                     (ow_fs_is_network(type) ? 16 : 0));
  return 0;
}

// ---- Process facts and start-up -----------------------------------------------------------------

int32_t ow_gui_mode = 3;

namespace {

// Process-wide state. The facts are written once under their once-flag and read freely after;
// saved_screen_word is guarded by monitor.
struct OwProcess {
  std::once_flag exe_once;
  char exe_path[PATH_MAX] = {};
  char exe_dir[PATH_MAX] = {};
  // Points into exe_path once exe_load has run, so it needs no storage of its own.
  const char* exe_name = "";
  std::once_flag locale_once;
  locale_t user_locale = nullptr;  // kept: see locale_load
  // These three starting values are also the answers when the user's locale cannot be loaded.
  int char_size = 1;
  int code_page = 0;
  int country = 1;
  // -1 means not worked out yet; ow_language fills it and ow_language_forget puts -1 back.
  std::atomic<int> language{-1};
  // Created by ow_env_snapshot and destroyed by ow_module_tidy.
  Monitor* monitor = nullptr;
  uint32_t saved_screen_word = 0;
};

constinit OwProcess g_os;

void exe_load() {
  // readlink adds no terminator, so one byte is held back for it. When it fails, path, directory
  // and name all read as empty strings.
  const ssize_t n = readlink("/proc/self/exe", g_os.exe_path, sizeof g_os.exe_path - 1);
  if (n <= 0) {
    g_os.exe_path[0] = '\0';
    g_os.exe_name = g_os.exe_path;
    return;
  }
  g_os.exe_path[n] = '\0';
  const char* slash = std::strrchr(g_os.exe_path, '/');
  g_os.exe_name = slash ? slash + 1 : g_os.exe_path;
  // The directory goes without its trailing slash, except for the root: "/usr/bin/app" gives
  // "/usr/bin", and "/app" gives "/".
  const size_t length = !slash ? 0 : slash == g_os.exe_path ? 1 : slash - g_os.exe_path;
  std::memcpy(g_os.exe_dir, g_os.exe_path, length);
  g_os.exe_dir[length] = '\0';
}

// Letter case is ignored. A codeset outside the table gives 0, which locale_load still treats as
// possibly double-byte, since it looks at the character size separately.
int code_page_of(const char* codeset) {
  struct Page {
    const char* codeset;
    int number;
  };
  static constexpr Page kPages[] = {
      {"UTF-8", 65001}, {"SHIFT_JIS", 932}, {"GBK", 936}, {"EUC-KR", 949}, {"BIG5", 950},
  };
  for (const Page& p : kPages) {
    if (strcasecmp(codeset, p.codeset) == 0) return p.number;
  }
  return 0;
}

// The user's locale read through a locale object of its own (the process locale may not be set
// yet). A locale the system does not have reads as "C". The object is kept for the process's
// life: freeing it would unmap the locale's files, and setting the process locale would then
// read them all again.
void locale_load() {
  // The empty name makes newlocale take the locale from the environment variables.
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (!user) return;
  g_os.user_locale = user;
  // MB_CUR_MAX reads the calling thread's current locale, so the user's locale is put in place
  // just for that read and the previous one restored at once; other threads are not affected.
  const locale_t previous = uselocale(user);
  const size_t max_size = MB_CUR_MAX;
  uselocale(previous);
  const char* codeset = nl_langinfo_l(CODESET, user);
  g_os.code_page = code_page_of(codeset ? codeset : "");
  // Only 1 or 2 comes out. UTF-8 counts as 1 although its characters can take more bytes, while a
  // Shift_JIS locale gives 2.
  g_os.char_size = max_size > 1 && g_os.code_page != 65001 ? 2 : 1;
  const char* prefix = nl_langinfo_l(_NL_TELEPHONE_INT_PREFIX, user);
  // The country is the international telephone prefix: "49" gives 49. A missing, empty or
  // non-numeric prefix gives 1.
  const int country = prefix ? std::atoi(prefix) : 0;
  g_os.country = country > 0 ? country : 1;
}

// The record of loaded-object operations: what a program linked into the executable reaches
// through its module's data cell. Its program entry is the entry its binding layer registered
// for the program's first name.
EntryRecord* object_program_entry(ThreadContext* ctx, LoadedModule*, ProgramHeader* header) {
  EntryRecord* entry = header->names ? ld_table_find_only(ctx, header->names, 0) : nullptr;
  if (!entry || !entry->ops || !entry->ops->program_entry) return nullptr;
  return entry->ops->program_entry(ctx, entry, header);
}

const LoadedModuleOps kObjectOps = [] {
  LoadedModuleOps ops{};
  ops.program_entry = object_program_entry;
  return ops;
}();
LoadedModule g_object_record = [] {
  LoadedModule record{};
  record.ops = &kObjectOps;
  return record;
}();

// Only a record the executable itself defines counts, not one of a library it links.
void object_record_install() {
  // A null name gives a handle for the main program, but a symbol looked up through it may come
  // from a library, hence the comparison of the symbol's owner with the main program's link map. A
  // cell that already holds a record is kept, so a second call changes nothing.
  void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  if (!self) return;
  auto* info = static_cast<DllInfo*>(dlsym(self, "_zKdllinfo"));
  link_map* main_map = nullptr;
  void* owner = nullptr;
  if (info && dlinfo(self, RTLD_DI_LINKMAP, &main_map) == 0 &&
      ow_module_of_address(0, info, nullptr, &owner) == 0 && owner == main_map &&
      info->module_cell && *info->module_cell == nullptr) {
    *info->module_cell = &g_object_record;
  }
  dlclose(self);
}

// The current screen's saved word: the terminal records keep no such word, so no screen has one
// and the node's size is 0.
uint32_t screen_word() { return 0; }

// The 4 has to agree with the length tests and copies in resource_save and resource_restore, which
// handle one 32-bit word.
uint32_t resource_size(uint32_t flags) { return (flags & 4) || screen_word() == 0 ? 0 : 4; }

// Answers 1 when the word was written and 0 when the destination is too short. memcpy is used
// because the destination comes as plain bytes with no promised alignment.
int resource_save(ThreadContext*, void* destination, uint32_t length) {
  if (length < 4) return 0;
  const uint32_t word = screen_word();
  std::memcpy(destination, &word, 4);
  return 1;
}

int resource_restore(ThreadContext*, const void* data, uint32_t length) {
  if (length < 4) return 0;
  // Guards saved_screen_word with the monitor that ow_env_snapshot creates.
  MonitorHold hold(g_os.monitor, true);
  std::memcpy(&g_os.saved_screen_word, data, 4);
  return 1;
}

}  // namespace

OwResourceNode ow_resource_node{};

void ow_process_setup() {
  // The getters use the same once-flag, so it does not matter whether one of them or this set-up
  // comes first. ow_gui_mode starts at 3, for which ow_is_gui_process answers true; the 0 set
  // below makes it answer false.
  std::call_once(g_os.exe_once, exe_load);
  // Every Linux process is a console program; the console control handler belongs to the signal
  // module.
  ow_gui_mode = 0;
  // The locale's facts (character size, code page, country) are read when first asked for.
  object_record_install();
}

void ow_env_snapshot() {
  rt_monitor_create(&g_os.monitor, kMonReaderPref | kMonNoError);
  cob_env_snapshot();
}

// Raises the soft limit on open files towards the configured number, capped at the hard limit, and
// does not lower it. With 5000 wanted, a soft limit of 1024 and a hard one of 4096, the result is
// 4096; a soft limit of 8192 would stay. If setrlimit fails, the old limit stays in force.
void ow_handle_count_set() {
  const int32_t wanted = rt_config_block.max_file_handles;
  struct rlimit limit;
  if (wanted <= 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t target = static_cast<rlim_t>(wanted);
  if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && target > limit.rlim_cur) {
    limit.rlim_cur = target;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void ow_resource_init() {
  // The node is filled before it is registered, so its callbacks are in place as soon as the
  // registry has it.
  ow_resource_node = {4, resource_size, resource_save, resource_restore, nullptr};
  rt_resource_register(&ow_resource_node);
}

void ow_module_tidy(ThreadContext*) { rt_monitor_destroy(&g_os.monitor, kMonNoError); }

// The pointer leads into process-wide storage: it stays valid for the life of the process and is
// not the caller's to free. The same holds for the directory and the name.
const char* ow_executable_path() {
  std::call_once(g_os.exe_once, exe_load);
  return g_os.exe_path;
}

const char* ow_executable_directory() {
  std::call_once(g_os.exe_once, exe_load);
  return g_os.exe_dir;
}

const char* ow_executable_name() {
  std::call_once(g_os.exe_once, exe_load);
  return g_os.exe_name;
}

// The first of the three locale getters to be called loads all three facts together; later changes
// to the environment do not alter them.
int ow_oem_char_size() {
  std::call_once(g_os.locale_once, locale_load);
  return g_os.char_size;
}

int ow_code_page() {
  std::call_once(g_os.locale_once, locale_load);
  return g_os.code_page;
}

int ow_country_code() {
  std::call_once(g_os.locale_once, locale_load);
  return g_os.country;
}

// ---- Drives and directories -------------------------------------------------------------------

int ow_get_drive_dir(unsigned char* field) {
  // The field is a length byte followed by text. Its first text byte must be blank on entry,
  // otherwise the call answers 1 and leaves the field as it was.
  if (field[1] != ' ') return 1;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return 1;
  char* text = reinterpret_cast<char*>(field + 1);
  // The limit is 255 because the length has to fit the single byte at field[0].
  const int length = gp_cname_to_cobol(cwd, -1, text, 255);
  if (length < 0) {
    // Puts the blank back, so that a repeated call passes the entry test.
    field[1] = ' ';
    return 1;
  }
  field[0] = static_cast<unsigned char>(length);
  return 0;
}

// There are no drive letters here: reading one fails, the mask of logical drives is empty though
// the call succeeds, and setting one fails with ENOENT.
int ow_read_drive(char*) { return -1; }

int ow_logical_drives(uint32_t* mask) {
  *mask = 0;
  return 0;
}

int ow_set_drive(int) {
  errno = ENOENT;
  return -1;
}

// Takes a name led by its length byte, turns it into a C string and hands it to ow_chdir. An empty
// name, a failed conversion and a failed change of directory all answer 1.
int ow_chdir_counted(const unsigned char* name) {
  char path[kOwTempNameSize + 1];
  if (name[0] == 0 ||
      gp_cobol_to_cname(reinterpret_cast<const char*>(name + 1), name[0], path, sizeof path, 0) == 0) {
    return 1;
  }
  return ow_chdir(path) == 0 ? 0 : 1;
}

// The directory changes for the whole process, including its other threads, and with it the place
// where the "./" names of ow_tempnam are created.
int ow_chdir(const char* path) {
  char native[PATH_MAX];
  if (!ow_path_native(path, native, sizeof native)) return -1;
  return ::chdir(native) == 0 ? 0 : -1;
}

char* ow_getcwd(char* buffer, size_t size) {
  // Size 0 is answered here because getcwd itself would report EINVAL for it or, in glibc with a
  // null buffer, allocate one.
  if (size == 0) {
    errno = ERANGE;
    return nullptr;
  }
  return ::getcwd(buffer, size);
}

// The process's umask takes its bits away from 0777.
int ow_mkdir(const char* path) {
  char native[PATH_MAX];
  if (!ow_path_native(path, native, sizeof native)) return -1;
  return ::mkdir(native, 0777) == 0 ? 0 : -1;
}

int ow_rmdir(const char* path) {
  char native[PATH_MAX];
  if (!ow_path_native(path, native, sizeof native)) return -1;
  return ::rmdir(native) == 0 ? 0 : -1;
}

// Walks from the start of name character by character, because the second byte of a double-byte
// character can equal a backslash. In Shift_JIS the bytes 0x83 0x5C are one character: for
// position 1 the walk steps from 0 to 2 and the answer is false. Character lengths follow the
// locale in force for the calling thread. A position beyond the end of the name also answers
// false.
bool ow_is_separator_at(const char* name, int position) {
  if (position < 0) return false;
  std::mbstate_t state{};
  int at = 0;
  while (at < position) {
    if (name[at] == '\0') return false;
    const size_t n = std::mbrlen(name + at, MB_LEN_MAX, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      // After an invalid or incomplete sequence the conversion state cannot be relied on, so it
      // starts afresh.
      state = std::mbstate_t{};
      at += 1;  // a byte that starts no character counts as one
    } else {
      at += static_cast<int>(n);
    }
  }
  return at == position && (name[at] == '\\' || name[at] == '/');
}

// ---- Temporary names ----------------------------------------------------------------------------

namespace {

constexpr int kTempAttempts = 10000;
// 0 means not seeded yet.
std::atomic<uint32_t> g_temp_counter{0};

}  // namespace

// On success the file exists, empty and with mode 0600, and buffer holds its name; on failure
// buffer is an empty string. The buffer needs room for kOwTempNameSize bytes.
int ow_tempnam(char* buffer, const char* prefix) {
  buffer[0] = '\0';
  if (!prefix) prefix = "";
  // A counter that starts from the clock keeps two runs of the same process id apart; the
  // exclusive create is what makes the name ours.
  uint32_t expected = 0;
  // The seed lies between 1 and 1000000, so it differs from the unseeded 0. When several threads
  // arrive together, one exchange succeeds and the others carry on from its value.
  g_temp_counter.compare_exchange_strong(
      expected, static_cast<uint32_t>(std::time(nullptr)) * 7919u % 1000000u + 1);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    // The remainder keeps the number to eight digits at most; fetch_add hands different numbers to
    // threads that call at the same time.
    const uint32_t n = g_temp_counter.fetch_add(1) % 100000000u;
    char name[kOwTempNameSize];
    const int length = std::snprintf(name, sizeof name, "./%s%u", prefix, n);
    if (length < 0 || static_cast<size_t>(length) >= sizeof name) return 1;
    char native[kOwTempNameSize];
    if (!ow_path_native(name, native, sizeof native)) return 1;
    const int fd = ::open(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(buffer, name, static_cast<size_t>(length) + 1);
      return 0;
    }
    // Only a name already taken is worth another number; an error such as a read-only directory
    // would come back on each attempt.
    if (errno != EEXIST) return 1;
  }
  return 1;
}

// Puts the number between prefix and counter: "_cd", -1, process id 1234 and counter 567 give
// "./_cd1234_567". The buffer must be kOwTempNameSize bytes long, since a failure fills that many
// with blanks.
int ow_tmpname_build(char* buffer, const char* prefix, int number) {
  char full[kOwTempNameSize];
  const unsigned value = number == -1 ? static_cast<unsigned>(::getpid()) : static_cast<unsigned>(number);
  const int length = std::snprintf(full, sizeof full, "%s%u_", prefix ? prefix : "", value);
  char name[kOwTempNameSize];
  // The tests run in this order because each step uses the result of the one before: the full
  // prefix, then the created file's name, then its converted form.
  if (length < 0 || static_cast<size_t>(length) >= sizeof full || ow_tempnam(name, full) != 0 ||
      gp_cname_to_cobol(name, -1, buffer, static_cast<int>(kOwTempNameSize)) < 0) {
    std::memset(buffer, ' ', kOwTempNameSize);
    return 1;
  }
  return 0;
}

int zK_tmpfilename(char* field) { return ow_tmpname_build(field, "_cd", -1); }

// ---- Process and memory -------------------------------------------------------------------------

int ow_getpid() { return static_cast<int>(::getpid()); }

namespace {

// With 4096-byte pages, 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0.
size_t page_round(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

// Reserves address space without access and opens the first commit bytes, rounded up to whole
// pages, for reading and writing. Either all of it succeeds or nothing stays mapped and null comes
// back.
void* ow_vm_reserve(size_t size, size_t commit) {
  if (size == 0 || commit > size) return nullptr;
  void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (commit > 0 && mprotect(base, page_round(commit), PROT_READ | PROT_WRITE) != 0) {
    munmap(base, size);
    return nullptr;
  }
  return base;
}

// A size above 0 means commit, and decommit is then ignored; decommit counts only when size is 0.
// The address must lie on a page boundary, as mprotect demands. Pages committed again after a
// decommit read as zeros, because their contents were dropped.
int ow_vm_commit(void* address, size_t size, size_t decommit) {
  if (size > 0) return mprotect(address, page_round(size), PROT_READ | PROT_WRITE) == 0 ? 0 : 105;
  if (decommit > 0) {
    // The pages go back to the system; reading them again would need a commit.
    madvise(address, page_round(decommit), MADV_DONTNEED);
    mprotect(address, page_round(decommit), PROT_NONE);
  }
  return 0;
}

// size must be the one given to ow_vm_reserve for the whole range to go.
void ow_vm_release(void* address, size_t size) {
  if (address && size > 0) munmap(address, size);
}

// The result is positive east of Greenwich and includes daylight saving time in force now: UTC+2
// gives 120, UTC-5 gives -300.
int ow_timezone_bias(int32_t* minutes) {
  tzset();  // a TZ set since the last look counts
  const std::time_t now = std::time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return -1;
  *minutes = static_cast<int32_t>(local.tm_gmtoff / 60);
  return 0;
}

// Gives the digits without a decimal point, and in exponent the place of the point counted from
// the first digit. 1234.5 with 6 digits gives "123450" and 4; 0.05 with 2 digits gives "50" and
// -1. The result lives in a buffer of the calling thread that its next call overwrites. A digit
// count outside 1 to 20 is moved to the nearer bound.
char* ow_ecvt(double value, int digits, int* exponent, int* sign) {
  constexpr int kMaxDigits = 20;
  thread_local char buffer[kMaxDigits + 1];
  if (digits < 1) digits = 1;
  if (digits > kMaxDigits) digits = kMaxDigits;
  *sign = std::signbit(value) ? 1 : 0;
  // The sign is reported separately, so the text formatted below begins with a digit for finite
  // values. Negative zero reports sign 1.
  if (*sign) value = -value;
  // "d.ddde+xx" with digits - 1 decimals, never with a locale's decimal point.
  char text[64];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits - 1);
  size_t n = 0;
  const char* p = text;
  // Infinity comes back as the text "inf" with exponent 0.
  if (ec != std::errc{} || !std::isdigit(static_cast<unsigned char>(*p))) {
    // Infinity and NaN have no digits to give.
    const size_t length = ec == std::errc{} ? static_cast<size_t>(end - text) : 0;
    std::memcpy(buffer, text, length < kMaxDigits ? length : kMaxDigits);
    buffer[length < kMaxDigits ? length : kMaxDigits] = '\0';
    *exponent = 0;
    return buffer;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') buffer[n++] = *p;
  }
  buffer[n] = '\0';
  int power = 0;
  // from_chars accepts a minus sign but not a plus, so a plus after the "e" is stepped over.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, power);
  *exponent = power + 1;
  // Zero is formatted with power 0, which would otherwise give exponent 1.
  if (value == 0) *exponent = 0;
  return buffer;
}

void* zK_pp_error_addr() { return reinterpret_cast<void*>(&zK_pp_error); }

void _zKg3216stack() { rt_error_unsupported("_zKg3216stack"); }
void _zKg3216ret() { rt_error_unsupported("_zKg3216ret"); }
void _zKseltoflat() { rt_error_unsupported("_zKseltoflat"); }
void _zKflattosel() { rt_error_unsupported("_zKflattosel"); }

// Leaves the text alone and answers its length unchanged.
int ow_convert_none(void*, char*, int length) { return length; }

// ---- The user's language ------------------------------------------------------------------------

namespace {

// The number at the start of the first 10 characters of a variable, or -1 when there is none.
long long variable_number(const char* name) {
  const char* value = std::getenv(name);
  long long n = -1;
  // -1 marks that no digit has been seen, which keeps "0" apart from a value without a number:
  // "12abc" gives 12, "en_US" gives -1. Ten digits can exceed 32 bits, hence long long.
  for (int i = 0; value && i < 10 && value[i] >= '0' && value[i] <= '9'; ++i)
    n = (n < 0 ? 0 : n * 10) + (value[i] - '0');
  return n;
}

// The language of a locale name language_TERRITORY.codeset@modifier.
int locale_language(const char* locale) {
  struct Language {
    const char* code;
    int number;
  };
  static constexpr Language kLanguages[] = {
      {"ar", 25}, {"zh", 22}, {"cs", 14}, {"da", 3},  {"de", 8},  {"en", 1},  {"es", 12},
      {"fi", 6},  {"fr", 7},  {"he", 24}, {"iw", 24}, {"it", 9},  {"ja", 20}, {"ko", 21},
      {"nl", 4},  {"no", 10}, {"nb", 10}, {"nn", 10}, {"pt", 11}, {"sv", 13},
  };
  // Measures the language part: 2 for "en_GB.UTF-8" and 1 for "C.UTF-8", which therefore counts as
  // plain "C".
  const size_t length = std::strcspn(locale, "_.@");
  if ((length == 1 && locale[0] == 'C') || (length == 5 && std::strncmp(locale, "POSIX", 5) == 0))
    return 1;
  if (length != 2) return 255;
  const char code[3] = {static_cast<char>(std::tolower(static_cast<unsigned char>(locale[0]))),
                        static_cast<char>(std::tolower(static_cast<unsigned char>(locale[1]))),
                        '\0'};
  const char* territory = locale[2] == '_' ? locale + 3 : "";
  for (const Language& l : kLanguages) {
    if (std::strcmp(code, l.code) != 0) continue;
    // English and French have a second number by territory: "en_GB.UTF-8" gives 5 and "fr_CA"
    // gives 2, while "en_US" gives 1 and "fr_FR" gives 7.
    if (l.number == 1 && std::strncmp(territory, "GB", 2) == 0) return 5;
    if (l.number == 7 && std::strncmp(territory, "CA", 2) == 0) return 2;
    return l.number;
  }
  return 255;
}

}  // namespace

// A number in COBLANG or LANG comes first, even before a locale name in LC_ALL. After that the
// first non-empty locale variable decides alone: when its language is not in the table, the answer
// is 255 and later variables are not tried.
int ow_language_compute() {
  for (const char* name : {"COBLANG", "LANG"}) {
    const long long n = variable_number(name);
    if (n >= 0) return n > 255 ? 255 : static_cast<int>(n);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && value[0]) return locale_language(value);
  }
  return 255;
}

int ow_language() {
  int language = g_os.language.load(std::memory_order_acquire);
  // Threads that arrive together may each compute the value. No lock is needed, since the result
  // is a single number that is never negative once computed.
  if (language < 0) {
    language = ow_language_compute();
    g_os.language.store(language, std::memory_order_release);
  }
  return language;
}

void ow_language_forget() { g_os.language.store(-1, std::memory_order_release); }

// ---- Windowed processes -------------------------------------------------------------------------

bool ow_is_gui_process() { return ow_gui_mode == 3; }

// Writes the text to standard error, adding a newline when it lacks one, and answers -1 whether or
// not the writing worked.
int ow_error_message_box(const char* text) {
  const size_t length = std::strlen(text);
  ow_write_std(STDERR_FILENO, text, length);
  if (length == 0 || text[length - 1] != '\n') ow_write_std(STDERR_FILENO, "\n", 1);
  return -1;
}

// Repeats after partial writes and interruptions until everything is out. An error after some
// bytes gives the count written so far, so a result below length also means failure; -1 means that
// nothing was written.
long ow_write_std(int descriptor, const void* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(descriptor, static_cast<const char*>(data) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

void ow_console_bind() {}

void ow_enable_ime(uintptr_t, intptr_t) {}
