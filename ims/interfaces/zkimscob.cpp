// The forwarder's request (zkimscob.h). Divisions: the request's fields; the start-up and its
// program-search set-up; the IMS library load; forwarding and dispatch.
#include "ims/interfaces/zkimscob.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace zkimscob;

namespace {

int32_t get_le32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

void put_le32(unsigned char* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void set_status(unsigned char* request, Status s) { put_le32(request + kReqStatus, s); }
int32_t status(const unsigned char* request) { return get_le32(request + kReqStatus); }

// One request: the names are its own.
struct Request {
  CobWork& w;
  const CobRuntime& rt;
  void* context;
  unsigned char* request;
  char name[kNameSize];   // CALL-NAME
  char upper[kNameSize];  // CALL-NAME-UPPER
};

int32_t call_name(Request& r, const char* name, uint32_t length, bool* found,
                  const ImsArg* args = nullptr, int count = 0) {
  return r.rt.call(r.context, name, length, args, count, true, found);
}

bool usual_path(const CobWork& w) { return w.os_info[kOsInfoByte] > 127; }

// ---- The start-up ------------------------------------------------------------------------------

// CBL_GET_INSTALL_DIR function 0: the value "BIN" of component into dir. 0 on success, with
// *length the directory's length.
int bin_directory(const CobRuntime& rt, CblInstallBlock& block, const char* component, char* dir,
                  uint32_t* length) {
  char component_field[kComponentSize] = {};
  char value_name[kComponentSize] = "BIN";
  std::strncpy(component_field, component, kComponentSize - 1);
  block.block_size = sizeof block;
  block.component_size = kComponentSize;
  block.name_size = kComponentSize;
  block.value_size = kDirSize;
  std::memset(dir, 0, kDirSize);
  const int rc = rt.install_dir(0, &block, component_field, value_name, dir);
  dir[kDirSize - 1] = '\0';
  *length = std::min<uint32_t>(block.value_size, kDirSize - 1);
  return rc;
}

// The installed components' "BIN" directories become the program directory list: ZKIDE's,
// ZKIMS's, then the others', each once. ZKIMS's is kept as IMS-DIR.
void search_setup(CobWork& w, const CobRuntime& rt) {
  CblInstallBlock block{};
  char dir[kDirSize];
  uint32_t length = 0;
  if (bin_directory(rt, block, "ZKIDE", dir, &length) != 0) return;
  rt.dir_search_set(0, dir);
  if (bin_directory(rt, block, "ZKIMS", dir, &length) != 0) return;
  rt.dir_search_set(4, dir);
  std::memset(w.ims_dir, ' ', kDirSize);
  std::memcpy(w.ims_dir, dir, length);
  w.ims_dir_length = static_cast<uint16_t>(length);

  CblInstallBlock walk{static_cast<uint32_t>(sizeof walk), 0, kComponentSize, kComponentSize,
                       kDirSize};
  char component[kComponentSize] = {};
  char value_name[kComponentSize] = {};
  int rc = rt.install_dir(2, &walk, component, value_name, dir);
  while (rc == 0) {
    component[kComponentSize - 1] = '\0';
    const std::string_view name(component);
    if (name != "ZKIDE" && name != "ZKIMS") {
      rc = bin_directory(rt, block, component, dir, &length);
      if (rc != 0) break;
      rt.dir_search_set(4, dir);
    }
    walk.component_size = kComponentSize;
    walk.name_size = kComponentSize;
    walk.value_size = kDirSize;
    rc = rt.install_dir(3, &walk, component, value_name, dir);
  }
  rt.install_dir(4, &walk, component, value_name, dir);
}

// The start-up: the operating-system information, then on the usual path the program search and
// the utility library, whose absence ends the run unit.
void start_up(Request& r) {
  CobWork& w = r.w;
  std::memset(w.ims_dir, ' ', kDirSize);
  w.ims_dir_length = 0;
  std::memset(w.os_info, 0, sizeof w.os_info);
  w.os_info[1] = kOsInfoSize;
  r.rt.os_info(w.os_info);
  if (usual_path(w)) {
    search_setup(w, r.rt);
    constexpr std::string_view kUtils = "UTILS.LBR";
    r.rt.call(r.context, kUtils.data(), kUtils.size(), nullptr, 0, false, nullptr);
    return;
  }
  constexpr std::string_view kUtils = "$COBDIR\\UTILS.LBR";
  bool found = true;
  call_name(r, kUtils.data(), kUtils.size(), &found);
  if (!found) set_status(r.request, kNoUtilities);
}

// ---- The IMS library load ----------------------------------------------------------------------

bool is_name(const char* field, std::string_view name) {
  if (name.size() > kNameSize || std::memcmp(field, name.data(), name.size()) != 0) return false;
  return std::all_of(field + name.size(), field + kNameSize, [](char c) { return c == ' '; });
}

// Loads the IMS library CALL-NAME-UPPER names. False when it names none (the internal status 1);
// else true, with the status set and *rc the library call's result.
bool library_load(Request& r, int32_t* rc) {
  const char* file;
  if (is_name(r.upper, "$IMSDIR\\WKIMS.LBR") || is_name(r.upper, "$IMSDIR/WKIMS.LBR") ||
      is_name(r.upper, "WKIMS.LBR")) {
    file = "\\WKIMS.LBR";
  } else if (is_name(r.upper, "$IMSDIR\\ZKRMTIMS.LBR") ||
             is_name(r.upper, "$IMSDIR/ZKRMTIMS.LBR")) {
    file = "\\ZKRMTIMS.LBR";
  } else {
    return false;
  }
  bool found = true;
  if (!usual_path(r.w)) {
    const std::string_view path = file[1] == 'W' ? "$IMSDIR\\WKIMS.LBR" : "$IMSDIR\\ZKRMTIMS.LBR";
    *rc = call_name(r, path.data(), path.size(), &found);
    if (!found) set_status(r.request, kNoImsLibrary);
    return true;
  }
  const CobWork& w = r.w;
  if (std::all_of(w.ims_dir, w.ims_dir + kDirSize, [](char c) { return c == ' '; })) {
    set_status(r.request, kNoImsLibrary);
    return true;
  }
  // A directory and file name that do not fit the path field cannot be loaded.
  const size_t length = w.ims_dir_length;
  const size_t file_length = std::strlen(file);
  if (length + file_length > kDirSize) {
    set_status(r.request, kNoImsLibrary);
    return true;
  }
  char path[kDirSize];
  std::memset(path, ' ', sizeof path);
  std::memcpy(path, w.ims_dir, length);
  std::memcpy(path + length, file, file_length);
  // The blanks that fill the field end the name; the loader is handed the name without them.
  *rc = call_name(r, path, static_cast<uint32_t>(length + file_length), &found);
  if (found) return true;
  char accept[kNoLibrarySize];
  std::memset(accept, ' ', sizeof accept);
  r.rt.env_read("IMSNOLBR", accept, kNoLibrarySize);
  const char* first =
      std::find_if(accept, accept + kNoLibrarySize, [](char c) { return c != ' '; });
  if (first == accept + kNoLibrarySize || static_cast<unsigned char>(*first) <= ' ') {
    set_status(r.request, kNoImsLibrary);
  }
  return true;
}

// ---- Forwarding and dispatch -------------------------------------------------------------------

void forward(Request& r, void* const* params) {
  const int32_t count = get_le32(r.request + kReqCount);
  int32_t rc = 0;
  bool found = true;
  if (count == 0) {
    if (r.name[0] == '$' || is_name(r.upper, "WKIMS.LBR")) {
      if (library_load(r, &rc)) {
        if (status(r.request) == kDone) put_le32(r.request + kReqReturnCode, rc);
        return;
      }
      set_status(r.request, kDone);
    }
    rc = call_name(r, r.name, kNameSize, &found);
  } else if (count > 0 && count <= kMaxParams) {
    ImsArg args[kMaxParams];
    for (int32_t i = 0; i < count; ++i) args[i] = ims_ref(params[i], 0);
    rc = call_name(r, r.name, kNameSize, &found, args, count);
  } else {
    set_status(r.request, kRefused);
  }
  if (!found) set_status(r.request, kNotFound);
  if (status(r.request) == kDone) put_le32(r.request + kReqReturnCode, rc);
}

// Steps 3 and 4 of the set-up: the name's length, CALL-NAME and CALL-NAME-UPPER.
void take_name(Request& r) {
  const char* field = reinterpret_cast<const char*>(r.request + kReqName);
  uint32_t length = static_cast<uint32_t>(get_le32(r.request + kReqNameLength));
  if (length == 0) {
    length = kNameSize + 1;
    for (uint32_t i = 0; i < kNameSize; ++i) {
      if (field[i] == ' ' || field[i] == '\0') {
        length = i;
        break;
      }
    }
  }
  if (length > kNameSize) {
    set_status(r.request, kRefused);
    return;
  }
  std::memset(r.name, ' ', kNameSize);
  std::memcpy(r.name, field, length);
  std::memcpy(r.upper, r.name, kNameSize);
  r.rt.to_upper(r.upper, kNameSize);
}

}  // namespace

int32_t cob_request(CobWork& w, const CobRuntime& rt, void* context, unsigned char* request,
                    void* const* params) {
  Request r{w, rt, context, request, {}, {}};
  std::memset(r.name, ' ', kNameSize);
  std::memset(r.upper, ' ', kNameSize);
  set_status(request, kDone);
  const int32_t function = get_le32(request + kReqFunction);
  if (function != 1 && function != 2) {
    set_status(request, kRefused);
    return 0;
  }
  if (__atomic_load_n(&w.first_time, __ATOMIC_ACQUIRE) != 'Y') {
    // Released also when a missing utility library ends the run unit through the start-up.
    struct Held {
      const CobRuntime& rt;
      explicit Held(const CobRuntime& rt) : rt(rt) { rt.lock(); }
      ~Held() { rt.unlock(); }
    } held(rt);
    if (__atomic_load_n(&w.first_time, __ATOMIC_ACQUIRE) != 'Y') {
      start_up(r);
      if (status(request) == kDone) __atomic_store_n(&w.first_time, 'Y', __ATOMIC_RELEASE);
    }
  }
  take_name(r);
  if (status(request) != kDone) return 0;
  if (function == 1) {
    forward(r, params);
  } else {
    rt.cancel(r.name, kNameSize);
  }
  return 0;
}
