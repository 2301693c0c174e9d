// The operator messages of ZKIMSIOM and their texts: IO-ERROR-MESSAGE for a library or system
// file, FILE-SERVER-ERROR-MESSAGE for a file reached through the file server, and
// FILE-SERVER-FAILURE-MESSAGE for a failed commit step of the server's session. Each is built in
// the work block's twenty 64-character lines and sent with one call of ZKIMSWTO; none changes
// the outcome of the request that caused it, and nothing the callees answer is looked at.
//
// The line rules: parts follow each other directly; a field taken "up to its first blank" gives
// at most its width; a part that runs past the 64th character is cut there and the parts after
// it are dropped (ims_wto_put writes nothing from the line's end on).
#include <cstring>

#include "ims/common/imswto.h"
#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

// The length of s (at most n characters) up to its first blank.
size_t to_space(const unsigned char* s, size_t n) {
  const void* space = std::memchr(s, ' ', n);
  return space ? static_cast<size_t>(static_cast<const unsigned char*>(space) - s) : n;
}

// OPERATION-WORD := word, blank padded to 8; answers the field.
unsigned char* operation_word(Iom& m, const char* word) {
  unsigned char* field = m.w + kWOpName;
  std::memset(field, ' ', 8);
  std::memcpy(field, word, std::strlen(word));
  return field;
}

// The status as shown and its text for status, from ZKIMSSTA into the work block.
void status_text(Iom& m, unsigned char* status) {
  ims_call(m.ops.ims, m.names, kIomSiteStatus,
           {ims_ref(status, 2), ims_ref(m.w + kWShown, 5), ims_ref(m.w + kWStatusText, 40)});
}

// Line 1 of the two error messages up to the shown status: lead, the operation word and the
// shown status each up to its first blank. Answers the column after it.
size_t error_head(Iom& m, unsigned char* lines, const char* lead, const unsigned char* word) {
  size_t at = ims_wto_put(lines, 0, 0, lead, 4);
  at = ims_wto_put(lines, 0, at, word, to_space(word, 8));
  at = ims_wto_put(lines, 0, at, "\" ERROR ", 8);
  return ims_wto_put(lines, 0, at, m.w + kWShown, to_space(m.w + kWShown, 5));
}

// COMMS-ERROR-TEXT: the relay's description of its last communications error, X'00' shown as
// blanks; blank when the relay's entry cannot be found (the relay was never entered).
void comms_text(Iom& m) {
  unsigned char* text = m.w + kWCommsText;
  std::memset(text, ' ', kIomCommsText);
  const int site = iom_lower_case_relay(m) ? kIomSiteCommsLower : kIomSiteCommsUpper;
  ims_call_optional(m.ops.ims, m.names, site,
                    {ims_ref(text, kIomCommsText), ims_value(m.st.comms_text_length),
                     ims_ref(m.w + kWCommsLength, 4)},
                    nullptr);
  for (uint32_t i = 0; i < kIomCommsText; ++i) {
    if (text[i] == 0) text[i] = ' ';
  }
}

bool is_nine(const unsigned char* s, unsigned char code) { return s[0] == '9' && s[1] == code; }

// OPERATION-WORD of each message by a function byte: of the request on a library or system file,
// of the request on a file-server file, of the server's commit step.
const char* io_word(unsigned char f) {
  switch (f) {
    case 0x8D: case 0xF5: return "READN";
    case 0xD9: return "READNL";
    case 0x8C: case 0xF9: return "READP";
    case 0xDF: return "READPL";
    case 0x8E: case 0xF6: return "READK";
    case 0xDB: return "READKL";
    case 0x00: case 0x01: case 0x02: return "OPEN";
    case 0xF3: return "WRITE";
    case 0xF4: return "REPL";
    case 0xF7: return "DLET";
    case 0x80: return "CLOSE";
    case 0xEA: return "START>";
    case 0xEB: return "START";
    default: return "GEN";
  }
}

const char* server_word(unsigned char f) {
  return iom_is_open(f) ? "OPEN" : f == FH_OP_CLOSE ? "CLOSE" : "I/O";
}

const char* step_word(unsigned char f) {
  switch (f) {
    case 0x07: return "PREPARE";
    case 0x08: return "COMMIT";
    case 0xDC: return "COMMIT1";
    case 0xDD: return "ROLLBACK";
    default: return "UNKNOWN?";
  }
}

}  // namespace


void iom_library_report(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  unsigned char* name = m.w + kWFileName;
  iom_copy_name(f, name);
  status_text(m, m.req + IOM_STATUS);
  const unsigned char* word = operation_word(m, io_word(m.op()[1]));

  unsigned char* lines = ims_wto_text(m.b.work);
  size_t at = error_head(m, lines, "IO \"", word);
  at = ims_wto_put(lines, 0, at, "-", 1);
  ims_wto_put(lines, 0, at, m.w + kWStatusText, 40);
  at = ims_wto_put(lines, 1, 0, "DSN: ", 5);
  const size_t length = f.name_length();
  ims_wto_put(lines, 1, at, name, length < 59 ? length : 59);
  ims_wto_send(m.ops.ims, m.names, kIomSiteWto, m.b, 2);
}

void iom_server_error_message(Iom& m, const IomFcb& f) {
  const unsigned char* status = f.status();
  const bool comms = is_nine(status, 124);
  if (comms) comms_text(m);
  unsigned char* w = m.w;
  std::memcpy(w + kWStatus, status, 2);
  unsigned char* name = w + kWFileName;
  iom_copy_name(f, name);
  status_text(m, w + kWStatus);
  const unsigned char fn = m.function();
  const unsigned char* word = operation_word(m, server_word(fn));

  unsigned char* lines = ims_wto_text(m.b.work);
  size_t at = error_head(m, lines, "TS \"", word);
  at = ims_wto_put(lines, 0, at, " - ", 3);
  ims_wto_put(lines, 0, at, w + kWStatusText, 40);
  uint32_t line = 1;
  if (comms) {
    at = ims_wto_put(lines, line, 0, "MSG:", 4);
    ims_wto_put(lines, line++, at, w + kWCommsText + 21, 60);
  }
  size_t length = f.name_length();
  if (length > kFileNameSize) length = kFileNameSize;
  // The server's own name of a sequential file opened I-O without a log: up to the delimiter.
  const unsigned char log_switch = f.b[f.is_long() ? kLongLogSwitch : kShortLogSwitch];
  if (comms && fn == FH_OP_OPEN_IO && f.organisation() == 1 && log_switch == 0x20) {
    const void* sep = std::memchr(name, m.b.region[kRegionSeparator], length);
    if (sep) length = static_cast<size_t>(static_cast<const unsigned char*>(sep) - name);
    at = ims_wto_put(lines, line, 0, "TS NAME: ", 9);
    ims_wto_put(lines, line++, at, name, length);
  } else {
    at = ims_wto_put(lines, line, 0, "DSN: ", 5);
    ims_wto_put(lines, line++, at, name, 59);
  }
  ims_wto_send(m.ops.ims, m.names, kIomSiteWto, m.b, static_cast<uint16_t>(line));
}

void iom_server_failure_message(Iom& m) {
  const unsigned char* word = operation_word(m, step_word(m.op()[1]));
  unsigned char* lines = ims_wto_text(m.b.work);
  size_t at = ims_wto_put(lines, 0, 0, "IMS TS FAILURE PROCESSING ", 26);
  at = ims_wto_put(lines, 0, at, word, to_space(word, 8));
  ims_wto_put(lines, 0, at, " REQUEST", 8);

  const unsigned id = m.w[kWSession + 3];
  const unsigned char digits[3] = {static_cast<unsigned char>('0' + id / 100),
                                   static_cast<unsigned char>('0' + id / 10 % 10),
                                   static_cast<unsigned char>('0' + id % 10)};
  unsigned char rc[4];
  iom_hex(m, m.w + kWServerStatus, 2, rc);
  at = ims_wto_put(lines, 1, 0, "TESSARINE SESSION ID: ", 22);
  at = ims_wto_put(lines, 1, at, digits, 3);
  at = ims_wto_put(lines, 1, at, "  RC=X\"", 7);
  at = ims_wto_put(lines, 1, at, rc, 4);
  ims_wto_put(lines, 1, at, "\"", 1);

  const char* third = m.stats[kStatUpdatesIssued] == 'Y'
                          ? "IMS ISSUED UPDATE CALLS TO TESSARINE"
                          : "IMS DID NOT ISSUE ANY UPDATE CALLS TO TESSARINE ";
  ims_wto_put(lines, 2, 0, third, std::strlen(third));
  ims_wto_send(m.ops.ims, m.names, kIomSiteWto, m.b, 3);
}
