/*
 * Turns a two-byte file status into a display form and a fixed-width explanation by linear search
 * of constant tables. sta_request works on a copy of the status, has its EBCDIC bytes converted
 * there and hands it to sta_explain, which picks a table by the first character. Conversion has to
 * come first, because that choice and the table keys are ASCII. The output buffers get blanks and
 * characters but no terminating zero, so callers must go by the fixed lengths.
 */
#include "ims/region/statext.h"

#include <cstring>
#include <string>

#include "ims/common/imscommon.h"

namespace {

// The search compares a fixed number of key bytes, so a key must have at least that many: 5 in the
// run-time and internal tables, 2 in the file-status table.
struct Row {
  const char* key;  // the shown status's first characters: "9/013", "35", "I/001"
  const char* text;
};

// Keys carry three digits with leading zeros, because they are matched against the output of
// sta_shown_number: byte 13 is found as "9/013", never as "9/13".
constexpr Row kRunTime[] = {
    {"9/004", "Illegal file name"},
    {"9/005", "Illegal device specification"},
    {"9/007", "Insufficient disk space"},
    {"9/009", "Invalid directory or no authority"},
    {"9/013", "File not found"},
    {"9/014", "Too many files open simultaneously"},
    {"9/015", "Too many indexed files open"},
    {"9/020", "Device busy - retry"},
    {"9/027", "Device not available"},
    {"9/030", "File system is read-only"},
    {"9/035", "Incorrect permission"},
    {"9/037", "File access denied"},
    {"9/041", "Corrupt IDX file"},
    {"9/065", "File in use by another task"},
    {"9/068", "Record locked"},
    {"9/124", "Tessarine comms error"},
    {"9/125", "Tessarine timeout rollback"},
    {"9/126", "Tessarine buffer too small"},
};
constexpr const char* kRunTimeDefault = "See Veltranique run-time system messages";

constexpr Row kKeys[] = {
    {"00", "Last I/O operation OK"},
    {"04", "Invalid record length"},
    {"10", "Reached END-OF-FILE"},
    {"22", "Attempted duplicate record insert"},
    {"23", "Record not found"},
    {"34", "Size of var lth recd out of bounds"},
    {"35", "File not found"},
    {"39", "Corrupt indexed file"},
    {"41", "Attempted open of already open file"},
    {"42", "Attempted close of file not open"},
    {"44", "Size of var lth recd out of bounds"},
    {"46", "Record ptr invalid for read"},
    {"47", "Read on file not open input or I-O"},
    {"48", "Write on file not open output"},
    {"49", "Rewrite/delete on file not open I-O"},
    {"86", "Trelliq internal error"},
};
constexpr const char* kKeyDefault = "See Veltranique file status msgs";

constexpr Row kInternal[] = {
    {"I/001", "Missing required DBDGEN.  See IMSMTO.LOG"},
    {"I/002", "Missing required \"IMSLIBx\" setting"},
    {"I/003", "\"IMSLIBNO\" invalid - maximum is 25"},
    {"I/004", "Concat\"d IMSLIB error - see IMSMTO.LOG"},
    {"I/005", "Error allocating memory for DC que (QM)"},
    {"I/006", "HEAP error in DBCAT cache"},
    {"I/007", "Creating config file - cannot read/updt"},
    {"I/008", "USERID/PASSWORD error - see IMSMTO.LOG"},
};
constexpr const char* kInternalDefault = "Unknown ZKIMS error code";

// Checked at compile time because sta_explain copies a text with its own length into a 40-byte
// field; a longer row or default would write past the caller's buffer.
template <size_t n>
constexpr bool fit(const Row (&rows)[n], const char* fallback) {
  for (const Row& r : rows) {
    if (std::char_traits<char>::length(r.text) > kStaText) return false;
  }
  return std::char_traits<char>::length(fallback) <= kStaText;
}
static_assert(fit(kRunTime, kRunTimeDefault) && fit(kKeys, kKeyDefault) &&
              fit(kInternal, kInternalDefault));

// The shown status has no terminating zero, so exactly key_length bytes are compared. The first
// matching row wins.
template <size_t n>
const char* lookup(const Row (&rows)[n], const char* shown, size_t key_length,
                   const char* fallback) {
  for (const Row& r : rows) {
    if (std::memcmp(r.key, shown, key_length) == 0) return r.text;
  }
  return fallback;
}

}  // namespace

// The tested ranges lie above the ASCII characters, so a status already in ASCII, such as X'3335',
// gives 0 and is not converted a second time.
uint32_t sta_ebcdic_length(const unsigned char* status) {
  if (status[0] == 0xF9 || status[0] == 0xC9) return 1;
  if (status[0] >= 0xF0 && status[0] <= 0xF8) return 2;
  return 0;
}

// Byte 13 gives the digits 0, 1 and 3, so X'390D' is shown as "9/013". The highest byte, 255,
// still fits the three digits.
void sta_shown_number(const unsigned char* status, char* shown) {
  const unsigned byte = status[1];
  shown[0] = static_cast<char>(status[0]);
  shown[1] = '/';
  shown[2] = static_cast<char>('0' + byte / 100);
  shown[3] = static_cast<char>('0' + byte / 10 % 10);
  shown[4] = static_cast<char>('0' + byte % 10);
}

void sta_explain(const unsigned char* status, char* shown, char* text) {
  std::memset(shown, ' ', kStaShown);
  std::memset(text, ' ', kStaText);
  const char* explanation;
  if (status[0] == '9' || status[0] == 'I') {
    sta_shown_number(status, shown);
    explanation = status[0] == 'I' ? lookup(kInternal, shown, kStaShown, kInternalDefault)
                                   : lookup(kRunTime, shown, kStaShown, kRunTimeDefault);
  } else {
    // Just two of the five characters are set here; the rest keep the blanks from above, so key 35
    // is shown as "35" and three blanks.
    shown[0] = static_cast<char>(status[0]);
    shown[1] = static_cast<char>(status[1]);
    explanation = lookup(kKeys, shown, 2, kKeyDefault);
  }
  std::memcpy(text, explanation, std::strlen(explanation));
}

int32_t sta_request(const ImsOps& ops, ImsNames& names, int site, const unsigned char* status,
                    char* shown, char* text) {
  unsigned char work[2] = {status[0], status[1]};
  int32_t rc = 0;
  if (const uint32_t n = sta_ebcdic_length(work)) {
    const unsigned char to_ascii = 0;
    unsigned char length[4];
    rt_put_be32(length, n);
    rc = ims_call(ops, names, site, {ims_ref(&to_ascii, 1), ims_ref(length, 4), ims_ref(work, n)});
  }
  // Runs whatever the converter answered, so both output fields are filled even when rc is not 0.
  sta_explain(work, shown, text);
  return rc;
}
