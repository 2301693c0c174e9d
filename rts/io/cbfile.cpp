// File and directory utility routines. See cbfile.h.
//
// Divisions: names and statuses; delete, rename and copy; existence and locate; directories;
// file and file-system information.
#include "rts/io/cbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "cobos.h"
#include "coboserr.h"
#include "rts/core/cobenv.h"
#include "rts/core/owerrno.h"
#include "rts/core/owossp.h"
#include "rts/core/owsync.h"
#include "rts/core/rterror.h"
#include "rts/core/rttrace.h"
#include "rts/io/fhcall.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("cbfile");

namespace {

constexpr int kStatusUnmapped = 0x3904;
constexpr int kStatusInUse = 0x391D;
constexpr int kStatusNotFile = 0x3915;
constexpr int kStatusDirTooLong = 0x39BC;
constexpr int kStatusNameTooLong = 0x39BC;  // 9/188: a name of 260 bytes or more

// Statuses of CBL_LOCATE_FILE.
constexpr int kLocateUnset = 1;
constexpr int kLocateExhausted = 2;
constexpr int kLocateTooLong = 3;
constexpr int kLocateIllegal = 4;

constexpr int kErrBadFunction = 164;

// The open modes of the delete probes: write access, then write with large-file access.
constexpr uint32_t kProbeWrite = kFsWrite;
constexpr uint32_t kProbeWriteLarge = kFsWrite | kFsLargeFile;

// API numbers of the trace.
constexpr uint32_t kApiLocate = 16;
constexpr uint32_t kApiDelete = 22;
constexpr uint32_t kApiRename = 23;
constexpr uint32_t kApiCopy = 24;

// The entry and exit events of an API routine for the time of a scope.
class ApiTrace {
 public:
  explicit ApiTrace(uint32_t number) : number_(number) {
    rt_trace_api_mark(kTraceApiEntry, number_);
  }
  ~ApiTrace() {
    OwNoUnwind no_unwind;  // the trace's locks are kill points; a destructor cannot unwind
    rt_trace_api_mark(kTraceApiExit, number_);
  }
  ApiTrace(const ApiTrace&) = delete;
  ApiTrace& operator=(const ApiTrace&) = delete;

 private:
  uint32_t number_;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

int os_status(int error) { return op_oserr_file_status(error); }

// What to_cname found in a COBOL name field.
enum class Field { kName, kBad, kTooLong };

// A COBOL name field into name (kDdNameSize bytes): kBad for an empty or unconvertible field,
// kTooLong for a name longer than 259 characters, which is refused rather than taken cut (the cut
// name would be another file's).
Field to_cname(const char* field, char* name) {
  if (!field) return Field::kBad;
  if (!gp_cobol_to_cname(field, -1, name, kDdNameSize, 0)) {
    return std::strlen(name) >= static_cast<size_t>(kDdNameSize - 1) ? Field::kTooLong : Field::kBad;
  }
  return name[0] != '\0' ? Field::kName : Field::kBad;
}

// The status of a field that is no usable name: 9/188 for one too long, else that of a missing
// file.
int field_status(Field f) { return f == Field::kTooLong ? kStatusNameTooLong : os_status(ENOENT); }

// Maps name in place (kDdNameSize bytes): 0, or x"3904" for a kind other than 0, 1 and 8 or a
// name that does not fit.
int map_in_place(char* name, int search_mode) {
  FhNameMapperProc map = fh_name_mapper;
  if (!map) return 0;
  char mapped[kDdNameSize];
  DdMapRequest request{0, {mapped, nullptr, nullptr}};
  const int kind = map(name, &request, 0, search_mode);
  if (kind == kDdKindNone) return 0;
  if (kind != kDdKindName && kind != kDdKindData) return kStatusUnmapped;
  std::memcpy(name, mapped, std::strlen(mapped) + 1);
  return 0;
}

// A COBOL name converted and mapped: 0, or the status to answer.
int mapped_name(const char* field, char* name, int search_mode) {
  if (const Field f = to_cname(field, name); f != Field::kName) return field_status(f);
  return map_in_place(name, search_mode);
}

// 1 when name is a legal name for the system.
bool legal_name(const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  const char* cursor = name;
  const int cls = gp_fname_classify(&cursor, length);
  return cls == 2 || (cls != 3 && gp_fname_check(cls, name, length));
}

// Opens the record's name through the switch and closes it again: 0, or the handle's error.
int32_t probe_open(FileNameRecord* record, uint32_t mode) {
  int32_t error = 0;
  FsHandle* h = rt_fsys_open(nullptr, record, mode, &error);
  if (!h) return error ? error : kOsNotFound;
  h->ops->close(h);
  return 0;
}

// Removes the file of name with the operating system: 0 or the status of its error.
int remove_native(const char* name) {
  char native[kDdNameSize];
  if (!ow_path_native(name, native, sizeof native) || unlink(native) != 0) {
    return os_status(errno);
  }
  return 0;
}

// Opens one end of a copy and takes its status: the descriptor, or -1 with the status to answer in
// *status. An end that is not a plain file is refused with x"3915" (a FIFO's open waits for its
// other side, a device may never end), without being opened; should one take the name's place in
// between, the open does not wait for it and the check of the opened file refuses it.
int open_plain(const char* path, int flags, mode_t mode, struct stat* st, int* status) {
  if (stat(path, st) == 0 && !S_ISREG(st->st_mode)) {
    *status = kStatusNotFile;
    return -1;
  }
  // O_NONBLOCK changes nothing for the plain files that are kept.
  const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    *status = os_status(errno);
    return -1;
  }
  const bool known = fstat(fd, st) == 0;
  if (!known || !S_ISREG(st->st_mode)) {
    *status = known ? kStatusNotFile : os_status(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Copies source over target. The source is opened and checked first, and the target is emptied
// only once it is known to be another plain file: a failed or refused copy leaves it as it was.
// A target that is the source itself (under another name or through a link) is refused with
// x"391D", the source being open.
int copy_file(const char* source, const char* target) {
  char from[kDdNameSize];
  char to[kDdNameSize];
  if (!ow_path_native(source, from, sizeof from) || !ow_path_native(target, to, sizeof to)) {
    return os_status(errno);
  }
  int status = 0;
  struct stat st {};
  const int in = open_plain(from, O_RDONLY, 0, &st, &status);
  if (in < 0) return status;
  // The copy is writable by its owner even when the source is read-only.
  const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
  struct stat target_st {};
  const int out = open_plain(to, O_WRONLY | O_CREAT, mode, &target_st, &status);
  if (out < 0) {
    close(in);
    return status;
  }
  if (target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino) {
    close(out);
    close(in);
    return kStatusInUse;
  }
  int error = ftruncate(out, 0) == 0 ? 0 : errno;
  char buffer[65536];
  while (error == 0) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
  }
  // An existing target keeps its mode through the open: set the copy's.
  if (error == 0 && fchmod(out, mode) != 0) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  return error ? os_status(error) : 0;
}

}  // namespace

// --- Delete, rename and copy ----------------------------------------------------------------------

int CBL_DELETE_FILE(const char* field) {
  ApiTrace trace(kApiDelete);
  char name[kDdNameSize];
  if (const int status = mapped_name(field, name, 0)) return status;
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &error, kParseSplit);
  if (!record) return 0x3900 + error;
  // Only a plain file (or what cannot be told) is probed: the probes open for writing, which for
  // a FIFO waits until a reader comes, and no opener can deny anything else.
  FsStatInfo info{};
  if (rt_fsys_stat(name, &info) == 0 && info.kind != kFsKindFile &&
      info.kind != kFsKindDirectory) {
    rt_fname_free(record);
    return remove_native(name);
  }
  // Probe whether another opener denies the file before removing it under him.
  int32_t failed = probe_open(record, kProbeWrite);
  if (failed == kOsShareViolation || failed == kOsAccessDenied) {
    rt_fname_free(record);
    return failed == kOsShareViolation ? kStatusInUse : op_errno_file_status(failed);
  }
  failed = probe_open(record, kProbeWriteLarge);
  rt_fname_free(record);
  if (failed == kOsShareViolation) return kStatusInUse;
  if (failed != 0 && failed != kOsBadArgument) return op_errno_file_status(failed);
  return remove_native(name);
}

int CBL_RENAME_FILE(const char* old_field, const char* new_field) {
  ApiTrace trace(kApiRename);
  char from[kDdNameSize];
  char to[kDdNameSize];
  if (const int status = mapped_name(old_field, from, 0)) return status;
  if (const int status = mapped_name(new_field, to, 1)) return status;
  char native_from[kDdNameSize];
  char native_to[kDdNameSize];
  if (!ow_path_native(from, native_from, sizeof native_from) ||
      !ow_path_native(to, native_to, sizeof native_to) || rename(native_from, native_to) != 0) {
    return os_status(errno);
  }
  return 0;
}

int CBL_COPY_FILE(const char* source_field, const char* target_field) {
  ApiTrace trace(kApiCopy);
  char source[kDdNameSize];
  char target[kDdNameSize];
  if (const int status = mapped_name(source_field, source, 0)) return status;
  if (const int status = mapped_name(target_field, target, 1)) return status;
  return copy_file(source, target);
}

// --- Existence and locate -------------------------------------------------------------------------

int cb_file_exists(const char* name, void* info) {
  int error = 0;
  FileNameRecord* record = rt_fname_parse(name, -1, &error, kParseSplit);
  if (!record) return 0;
  const bool has_directory = record->directory_length > 0;
  rt_fname_free(record);
  if (has_directory) {
    FsStatInfo local{};
    FsStatInfo* out = info ? static_cast<FsStatInfo*>(info) : &local;
    return rt_fsys_stat(name, out) == 0 ? 2 : 0;
  }
  LoadStatus status{};
  status.request = kLoadRequestFindOnly;
  EntryRecord* found = ld_search(nullptr, name, 0, &status);
  return found || status.status == kLoadNotLoaded ? 1 : 0;
}

namespace {

// Expands name with element n (from 1) of a "$NAME" list into out (size bytes). Returns 0, 1 for
// an unset or empty variable (the name kept), 2 when the list has no element n, 3 when the result
// does not fit; *listed tells whether a list element was used.
int expand(const char* name, int n, char* out, int size, bool* listed) {
  *listed = false;
  const auto fits = [&](const char* text) {
    if (std::strlen(text) >= static_cast<size_t>(size)) return false;
    std::strcpy(out, text);
    return true;
  };
  int status = 0;
  if (name[0] == '$') {
    const char* variable = name + 1;
    const char* sep = variable;
    while (*sep && !is_sep(*sep)) ++sep;
    char var[kDdNameSize];
    const size_t var_length = static_cast<size_t>(sep - variable);
    if (var_length >= sizeof var) return kLocateTooLong;
    std::memcpy(var, variable, var_length);
    var[var_length] = '\0';
    const char* value = cob_env_get(var, kEnvGetCopy);
    if (!*sep && value) {
      // "$NAME" alone names the directory the mapped-name driver serves.
      cob_env_free(value);
      return fits(name) ? 0 : kLocateTooLong;
    }
    if (!value || !*value) {
      cob_env_free(value);
      return fits(name) ? kLocateUnset : kLocateTooLong;
    }
    const char* cursor = value;
    uint32_t state = 0;
    char element[kDdNameSize];
    bool found = false;
    for (int i = 1; i <= n; ++i) {
      gp_path_list_next(&cursor, element, sizeof element, &state);
      if (state & kPathListDone) break;
      found = i == n;
      if (found || (state & kPathListLast)) break;
    }
    cob_env_free(value);
    if (!found) return kLocateExhausted;
    if (state & kPathListOverflow) return kLocateTooLong;
    // One separator between the element and the rest.
    size_t e = std::strlen(element);
    while (e > 1 && is_sep(element[e - 1])) element[--e] = '\0';
    const char* rest = sep;
    while (is_sep(*rest)) ++rest;
    const bool add = e > 0 && *rest && !is_sep(element[e - 1]);
    if (e + add + std::strlen(rest) >= static_cast<size_t>(size)) return kLocateTooLong;
    std::strcpy(out, element);
    if (add) std::strcat(out, "/");
    std::strcat(out, rest);
    *listed = true;
  } else if (!fits(name)) {
    return kLocateTooLong;
  }
  if (out[0] != '$' && fh_name_mapper) {
    char mapped[kDdNameSize];
    std::strcpy(mapped, out);
    DdMapRequest request{0, {nullptr, nullptr, nullptr}};
    char first[kDdNameSize];
    request.names[0] = first;
    const int kind = fh_name_mapper(mapped, &request, 0, 0);
    if ((kind == kDdKindName || kind == kDdKindData) && std::strlen(first) < static_cast<size_t>(size)) {
      std::strcpy(out, first);
    }
  }
  return status;
}

// Cuts trailing separators (keeping a lone "/"); true when there were any.
bool cut_separators(char* name) {
  size_t n = std::strlen(name);
  const bool had = n > 1 && is_sep(name[n - 1]);
  while (n > 1 && is_sep(name[n - 1])) name[--n] = '\0';
  return had;
}

}  // namespace

int cb_locate_file(ThreadContext*, const char* name, int mode, char* buffer, int size,
                   uint8_t* exist_flag, uint8_t* path_flag) {
  if (mode != 0 && mode != 1 && mode != 2) rt_error_in_name(kErrBadFunction, "CBL_LOCATE_FILE");
  if (size > kDdNameSize) size = kDdNameSize;
  bool listed = false;
  if (mode == 2) {
    const int element = *path_flag ? *path_flag : 1;
    const int status = expand(name, element, buffer, size, &listed);
    const bool ok = status == 0 || status == kLocateUnset;
    *path_flag = ok ? static_cast<uint8_t>(element + 1) : 0;
    *exist_flag = 0;
    return ok ? 0 : status;
  }
  int status = expand(name, 1, buffer, size, &listed);
  *exist_flag = 0;
  *path_flag = 0;
  if (status != 0 && status != kLocateUnset) return status;
  if (mode == 1) {
    *path_flag = listed ? 2 : 0;
    cut_separators(buffer);
    return legal_name(buffer) ? 0 : kLocateIllegal;
  }
  for (int element = 1;; ++element) {
    if (const int exists = cb_file_exists(buffer, nullptr)) {
      *exist_flag = static_cast<uint8_t>(exists);
      *path_flag = listed ? static_cast<uint8_t>(element + 1) : 0;
      return 0;
    }
    char cut[kDdNameSize];
    std::strcpy(cut, buffer);
    const bool ended_in_sep = cut_separators(cut);
    if (cut[0] && ow_access(cut, 0) == 0) {
      *exist_flag = ended_in_sep ? 0 : 3;
      *path_flag = listed ? static_cast<uint8_t>(element + 1) : 0;
      return 0;
    }
    if (!listed) return legal_name(buffer) ? 0 : kLocateIllegal;
    status = expand(name, element + 1, buffer, size, &listed);
    if (status != 0 && status != kLocateUnset) return status;
  }
}

int CBL_LOCATE_FILE(const char* field, const uint8_t* mode, uint8_t* result, uint8_t* exist_flag,
                    uint8_t* path_flag) {
  ApiTrace trace(kApiLocate);
  int length = result[0] << 8 | result[1];
  char* text = reinterpret_cast<char*>(result + 2);
  char name[kDdNameSize];
  if (const Field f = to_cname(field, name); f != Field::kName) {
    std::memset(text, ' ', static_cast<size_t>(length));
    *exist_flag = 0;
    *path_flag = 0;
    return f == Field::kTooLong ? kLocateTooLong : kLocateIllegal;
  }
  if (length > kDdNameSize) length = kDdNameSize;
  char found[kDdNameSize + 1];
  const int status =
      cb_locate_file(xe_caller_context().ctx, name, *mode, found, length + 1, exist_flag, path_flag);
  if (status != 0) return status;
  return gp_cname_to_cobol(found, -1, text, length) < 0 ? kLocateTooLong : 0;
}

int PC_LOCATE_FILE(const char* field, const uint8_t* mode, uint8_t* result, uint8_t* exist_flag,
                   uint8_t* path_flag) {
  return CBL_LOCATE_FILE(field, mode, result, exist_flag, path_flag);
}

// --- Directories ----------------------------------------------------------------------------------

namespace {

int directory_call(const char* field, int (*call)(const char*)) {
  char name[kDdNameSize];
  if (const Field f = to_cname(field, name); f != Field::kName) return field_status(f);
  return call(name) == 0 ? 0 : os_status(errno);
}

}  // namespace

int CBL_CREATE_DIR(const char* field) { return directory_call(field, ow_mkdir); }
int CBL_DELETE_DIR(const char* field) { return directory_call(field, ow_rmdir); }
int CBL_CHANGE_DIR(const char* field) { return directory_call(field, ow_chdir); }

int CBL_READ_DIR(char* field, const uint8_t* length) {
  char directory[PATH_MAX];
  if (!ow_getcwd(directory, sizeof directory)) return os_status(errno);
  const size_t n = std::strlen(directory);
  if (n >= *length) return kStatusDirTooLong;
  std::memcpy(field, directory, n);
  std::memset(field + n, ' ', *length - n);
  return 0;
}

int CBL_GET_CURRENT_DIR(const uint8_t* flags, const uint8_t* length, char* field) {
  constexpr int kNoFit = 128;
  constexpr int kFailed = 129;
  if (flags[0] | flags[1] | flags[2] | flags[3]) return kFailed;
  const int size = length[0] << 24 | length[1] << 16 | length[2] << 8 | length[3];
  char directory[PATH_MAX];
  if (!ow_getcwd(directory, sizeof directory)) return errno == ERANGE ? kNoFit : kFailed;
  const int written = gp_cname_to_cobol(directory, -1, field, size);
  if (written < 0) return kNoFit;
  return written == 0 ? kFailed : 0;
}

// --- File and file-system information -------------------------------------------------------------

int CBL_GET_FILE_INFO(const uint8_t* flags, const char* field, CblFileInfo* info) {
  char name[kDdNameSize];
  if (const Field f = to_cname(field, name); f != Field::kName) return field_status(f);
  if (!(*flags & 1)) {
    if (const int status = map_in_place(name, 0)) return status;
  }
  FsStatInfo stat{};
  if (cb_file_exists(name, &stat) != 2) {
    if (const int error = rt_fsys_stat(name, &stat)) return op_errno_file_status(error);
  }
  if (stat.kind != kFsKindFile) return kStatusNotFile;
  const uint64_t size = fs_join64(stat.size_low, stat.size_high);
  for (int i = 0; i < 8; ++i) info->size[i] = static_cast<uint8_t>(size >> (56 - 8 * i));
  // 100-nanosecond units since 1601-01-01, to seconds since 1970-01-01.
  constexpr int64_t kEpochDifference = 11644473600;
  const auto ticks = static_cast<int64_t>(fs_join64(stat.time_low, stat.time_high));
  const time_t seconds = static_cast<time_t>(ticks / 10000000 - kEpochDifference);
  struct tm local {};
  std::memset(&info->day, 0, 8);
  if (localtime_r(&seconds, &local)) {
    const int year = local.tm_year + 1900;
    info->day = static_cast<uint8_t>(local.tm_mday);
    info->month = static_cast<uint8_t>(local.tm_mon + 1);
    info->year[0] = static_cast<uint8_t>(year >> 8);
    info->year[1] = static_cast<uint8_t>(year);
    info->hours = static_cast<uint8_t>(local.tm_hour);
    info->minutes = static_cast<uint8_t>(local.tm_min);
    info->seconds = static_cast<uint8_t>(local.tm_sec);
  }
  return 0;
}

int CBL_CHECK_FILE_EXIST(const char* field, CblFileInfo* info) {
  constexpr uint8_t kMap = 0;
  return CBL_GET_FILE_INFO(&kMap, field, info);
}

int CBL_GET_FILE_SYSTEM_INFO(const uint8_t* function, const char* field, void* block) {
  constexpr int kMissing = 2;
  if (!function || !field || !block) return kMissing;
  char name[kDdNameSize];
  if (to_cname(field, name) != Field::kName) return kMissing;
  return ow_disk_space(*function, name, static_cast<OwDiskSpaceBlock*>(block));
}
