// ZKIMSIOM, the database I/O module, standing in for the system's own with what the library
// and system file modules rely on: the request (class, function, flag, record length
// big-endian, file status) and a file control block of either layout.
//
// The classes of database and library files (X'DA', X'DD', X'DE', X'DF') go to the file handler
// through EXTFH as the operation X'FA' and the function byte (X'FA0F' as X'000F'); any other
// class sends its two bytes. An open of a file class (function below 03) first clears the
// block's file-server session and file numbers; an open of a library file (X'DD', X'DF') sets
// the request's flag "N" (no file here is served remotely), and one of class X'DD' takes the
// library open check of a local file: open_flags X'01' for output, X'84' for input-output and
// X'02' for input. Afterwards, for every class but X'FA', X'DB' and X'DC', the request's file
// status is the block's, "9" with 13 given as "35" and "9" with 139 as "39", and after a read
// the request's record length is the length read.
// Scripts are keyed by class and function in hexadecimal ("DDF6") and patch the request (item
// 0) or the block (item 1) after the handler's answer. Both items are recorded as received.

#include "cobextfh.h"
#include "imsstandin.h"
#include "rts/core/rtbytes.h"

ZK_KIT_MODULE();
ZK_BIND_STUB(EXTFH);

namespace {

constexpr uint32_t kRequest = 9;
constexpr uint32_t kFlag = 2, kLength = 3, kStatus = 7;

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return kRequest;
  const unsigned char* block = c.item(1);
  return block && block[FCD_LAYOUT] ? FCD_SIZE_LONG : FCD_SIZE_SHORT;
}

bool is_read(unsigned char function) {
  switch (function) {
    case 0x8C: case 0x8D: case 0x8E: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDE:
    case 0xDF: case 0xF5: case 0xF6: case 0xF9:
      return true;
    default:
      return false;
  }
}

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  unsigned char* b = c.item(1);
  if (!r || !b) return 0;
  const bool is_long = b[FCD_LAYOUT] != 0;
  const unsigned char cls = r[0], function = r[1];
  const bool file_class = cls == 0xDA || cls == 0xDD || cls == 0xDE || cls == 0xDF;
  if (file_class && function < 0x03) {
    if (is_long) {
      std::memset(b + FCDL_SERVER_FILE, 0, 2);
    } else {
      std::memset(b + FCD_SERVER_SESSION, 0, 4);
      std::memset(b + FCD_SERVER_FILE, 0, 2);
    }
    if (cls == 0xDD || cls == 0xDF) r[kFlag] = 'N';
    if (cls == 0xDD) {
      b[is_long ? FCDL_OPEN_FLAGS : FCD_OPEN_FLAGS] =
          function == 0x01 ? 0x01 : function == 0x02 ? 0x84 : 0x02;
    }
  }
  unsigned char op[2] = {cls, function};
  if (file_class) op[0] = function == 0x0F ? 0x00 : FH_OP_STANDARD;
  EXTFH(op, b);
  if (cls == 0xFA || cls == 0xDB || cls == 0xDC) return c.scripted ? c.result : 0;
  unsigned char status[2] = {b[FCD_STATUS], b[FCD_STATUS + 1]};
  if (status[0] == '9' && status[1] == 13) std::memcpy(status, "35", 2);
  if (status[0] == '9' && status[1] == 139) std::memcpy(status, "39", 2);
  std::memcpy(r + kStatus, status, 2);
  if (is_read(function)) {
    const uint32_t length =
        is_long ? rt_get_be32(b + FCDL_RECORD_LENGTH) : rt_get_be16(b + FCD_RECORD_LENGTH);
    rt_put_be32(r + kLength, length);
  }
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kIom{"ZKIMSIOM", 2, width, ims_operation_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSIOM, kIom);
