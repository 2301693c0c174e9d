#include "ims/region/dbujcl.h"

#include "cobextfh.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The listing's file control block: the short layout's fields of cobextfh.h, and these.
constexpr uint32_t kFcbWriteThrough = 25;
constexpr uint32_t kFcbMaxLength = 38;
constexpr uint32_t kFcbMinLength = 50;
constexpr unsigned char kFcbClosed = 0x80;

constexpr unsigned char kOpenInput[2] = {FH_OP_STANDARD, FH_OP_OPEN_INPUT};
constexpr unsigned char kReadNext[2] = {FH_OP_STANDARD, FH_OP_READ_NEXT};
constexpr unsigned char kClose[2] = {FH_OP_STANDARD, FH_OP_CLOSE};

constexpr std::string_view kMissing = "ZKDBUJCL: PARM= SPECIFICATION MISSING";
constexpr std::string_view kInvalidFunction = "ZKDBUJCL: INVALID FUNCTION SPECIFIED";
constexpr std::string_view kDbdRequired = "ZKDBUJCL: DBD SPECIFICATION REQUIRED";
constexpr std::string_view kDbdInvalid = "ZKDBUJCL: INVALID DBD SPECIFIED";
constexpr std::string_view kHandshakeError = "ZKDBUJCL: ZKIMSDBU HANDSHAKE ERROR RC=";
constexpr std::string_view kFunctionError = "ZKDBUJCL: ZKIMSDBU FUNCTION ERROR RC=";
constexpr std::string_view kComplete = "ZKDBUJCL COMPLETE RC(";

// The entries located at the start; the addresses are not kept.
constexpr std::string_view kLocated[] = {"ZKIMSDBU", "ZKIMSSYS", "ZKIMSACB", "ZKIMSUTL", "ZKIMSCB"};
constexpr std::string_view kFunctions[] = {"LOAD", "ADD", "UNLOAD", "ZEROLOAD", "PTRUPDATE"};
constexpr std::string_view kVersion = "VERSION";
constexpr const char* kListingPrefix = "ZKDBUJCL-";

// The utility's return codes up to this one are success.
constexpr uint16_t kUtilityWorst = 7;
// Reads in a row that answer a status beginning "2" before the listing is given up.
constexpr int kReadFailuresEnd = 10;
constexpr int32_t kTextLength = kDbuTextLength;

bool step_ok(const DbuState& s) { return s.step_rc < 9; }

// The n bytes at field are the word, blank-padded.
bool is_word(const unsigned char* field, uint32_t n, std::string_view word) {
  if (word.size() > n || std::memcmp(field, word.data(), word.size()) != 0) return false;
  return std::all_of(field + word.size(), field + n, [](unsigned char c) { return c == ' '; });
}

void put_padded(unsigned char* field, uint32_t n, std::string_view text) {
  const size_t used = std::min<size_t>(text.size(), n);
  std::memcpy(field, text.data(), used);
  std::memset(field + used, ' ', n - used);
}

// The value modulo 10000 as 4 digits.
void four_digits(uint32_t value, char* out) {
  value %= 10000;
  for (int k = 3; k >= 0; --k) {
    out[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

class Step {
 public:
  Step(DbuState& s, const DbuOps& ops) : s_(s), ops_(ops) {}

  int32_t run(const unsigned char* parm) {
    start();
    if (check_parameter(parm) && step_ok(s_)) {
      handshake();
      if (step_ok(s_)) check_function();
      if (step_ok(s_)) call_function();
    }
    char digits[4];
    four_digits(s_.step_rc, digits);
    std::string line(kComplete);
    line.append(digits, 4);
    line += ')';
    print(line);
    return s_.step_rc;
  }

  static void print_line(void* context, const unsigned char* line) {
    static_cast<Step*>(context)->print(
        std::string_view(reinterpret_cast<const char*>(line), kDbuLineWidth));
  }

 private:
  const ImsOps& ims() const { return *ops_.ims; }

  void print(std::string_view text) {
    put_padded(s_.line, kDbuLineWidth, text);
    ims_call(ims(), *ops_.names, kDbuSitePrint, {ims_ref(s_.line, kDbuLineWidth)});
  }

  void fail(std::string_view text) {
    s_.step_rc = kDbuStepFailed;
    print(text);
  }

  // The return code the utility left in the request, with the line head and 4 digits on failure.
  uint16_t utility_rc() const { return rt_get_be16(s_.request + dbureq::kReturnCode); }
  void fail_rc(std::string_view head, uint16_t rc) {
    char digits[4];
    four_digits(rc, digits);
    std::string line(head);
    line.append(digits, 4);
    fail(line);
  }

  void call_utility() {
    ims_call(ims(), *ops_.names, kDbuSiteUtility, {ims_ref(s_.request, dbureq::kSize)});
  }

  void start() {
    ims_call_optional(ims(), *ops_.names, kDbuSiteLibrary, {}, nullptr);
    for (std::string_view name : kLocated) {
      ops_.eloc(name.data(), static_cast<int32_t>(name.size()));
    }
    s_.step_rc = 0;
    s_.data_set_kept = false;
    ims_call(ims(), *ops_.names, kDbuSiteStart, {});
  }

  // False when the text selects the configuration form (run here) or no parameter is passed.
  bool check_parameter(const unsigned char* parm) {
    if (!parm) {
      fail(kMissing);
      return false;
    }
    const unsigned char* text = parm + kDbuTextOffset;
    if (text[0] == '/') {
      configuration(text);
      return false;
    }
    s_.fields_cut = dbu_split(text, s_.fields);
    const unsigned char* f = s_.fields.function;
    if (is_word(f, kDbuFunctionWidth, "LOAD") || is_word(f, kDbuFunctionWidth, "ADD")) {
      look_up_dd("INPUT");
    } else if (is_word(f, kDbuFunctionWidth, "UNLOAD")) {
      look_up_dd("OUTPUT");
    }
    return true;
  }

  // The data-set name of the DD, kept for the function call when the DD is allocated. The name's
  // address comes from the outside module: only bytes of a live low block are read.
  void look_up_dd(std::string_view dd) {
    std::memset(s_.resource, 0, dbures::kSize);
    put_padded(s_.resource + dbures::kDdName, 8, dd);
    const int32_t result =
        ims_call(ims(), *ops_.names, kDbuSiteResource,
                 {ims_value(dbures::kFunctionDd), ims_ref(s_.resource, dbures::kSize)});
    if (result > 0) return;
    const auto* name =
        static_cast<const unsigned char*>(ims().addr32_get(s_.resource + dbures::kDataSet));
    uint32_t n = 0;
    while (name && n < dbureq::kNameWidth && ims().low_owns(name + n, 1) && name[n] != 0) ++n;
    std::memset(s_.data_set, ' ', dbureq::kNameWidth);
    if (n) std::memcpy(s_.data_set, name, n);
    s_.data_set_kept = true;
  }

  void handshake() {
    std::memset(s_.request, 0, dbureq::kSize);
    rt_put_be16(s_.request + dbureq::kVersion, dbureq::kRequestVersion);
    put_padded(s_.request + dbureq::kFunction, kDbuFunctionWidth, kVersion);
    call_utility();
    const uint16_t rc = utility_rc();
    if (rc != 0) {
      fail_rc(kHandshakeError, rc);
      return;
    }
    if (s_.data_set_kept) {
      std::memcpy(s_.request + dbureq::kDataSet, s_.data_set, dbureq::kNameWidth);
    }
  }

  void check_function() {
    const unsigned char* f = s_.fields.function;
    // A field longer than its width is refused, never cut: cut, it could name another
    // function or database.
    if ((s_.fields_cut & kDbuCutFunction) ||
        std::none_of(std::begin(kFunctions), std::end(kFunctions),
                     [f](std::string_view w) { return is_word(f, kDbuFunctionWidth, w); })) {
      fail(kInvalidFunction);
      return;
    }
    std::memcpy(s_.request + dbureq::kFunction, f, kDbuFunctionWidth);
    if (s_.fields_cut & kDbuCutDbd) {
      fail(kDbdInvalid);
      return;
    }
    if (std::all_of(s_.fields.dbd, s_.fields.dbd + kDbuDbdWidth,
                    [](unsigned char c) { return c == ' '; })) {
      fail(kDbdRequired);
      return;
    }
    std::memcpy(s_.request + dbureq::kDbd, s_.fields.dbd, kDbuDbdWidth);
  }

  // The listing goes to a file the step makes itself, so that no other step's listing nor any
  // file of a fixed name is read or deleted; without one no listing is asked for.
  void call_function() {
    char name[dbureq::kNameWidth];
    const bool listing = ops_.tempnam(name, kListingPrefix) == 0;
    std::string_view shown = listing ? std::string_view(name, strnlen(name, sizeof name)) : "";
    s_.request[dbureq::kListingFlag] = listing ? 'Y' : ' ';
    put_padded(s_.request + dbureq::kListingName, dbureq::kNameWidth, shown);
    put_padded(s_.name, dbureq::kNameWidth, shown);
    call_utility();
    const uint16_t rc = utility_rc();
    if (rc > kUtilityWorst) {
      fail_rc(kFunctionError, rc);
      print(std::string_view(reinterpret_cast<const char*>(s_.request + dbureq::kMessage),
                             kDbuLineWidth));
    }
    if (listing) print_listing();
  }

  void handler(const unsigned char* opcode) {
    unsigned char op[2] = {opcode[0], opcode[1]};
    ops_.extfh(op, s_.fcb);
  }
  unsigned char status() const { return s_.fcb[FCD_STATUS]; }
  // Reports a status above "2"; true when there was one.
  bool reported() {
    if (status() <= '2') return false;
    ops_.file_error(s_.fcb);
    return true;
  }

  // Prints the listing's records and deletes the file. A failure the error report comes back
  // from ends the reading.
  void print_listing() {
    s_.fcb[FCD_OPEN_FLAGS] = 0;
    s_.fcb[FCD_OPEN_FLAGS_EXT] = 0;
    handler(kOpenInput);
    if (!reported()) {
      int failures = 0;
      for (;;) {
        handler(kReadNext);
        const bool failed = reported();
        if (status() == '0') {
          failures = 0;
          print(std::string_view(reinterpret_cast<const char*>(s_.record), kDbuLineWidth));
          continue;
        }
        if (status() == '1' || failed || ++failures >= kReadFailuresEnd) break;
      }
      handler(kClose);
      reported();
    }
    ops_.delete_file(reinterpret_cast<const char*>(s_.name));
  }

  void configuration(const unsigned char* text) {
    int32_t length = kTextLength;
    int32_t used = static_cast<int32_t>(kDbcBufferSize);
    unsigned char answer1[4] = {}, answer2[4] = {};
    ims_call(ims(), *ops_.names, kDbuSiteConfig,
             {ims_ref(text, kDbuTextLength), ims_ref(&length, 4),
              ims_ref(ops_.dbc_buffer, kDbcBufferSize), ims_ref(&used, 4), ims_ref(answer1, 4),
              ims_ref(answer2, 4)});
    dbu_config_walk(ops_.dbc_buffer, used > 0 ? static_cast<uint32_t>(used) : 0, print_line, this);
  }

  DbuState& s_;
  const DbuOps& ops_;
};

}  // namespace

void dbu_setup(DbuState& s, const DbuOps& ops) {
  if (__atomic_load_n(&s.set_up, __ATOMIC_ACQUIRE)) return;
  ops.program_lock();
  if (!__atomic_load_n(&s.set_up, __ATOMIC_ACQUIRE)) {
    unsigned char* b = s.fcb;
    std::memset(b, 0, kDbuFcbSize);  // short layout, line sequential
    b[FCD_ACCESS_FLAGS] = 0x80;
    b[FCD_OPEN_MODE] = kFcbClosed;
    rt_put_be16(b + FCD_NAME_LENGTH, dbureq::kNameWidth);
    b[kFcbWriteThrough] = 0x20;
    rt_put_be16(b + kFcbMaxLength, kDbuLineWidth);
    rt_put_be16(b + FCD_RECORD_LENGTH, kDbuLineWidth);
    rt_put_be16(b + kFcbMinLength, kDbuLineWidth);
    std::memset(s.name, ' ', sizeof s.name);
    // The state lies in low storage, so both addresses fit their fields.
    if (!ops.ims->addr32_put(b + FCD_RECORD_AREA, s.record) ||
        !ops.ims->addr32_put(b + FCD_FILE_NAME, s.name)) {
      ops.program_unlock();
      ops.ims->error(ops.ims->context, kImsErrAddress);
      return;
    }
    __atomic_store_n(&s.set_up, true, __ATOMIC_RELEASE);
  }
  ops.program_unlock();
}

int32_t dbu_step(DbuState& s, const DbuOps& ops, const unsigned char* parm) {
  return Step(s, ops).run(parm);
}

void dbu_cancel(DbuState& s, const DbuOps& ops) {
  if (!s.set_up || s.fcb[FCD_OPEN_MODE] >= kFcbClosed) return;
  unsigned char op[2] = {kClose[0], kClose[1]};
  ops.extfh(op, s.fcb);
}
