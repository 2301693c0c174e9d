// libFuzzer target of the window service over the message file it reads: the input's first byte
// chooses the request (a window, a message, a removal, an abend message) and the region kind,
// and the rest is the message file, 87-byte records one after another (the last one
// blank-padded), which the real message-text service reads for the window service as ZKIMSMSG
// does. The window's lines, its frame texts (WT0068-WT0070) and its header all come from that
// file. Sanitizers catch an access outside the answer item, the variables or the module's
// blocks; a run-time error the module raises ends the input's call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/region/msgtext.h"
#include "ims/region/wnd.h"

namespace {

const uint8_t* g_file;
size_t g_records, g_next;
MsgState g_msg_state;
ImsNames g_msg_names{"ZKIMSSTA"};
ImsOps g_msg_ims{};
MsgOps g_msg_ops;

int32_t file_extfh(unsigned char* op, unsigned char* fcb) {
  if (op[1] == 0xF5) {
    if (g_next >= g_records) {
      std::memcpy(fcb, "10", 2);
      return 0;
    }
    std::memcpy(g_msg_state.record, g_file + g_next * kMsgRecord, kMsgRecord);
    ++g_next;
  } else if (op[1] == 0x00) {
    g_next = 0;
  }
  std::memcpy(fcb, "00", 2);
  return 0;
}
int no_heap_open(uint16_t* handle, char* status) {
  *handle = 0;
  std::memcpy(status, "9\x01", 2);
  return 1;
}
int no_heap_io(uint16_t, uint32_t, uint32_t, void*) { return 1; }
int no_heap_write(uint16_t, uint32_t, uint32_t, const void*) { return 1; }
int no_heap_close(uint16_t) { return 0; }
int no_lock() { return 0; }
int32_t no_status(void*, unsigned char*, const ImsArg*, int, uint32_t, bool* found) {
  if (found) *found = false;
  return 0;
}
bool ignore_put(void*, const void*) { return true; }

ImsNames g_names{ZK_WND_CALL_NAMES};
std::vector<unsigned char> g_geti(256), g_region(700), g_work(2048);

int site_of(unsigned char* cell) {
  for (int k = 0; k < g_names.count(); ++k) {
    if (g_names.cell(k) == cell) return k;
  }
  return -1;
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool* found) {
  if (found) *found = true;
  const int site = site_of(cell);
  if (site == kImsSiteGeti) {
    imsfake::put(args[0].address, g_geti.data());
  } else if (site == kWndSiteMsg && count >= 2) {
    MsgCall call{static_cast<unsigned char*>(args[0].address),
                 static_cast<unsigned char*>(args[1].address), {}, count};
    for (int k = 2; k < count && k - 2 < static_cast<int>(kMsgMaxVariables); ++k) {
      call.variables.item[k - 2] = static_cast<const unsigned char*>(args[k].address);
      call.variables.passed = static_cast<uint32_t>(k - 1);
    }
    msg_request(g_msg_state, g_msg_ops, call);
  }
  return 0;
}
void fake_cancel(void*, const unsigned char*) {}
void fake_error(void*, int number) { throw number; }

struct Request {
  const char* id;
  size_t answer;  // the answer item's length
};
constexpr Request kRequests[] = {{"RLM001", 6}, {"DX3314", 6}, {"ZK0001", 6}, {"ERR001", 2},
                                 {"DL0262", 2}, {"EXD001", 6}, {"RMT001", 6}, {".KILLW", 6}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t body = size - 1;
  std::vector<uint8_t> file((body + kMsgRecord - 1) / kMsgRecord * kMsgRecord, ' ');
  if (body) std::memcpy(file.data(), data + 1, body);
  g_file = file.data();
  g_records = file.size() / kMsgRecord;

  g_msg_ims.call = no_status;
  g_msg_ims.addr32_put = ignore_put;
  g_msg_ops = MsgOps{&g_msg_ims,    &g_msg_names,  kImsModuleSites, file_extfh,
                     no_heap_open,  no_heap_io,    no_heap_write,   no_heap_close,
                     no_lock,       no_lock};
  g_msg_state = MsgState{};
  msg_setup(g_msg_state, g_msg_ops, nullptr);

  imsfake::addresses().clear();
  std::fill(g_geti.begin(), g_geti.end(), 0);
  std::fill(g_region.begin(), g_region.end(), 0);
  std::fill(g_work.begin(), g_work.end(), 0);
  imsfake::put(g_geti.data() + imscb::kGetiRegion, g_region.data());
  imsfake::put(g_geti.data() + imscb::kGetiWork, g_work.data());
  const uint8_t choice = data[0];
  g_region[imscb::kRegionKind] = static_cast<unsigned char>(1 + (choice >> 3) % 5);

  ImsOps ops{};
  ops.call = fake_call;
  ops.error = fake_error;
  ops.addr32_put = imsfake::put;
  ops.addr32_get = imsfake::get;
  ops.cancel = fake_cancel;
  auto state = std::make_unique<WndState>();
  std::memset(state.get(), 0, sizeof(WndState));

  const Request& r = kRequests[choice % (sizeof kRequests / sizeof kRequests[0])];
  unsigned char request[6];
  std::memcpy(request, r.id, 6);
  std::unique_ptr<unsigned char[]> answer(new unsigned char[r.answer]);
  std::memset(answer.get(), ' ', r.answer);
  static unsigned char variables[3][80];
  for (auto& v : variables) std::memset(v, 'v', sizeof v);
  WndCall call{request, answer.get(), {variables[0], variables[1], variables[2]}, 5};
  try {
    wnd_request(*state, ops, g_names, call);
  } catch (int) {
  }
  return 0;
}
