// The operator message of the region services: a message id looked up through ZKIMSMSG in
// "IMSWND.MSG", its lines copied behind the WTO-REQUEST in the manager's work block (lines of 80
// from work block +328) and sent to ZKIMSWTO. The caller owns the MSG-REQUEST and the line area
// the service fills.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ims/common/imscommon.h"

struct RegionMessage {
  int msg_site;             // ZKIMSMSG in the caller's call-name table
  int wto_site;             // ZKIMSWTO
  unsigned char* request;   // MSG-REQUEST, 124 bytes
  unsigned char* lines;     // max_lines lines of 80
  uint16_t max_lines;       // 3 or 4
  unsigned char wto_class;  // 0: the class the message-text service answers
  // The sites of ZKIMSCB_ENQ and ZKIMSCB_DEQ, called on the request around the building and
  // sending of the operator message; -1: no enqueue.
  int enq_site = -1;
  int deq_site = -1;
  bool drop_blank_lines = false;  // only lines that compare above 80 blanks are sent
};

// Fills the request (function "CALL", line length 80, max_lines, the file name, id), calls
// ZKIMSMSG with it, the line area and the variables (at most three), copies the lines returned
// (at most max_lines; blank ones left out when asked) and sends them, enqueued on the request
// when asked. Answers the result of ZKIMSWTO.
int32_t region_message(const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks,
                       const RegionMessage& m, const char* id,
                       std::initializer_list<ImsArg> variables);
