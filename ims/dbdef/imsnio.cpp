// The frame, the library table and its opens, and the record requests of ZKIMSNIO (imsnio.h).
#include "ims/dbdef/imsnio.h"

#include <cstring>

#include "ims/common/imsname.h"

namespace {

constexpr uint8_t kTraceModule = 0x26;
constexpr uint32_t kWorkDigits = 0x80;  // the work block's field where the library number forms

// IOM-REQUEST.
constexpr unsigned char kClassLibrary = 0xDD;
constexpr uint32_t kIomFunction = 1, kIomStatus = 7;
// File-handler functions.
constexpr unsigned char kOpenInput = 0x00, kOpenOutput = 0x01, kOpenIo = 0x02, kClose = 0x80,
                        kReadKeyed = 0xF6, kReadNext = 0xF5, kStartNotLess = 0xEB,
                        kStartGreater = 0xEA, kWrite = 0xF3, kRewrite = 0xF4, kDelete = 0xF7;

const unsigned char kNoKey[imsgen2::kKeyLength] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF};
const char kFileName[] = "IMSGEN2.DAT";

bool is(const unsigned char* function, const char* code) { return std::memcmp(function, code, 4) == 0; }

// One call: the module's state, the caller's items and the blocks of the calling thread.
class NioCall {
 public:
  NioCall(NioWork& w, const NioEnv& env, const ImsBlocks& blocks, const unsigned char* function,
          unsigned char* status, unsigned char* area)
      : w_(w), env_(env), blocks_(blocks), function_(function), status_(status), area_(area) {}

  void run();
  int32_t& rc() { return rc_; }

 private:
  int32_t call(int site, std::initializer_list<ImsArg> args) {
    rc_ = ims_call(env_.ops, env_.names, site, args);
    return rc_;
  }
  NioEntry& entry(int n) { return w_.table[n - 1]; }
  void set_status(const void* s) { std::memcpy(status_, s, 2); }
  bool status_is(const char* s) const { return std::memcmp(status_, s, 2) == 0; }
  bool status_blank() const { return !ims_present(status_, 2); }

  // The library table and its opens.
  void clear_table();
  void ask_setting(const char digits[2]);
  void ask_library(int n);
  bool present() const { return ims_present(w_.imslib_answer, sizeof w_.imslib_answer); }
  size_t answer_prefix() const;
  bool open_library(int n);
  void open_on_demand(int n);
  void build_fcd(int n);
  const unsigned char* iom(int n, unsigned char function);

  // The functions.
  void open_all();
  void open_one();
  void close_all();
  void read_any();
  void read_one(unsigned char function);
  void position();
  void remove();
  void write();
  void browse_first();
  void browse_next();
  void return_lowest();
  bool browse_read(int n, const unsigned char* key, unsigned char start);

  NioWork& w_;
  const NioEnv& env_;
  const ImsBlocks& blocks_;
  const unsigned char* function_;
  unsigned char* status_;
  unsigned char* area_;
  int32_t rc_ = 0;
};

void NioCall::run() {
  if (is(function_, "GU  ") || is(function_, "GET ")) return read_any();
  if (is(function_, "GN  ")) return read_one(kReadNext);
  if (is(function_, "DLET")) return remove();
  if (is(function_, "REPL") || is(function_, "ISRT")) return write();
  if (is(function_, "STN<")) return position();
  if (is(function_, "GMBF")) return browse_first();
  if (is(function_, "GMBR")) return browse_next();
  if (is(function_, "OPEN")) return open_all();
  if (is(function_, "OAIN") || is(function_, "OAIO") || is(function_, "OAOT")) return open_one();
  if (is(function_, "CLOS")) return close_all();
  set_status("86");
}

// --- The library table ------------------------------------------------------------------------

void NioCall::clear_table() {
  std::memset(w_.table, 0, sizeof w_.table);
  std::memset(w_.record, 0, imsgen2::kKeyLength);
}

void NioCall::ask_setting(const char digits[2]) {
  std::memcpy(w_.imslib_key + 6, digits, 2);
  call(kNioSiteSet, {ims_ref(w_.imslib_key, 8), ims_ref(w_.imslib_answer, 16)});
}

// The setting of library n, its number formed in the work block's digits field.
void NioCall::ask_library(int n) {
  unsigned char* digits = blocks_.work + kWorkDigits;
  digits[0] = static_cast<unsigned char>('0' + n / 10);
  digits[1] = static_cast<unsigned char>('0' + n % 10);
  ask_setting(reinterpret_cast<const char*>(digits));
}

// The characters of the answer before its first blank.
size_t NioCall::answer_prefix() const {
  size_t n = 0;
  while (n < sizeof w_.imslib_answer && w_.imslib_answer[n] != ' ') ++n;
  return n;
}

void NioCall::build_fcd(int n) {
  NioEntry& e = entry(n);
  std::memcpy(e.name, w_.file_name, kNioNameSize);
  unsigned char* f = w_.fcd_template;
  std::memset(f, 0, kNioFcdSize);
  std::memset(w_.key_block, 0, kNioKeyBlockSize);
  f[5] = 2;  // indexed
  f[6] = 0x88;
  f[7] = 0x80;  // closed
  rt_put_be16(f + 11, kNioNameSize);
  f[24] = 0x02;
  f[25] = 0x20;
  f[33] = 0x80;  // the newer file statuses
  f[34] = 8;
  rt_put_be16(f + 38, imsgen2::kRecordMax);
  // Records keep their own length, 164 bytes (type "1") up to the record area's 1,024: the
  // file's limits stay the same whatever the record area holds at the open.
  f[47] = 1;
  rt_put_be16(f + 48, imsgen2::kRecordMax);
  rt_put_be16(f + 50, imsgen2::kShortRecord);
  rt_put_be16(f + 54, imsgen2::kKeyLength);
  env_.ops.addr32_put(f + 56, w_.record);
  env_.ops.addr32_put(f + 60, e.name);
  env_.ops.addr32_put(f + 64, w_.key_block);
  unsigned char* k = w_.key_block;
  rt_put_be16(k + 0, kNioKeyBlockSize);
  rt_put_be16(k + 6, 1);    // one key
  rt_put_be16(k + 14, 1);   // of one component
  rt_put_be16(k + 16, 30);  // defined at 30
  k[18] = 0x10;              // the unique prime key
  rt_put_be32(k + 36, imsgen2::kKeyLength);
  std::memcpy(e.fcd, f, kNioFcdSize);
}

// ZKIMSIOM with library n's file control block; answers the file status.
const unsigned char* NioCall::iom(int n, unsigned char function) {
  w_.iom[kIomFunction] = function;
  call(kNioSiteIom, {ims_ref(w_.iom, sizeof w_.iom), ims_ref(entry(n).fcd, kNioFcdSize)});
  return w_.iom + kIomStatus;
}

// Builds library n's file name from the answer and opens it in the mode the function names.
// A name longer than the entry keeps is refused (the entry becomes "E", nothing is opened):
// cut, it would name another file. Answers false when refused.
bool NioCall::open_library(int n) {
  NioEntry& e = entry(n);
  const size_t prefix = answer_prefix();
  std::memset(w_.file_name, ' ', sizeof w_.file_name);
  std::memcpy(w_.file_name, w_.imslib_answer, prefix);
  std::memcpy(w_.file_name + prefix, kFileName, sizeof kFileName - 1);
  if (prefix + sizeof kFileName - 1 > kNioNameSize) {
    e.state = 'E';
    return false;
  }
  e.state = 'N';
  build_fcd(n);
  const unsigned char function = is(function_, "OAOT")   ? kOpenOutput
                                 : is(function_, "OAIO") ? kOpenIo
                                                         : kOpenInput;
  const unsigned char* s = iom(n, function);
  if (std::memcmp(s, "00", 2) == 0) {
    if (w_.suppress != 'Y') set_status("00");
    e.state = 'Y';
  } else if (std::memcmp(s, "35", 2) == 0) {
    e.state = 'X';
  } else {
    if (w_.suppress != 'Y') set_status(s);
    e.state = 'E';
  }
  return true;
}

void NioCall::open_on_demand(int n) {
  ask_library(n);
  if (n > 1 && !present()) {
    entry(n).state = 'X';
    return;
  }
  w_.suppress = 'Y';
  open_library(n);
  w_.suppress = 'N';
}

// --- Opens and close --------------------------------------------------------------------------

void NioCall::open_all() {
  if (w_.module_state > ' ') return;
  clear_table();
  set_status("  ");
  for (int n = 1; n <= kNioLibraries && status_is("  "); ++n) {
    w_.current_library = static_cast<uint16_t>(n);
    ask_library(n);
    if (n > 1 && !present()) {
      entry(n).state = 'X';
    } else if (!open_library(n)) {
      set_status("I\x04");
    }
  }
  if (status_is("00")) w_.module_state = 'H';
  else if (status_blank()) set_status("35");
}

void NioCall::open_one() {
  if (w_.module_state > ' ') return;
  clear_table();
  char digits[2] = {static_cast<char>(area_[0]), static_cast<char>(area_[1])};
  if (!ims_present(digits, 2)) digits[0] = digits[1] = ' ';
  ask_setting(digits);
  w_.current_library = 1;
  if (std::memcmp(w_.imslib_key + 6, "01", 2) > 0 &&
      static_cast<unsigned char>(w_.imslib_answer[0]) <= ' ') {
    set_status(ims_present(w_.imslib_answer + 1, 15) ? "I\x02" : "I\x03");
    const size_t prefix = answer_prefix();
    std::memset(area_, ' ', 79);
    std::memcpy(area_, w_.imslib_answer, prefix);
    std::memcpy(area_ + prefix, kFileName, sizeof kFileName - 1);
    entry(1).state = 'E';
    return;
  }
  const bool opened = open_library(1);
  std::memcpy(area_, w_.file_name, sizeof w_.file_name);
  std::memset(area_ + sizeof w_.file_name, ' ', 47);
  if (!opened) {
    set_status("I\x02");
    return;
  }
  set_status(w_.iom + kIomStatus);
  if (status_is("00")) w_.module_state = '1';
}

void NioCall::close_all() {
  for (int n = 1; n <= kNioLibraries; ++n) {
    if (entry(n).state != 'Y') continue;
    const unsigned char* s = iom(n, kClose);
    if (std::memcmp(s, "00", 2) != 0) set_status(s);
  }
  w_.module_state = ' ';
  clear_table();
  w_.current_library = 0;
  w_.browse_type = 'N';
}

// --- Record requests --------------------------------------------------------------------------

// GU and GET: in "1" the keyed read of the open library; in "H" the first library that holds
// the key answers, untried libraries opened on demand as the search reaches them.
void NioCall::read_any() {
  if (w_.module_state == '1') return read_one(kReadKeyed);
  if (w_.module_state != 'H') return set_status("47");
  set_status("  ");
  int n = 1;
  for (; n <= kNioLibraries && status_blank(); ++n) {
    w_.current_library = static_cast<uint16_t>(n);
    NioEntry& e = entry(n);
    if (e.state <= ' ') open_on_demand(n);
    if (e.state == 'Y') {
      std::memcpy(w_.record, area_, imsgen2::kKeyLength);
      imsgen2::clear_for_read(w_.record);
      const unsigned char* s = iom(n, kReadKeyed);
      if (std::memcmp(s, "00", 2) == 0) {
        set_status("00");
        imsgen2::read_fix_up(w_.record);
      } else if (std::memcmp(s, "23", 2) != 0) {
        set_status(s);
      }
    } else if (e.state == 'E') {
      set_status("I\x04");
    }
  }
  if (status_blank()) set_status("23");
  else w_.current_library = static_cast<uint16_t>(n - 1);
  if (status_is("00")) {
    imsgen2::record_to_io(w_.record, area_);
  } else {
    w_.current_library = 0;
    std::memset(w_.record, 0, imsgen2::kKeyLength);
  }
}

// GN, and the keyed read of GU and GET, on the one open library.
void NioCall::read_one(unsigned char function) {
  if (w_.module_state != '1') return set_status("47");
  w_.current_library = 1;
  if (function == kReadKeyed) std::memcpy(w_.record, area_, imsgen2::kKeyLength);
  imsgen2::clear_for_read(w_.record);
  set_status(iom(1, function));
  if (!status_is("00")) return;
  imsgen2::read_fix_up(w_.record);
  imsgen2::record_to_io(w_.record, area_);
}

void NioCall::position() {
  if (w_.module_state != '1') return set_status("47");
  w_.current_library = 1;
  std::memcpy(w_.record, area_, imsgen2::kKeyLength);
  set_status(iom(1, kStartNotLess));
}

void NioCall::remove() {
  if (w_.module_state != '1') return set_status("47");
  w_.current_library = 1;
  std::memcpy(w_.record, area_, imsgen2::kKeyLength);
  set_status(iom(1, kDelete));
}

// ISRT and REPL: the caller's record corrected in place (never swapped on its way in: the
// byte-order flag is blanked first), stamped, and written with its type's length.
void NioCall::write() {
  if (w_.module_state != '1') return set_status("47");
  w_.current_library = 1;
  area_[imsgen2::kIoByteOrder] = ' ';
  imsgen2::normalise(area_);
  imsgen2::io_to_record(area_, w_.record);
  char date[7] = {}, time[9] = {};
  env_.clock(env_.ops.context, date, time);
  imsgen2::stamp(w_.record, date, time);
  rt_put_be16(entry(1).fcd + 48, static_cast<uint16_t>(imsgen2::stored_length(w_.record[0])));
  set_status(iom(1, is(function_, "ISRT") ? kWrite : kRewrite));
}

// Starts library n at key (not less, or greater) and reads its next record into the browse;
// a record of another type is no record. Answers false with the status set on a file error.
bool NioCall::browse_read(int n, const unsigned char* key, unsigned char start) {
  NioEntry& e = entry(n);
  std::memcpy(w_.record, key, imsgen2::kKeyLength);
  const unsigned char* s = iom(n, start);
  if (std::memcmp(s, "00", 2) == 0) {
    imsgen2::clear_for_read(w_.record);
    s = iom(n, kReadNext);
  }
  const bool found = std::memcmp(s, "00", 2) == 0;
  if (found && w_.record[0] == static_cast<unsigned char>(w_.browse_type)) {
    imsgen2::read_fix_up(w_.record);
    std::memcpy(e.browse, w_.record, imsgen2::kBrowseRecord);
    return true;
  }
  if (found || std::memcmp(s, "10", 2) == 0 || std::memcmp(s, "23", 2) == 0) {
    std::memcpy(e.browse, kNoKey, imsgen2::kKeyLength);
    return true;
  }
  set_status(s);
  return false;
}

void NioCall::browse_first() {
  if (w_.module_state == ' ') return set_status("47");
  for (NioEntry& e : w_.table) std::memcpy(e.browse, kNoKey, imsgen2::kKeyLength);
  if (w_.module_state == 'H') {
    // Every library is tried before the browse begins. One whose open failed ends it: the
    // status of the last file request would say nothing of that library once a later
    // request had succeeded.
    for (int n = 1; n <= kNioLibraries && status_is("00"); ++n) {
      w_.current_library = static_cast<uint16_t>(n);
      if (entry(n).state <= ' ') open_on_demand(n);
      if (entry(n).state == 'E') set_status("I\x04");
    }
    if (!status_is("00")) return;
  }
  w_.browse_type = static_cast<char>(area_[0]);
  for (int n = 1; n <= kNioLibraries && status_is("00"); ++n) {
    w_.current_library = static_cast<uint16_t>(n);
    if (entry(n).state == 'Y') browse_read(n, area_, kStartNotLess);
  }
  if (status_is("00")) return_lowest();
  else w_.browse_type = 'N';
}

// Every library that held the key returned last is advanced, so that a key in several
// libraries comes once, with the record of the lowest-numbered one.
void NioCall::browse_next() {
  if (w_.module_state == ' ' || w_.browse_type == 'N' ||
      area_[0] != static_cast<unsigned char>(w_.browse_type)) {
    return set_status("47");
  }
  std::memcpy(w_.browse_low_key, kNoKey, imsgen2::kKeyLength);
  for (NioEntry& e : w_.table) {
    if (std::memcmp(e.browse, w_.browse_low_key, imsgen2::kKeyLength) < 0) {
      std::memcpy(w_.browse_low_key, e.browse, imsgen2::kKeyLength);
    }
  }
  for (int n = 1; n <= kNioLibraries; ++n) {
    w_.current_library = static_cast<uint16_t>(n);
    if (std::memcmp(entry(n).browse, w_.browse_low_key, imsgen2::kKeyLength) == 0) {
      browse_read(n, w_.browse_low_key, kStartGreater);
    }
  }
  if (status_is("00")) return_lowest();
  else w_.browse_type = 'N';
}

void NioCall::return_lowest() {
  std::memcpy(area_, kNoKey, imsgen2::kKeyLength);
  for (NioEntry& e : w_.table) {
    if (std::memcmp(e.browse, area_, imsgen2::kKeyLength) >= 0) continue;
    std::memcpy(w_.record, e.browse, imsgen2::kBrowseRecord);
    std::memset(w_.record + imsgen2::kBrowseRecord, ' ',
                imsgen2::kRecordMax - imsgen2::kBrowseRecord);
    imsgen2::record_to_io(w_.record, area_);
  }
  if (std::memcmp(area_, kNoKey, imsgen2::kKeyLength) == 0) {
    w_.browse_type = 'N';
    set_status("10");
  }
}

void nio_load(NioWork& w) {
  w.module_state = ' ';
  w.suppress = 'N';
  w.browse_type = 'N';
  w.iom[0] = kClassLibrary;
  std::memcpy(w.imslib_key, "IMSLIB\0\0", 8);
  w.loaded = 1;
}

}  // namespace

int32_t nio_request(NioWork& w, const NioEnv& env, const unsigned char* function,
                    unsigned char* status, unsigned char* area) {
  if (!w.loaded) nio_load(w);
  const ImsBlocks blocks = ims_blocks(env.ops, env.names);
  const ImsTrace trace(env.ops, blocks, kTraceModule);
  NioCall c(w, env, blocks, function, status, area);
  c.rc() = trace.before(c.rc());
  // The switch is read once: a lock taken is released, and none is released that was not taken,
  // whatever the switch holds by the end.
  const bool lock = blocks.region[imscb::kRegionLockSwitch] == 1;
  if (lock) c.rc() = ims_call(env.ops, env.names, kImsSiteLock, {});
  std::memcpy(status, "00", 2);
  c.run();
  if (lock) c.rc() = ims_call(env.ops, env.names, kImsSiteUnlock, {});
  return trace.after(c.rc());
}
