// libFuzzer target of the message-text service's reader of message files: the input's first six
// bytes are the message id asked for, the seventh chooses the request (bit 0: the file kept in
// the heap first; bits 1-3: the most lines, 1 to 6 (7 gives 6); bit 4: 60-column lines instead
// of 80), and the rest is the message file, 87-byte records one after another (the last one
// blank-padded), as the file handler delivers them. The look-up runs twice, so that a heap
// cache is read back. Traps when a line is written outside the text area, when more lines are
// reported than the area holds, or when the return code is not one the module answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ims/common/imscommon.h"
#include "ims/region/msgtext.h"
#include "ims/region/statext.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kHeader = 7;

const uint8_t* g_file;
size_t g_records, g_next;
MsgState* g_state;
std::vector<unsigned char> g_heap;
char* g_heap_status;

void check(bool ok) {
  if (!ok) std::abort();
}

int32_t fake_extfh(unsigned char* op, unsigned char* fcb) {
  switch (op[1]) {
    case 0x00:  // open for input
      g_next = 0;
      std::memcpy(fcb, "00", 2);
      break;
    case 0xF5: {  // read next
      if (g_next >= g_records) {
        std::memcpy(fcb, "10", 2);
        break;
      }
      std::memset(g_state->record, ' ', kMsgRecord);
      std::memcpy(g_state->record, g_file + g_next * kMsgRecord, kMsgRecord);
      ++g_next;
      std::memcpy(fcb, "00", 2);
      break;
    }
    default:  // close
      std::memcpy(fcb, "00", 2);
      break;
  }
  return 0;
}

int fake_heap_open(uint16_t* handle, char* status) {
  g_heap.clear();
  g_heap_status = status;
  *handle = 7;
  status[0] = '0';
  status[1] = '0';
  return 0;
}
int fake_heap_write(uint16_t, uint32_t offset, uint32_t length, const void* buffer) {
  if (g_heap.size() < offset + length) g_heap.resize(offset + length, 0);
  std::memcpy(g_heap.data() + offset, buffer, length);
  g_heap_status[0] = '0';
  return 0;
}
int fake_heap_read(uint16_t, uint32_t offset, uint32_t length, void* buffer) {
  if (offset + length > g_heap.size()) {
    g_heap_status[0] = '9';
    return 1;
  }
  std::memcpy(buffer, g_heap.data() + offset, length);
  g_heap_status[0] = '0';
  return 0;
}
int fake_heap_close(uint16_t) { return 0; }
int no_lock() { return 0; }

// ZKIMSSTA, answered by the status texts themselves.
int32_t fake_call(void*, unsigned char*, const ImsArg* args, int count, uint32_t, bool* found) {
  if (found) *found = true;
  if (count == 3) {
    sta_explain(static_cast<unsigned char*>(args[0].address), static_cast<char*>(args[1].address),
                static_cast<char*>(args[2].address));
  }
  return 0;
}
bool fake_put(void*, const void*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const size_t body = size - kHeader;
  std::vector<uint8_t> file((body + kMsgRecord - 1) / kMsgRecord * kMsgRecord, ' ');
  if (body) std::memcpy(file.data(), data + kHeader, body);
  g_file = file.data();
  g_records = file.size() / kMsgRecord;

  static MsgState state;
  state = MsgState{};
  g_state = &state;
  ImsOps ims{};
  ims.call = fake_call;
  ims.addr32_put = fake_put;
  static ImsNames names{"ZKIMSSTA"};
  const MsgOps ops{&ims,           &names,          kImsModuleSites, fake_extfh,
                   fake_heap_open, fake_heap_read,  fake_heap_write, fake_heap_close,
                   no_lock,        no_lock};
  msg_setup(state, ops, nullptr);

  const uint8_t options = data[6];
  uint16_t max_lines = static_cast<uint16_t>(((options >> 1) & 7) % 6 + 1);
  uint16_t line_length = (options & 0x10) ? 60 : 80;
  unsigned char request[msgreq::kSize];
  std::memset(request, ' ', sizeof request);
  std::memcpy(request + msgreq::kLineLength, &line_length, 2);
  std::memcpy(request + msgreq::kMaxLines, &max_lines, 2);
  std::memcpy(request + msgreq::kFileName, "IMSWND.MSG", 10);
  std::memcpy(request + msgreq::kId, data, msgreq::kIdLength);

  static const unsigned char kValue[kMsgTextColumns] = {'V', 'A', 'L', 'U', 'E'};
  MsgVariables variables{};
  for (uint32_t k = 0; k < 3; ++k) variables.item[k] = kValue;
  variables.passed = 3;

  const size_t area = static_cast<size_t>(max_lines) * line_length;
  std::vector<unsigned char> text(area + 64, kGuard);
  const MsgCall call{request, text.data(), variables, 5};
  if (options & 1) {
    std::memcpy(request + msgreq::kFunction, "HEAP", 4);
    msg_request(state, ops, call);
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::memcpy(request + msgreq::kFunction, "CALL", 4);
    msg_request(state, ops, call);
    for (size_t i = area; i < text.size(); ++i) check(text[i] == kGuard);
    uint16_t rc;
    uint32_t lines;
    std::memcpy(&rc, request + msgreq::kReturnCode, 2);
    std::memcpy(&lines, request + msgreq::kLinesReturned, 4);
    check(rc == 0 || rc == 12 || rc == 16);
    check(lines <= max_lines);
  }
  std::memcpy(request + msgreq::kFunction, "RLSE", 4);
  msg_request(state, ops, call);
  msg_cancel(state, ops);
  return 0;
}
