// zKFH: the scriptable stand-in of the external file handler (see kitfh.h). Each call records the
// operation code, a copy of the block and the start of its record area, then answers from the
// script: an error index through zK_fh_set_fe_stat and fh_status_map, or a status written
// directly; it may fill the record area, relative_record and the current record length first.
#include <cstring>

#include "cobextfh.h"
#include "cobkit.h"
#include "cobmem.h"
#include "kitfh.h"
#include "modglue/modglue.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(zK_fh_set_fe_stat);
ZK_BIND_STUB(fh_status_map);
ZK_BIND_STUB(ow_addr32_get);

namespace {
KitFhControl g_control;
}

ZK_KIT_ENTRY KitFhControl* kitfh_control() { return &g_control; }
// For C callers: the record-area bytes the last call saw (null before any call).
ZK_KIT_ENTRY const unsigned char* kitfh_last_record() {
  int n = g_control.count;
  return n > 0 && n <= 16 ? g_control.calls[n - 1].record : nullptr;
}

ZK_KIT_ENTRY int32_t zKFH(unsigned char* opcode, unsigned char* block) {
  bool long_layout = block[FCD_LAYOUT] != 0;
  unsigned char* record;
  if (long_layout) {
    std::memcpy(&record, block + FCDL_RECORD_AREA, sizeof record);
  } else {
    record = static_cast<unsigned char*>(ow_addr32_get(block + FCD_RECORD_AREA));
  }
  int n = g_control.count++;
  KitFhAnswer answer{};
  if (n < g_control.answers) answer = g_control.script[n];
  if (answer.fill_record && record) std::memcpy(record, answer.record, sizeof answer.record);
  if (answer.set_relative) {
    if (long_layout) std::memcpy(block + FCDL_RELATIVE_RECORD, answer.relative, 8);
    else std::memcpy(block + FCD_RELATIVE_RECORD, answer.relative + 4, 4);
  }
  if (answer.open_mode) block[FCD_OPEN_MODE] = answer.open_mode;
  if (n < 16) {
    KitFhCall& call = g_control.calls[n];
    std::memcpy(call.opcode, opcode, 2);
    std::memcpy(call.block, block, long_layout ? FCD_SIZE_LONG : FCD_SIZE_SHORT);
    if (record) std::memcpy(call.record, record, sizeof call.record);
  }
  if (answer.set_record_length) {
    const uint32_t length = answer.record_length;
    const unsigned char be[4] = {static_cast<unsigned char>(length >> 24),
                                 static_cast<unsigned char>(length >> 16),
                                 static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    if (long_layout) std::memcpy(block + FCDL_RECORD_LENGTH, be, 4);
    else std::memcpy(block + FCD_RECORD_LENGTH, be + 2, 2);
  }
  if (answer.kind == KitFhAnswer::kStatus) {
    std::memcpy(block + FCD_STATUS, answer.status, 2);
  } else {
    zK_fh_set_fe_stat(answer.value);
    if (opcode[0] == FH_OP_STANDARD) fh_status_map(nullptr, block);
  }
  return 0;
}

ZK_KIT_ENTRY_NAMES_BEGIN
  ZK_KIT_NAME(zKFH)
ZK_KIT_ENTRY_NAMES_END;
