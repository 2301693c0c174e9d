// The file-event collector. See evcfile.h.
#include "rts/core/evcfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cobextfh.h"
#include "rts/core/rtexport.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtthred.h"
#include "rts/loader/xecall.h"

// Each report turns a file handler's operation code and file block into a heap record, passes it
// to the dispatcher and frees it before returning, so a consumer that wants to keep the event has
// to copy it. Nothing is made while no consumer exists. FLTFNDFH puts one report on each side of
// the real handler call. The operations table carries the same make, copy, free and print
// functions to code that knows a record only by its header.
RT_MODULE_VERSION("evcfile");

namespace {

constexpr const char* kTitle = "File Related Events";
constexpr const char* kMessageFile = "cobffnd";
constexpr size_t kLine = 256;

// Message numbers in "cobffnd".
constexpr int kMsgBefore = 47;
constexpr int kMsgAfter = 48;
constexpr int kMsgStatus = 66;
constexpr int kMsgStatus9 = 67;

// Classes 0 and 1 have their own numbers. From class 2 on the number is 47 plus the class, so 2
// gives 49 and the highest class, 18, gives 65, just below the status messages.
int class_message(uint32_t cls) { return cls == 0 ? 42 : cls == 1 ? 43 : 47 + static_cast<int>(cls); }

// The text of message n of "cobffnd", or fallback when the file or the message is missing.
void message_text(int n, const char* fallback, char* out, size_t size) {
  // An empty text counts as missing, so the caller gets the fallback instead of a blank name.
  if (RtMsgReader reader = rt_msg_reader; reader && reader(kMessageFile, n, out, size) == 0 && *out) {
    return;
  }
  std::snprintf(out, size, "%s", fallback);
}

// Declared ahead because kFileOps needs its address while its body stores the address of kFileOps.
EvRecordHeader* file_make(const void* raw);
const char* file_title() { return kTitle; }
EvRecordHeader* file_copy(const EvRecordHeader* record) {
  auto* copy = static_cast<EvFileRecord*>(std::malloc(sizeof(EvFileRecord)));
  if (copy) std::memcpy(copy, record, sizeof(EvFileRecord));
  return copy ? &copy->header : nullptr;
}
void file_free(EvRecordHeader* record) { std::free(record); }
// The image is the record's own bytes, pointers included. A buffer under 48 bytes is left
// untouched.
int32_t file_serialise(const EvRecordHeader* record, void* buffer, uint32_t size) {
  if (size < sizeof(EvFileRecord)) return -1;
  std::memcpy(buffer, record, sizeof(EvFileRecord));
  return sizeof(EvFileRecord);
}

void file_print(const EvRecordHeader* record, FILE* stream) {
  // Working on a local copy lets the fields be read even from a serialised image at an unaligned
  // address.
  EvFileRecord r;
  std::memcpy(&r, record, sizeof r);
  const uint32_t cls = r.header.words[0];
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "class %u", cls);
  char name[kLine], phase[kLine];
  message_text(class_message(cls), fallback, name, sizeof name);
  const bool after = r.header.words[1] == kEvAfter;
  message_text(after ? kMsgAfter : kMsgBefore, after ? "after" : "before", phase, sizeof phase);
  std::fprintf(stream, "%s (%s)\n", name, phase);
  // Before the call the status bytes still predate the operation, so they are printed for an after
  // event only.
  if (!after) return;
  // A file's text is never a format: the checked formatter takes the status bytes as inserts.
  const bool nine = r.status[0] == '9';
  char text[kLine], line[kLine];
  // After a first byte of '9' the second is shown as a number: '9' and 35 give "status 9/35" in
  // the fallback wording. Otherwise both are characters, so '1' and '0' give "status 10".
  message_text(nine ? kMsgStatus9 : kMsgStatus, nine ? "status 9/%u" : "status %c%c", text,
               sizeof text);
  MsgArg args[2] = {MsgArg(static_cast<char>(r.status[0])),
                    nine ? MsgArg(static_cast<unsigned>(r.status[1]))
                         : MsgArg(static_cast<char>(r.status[1]))};
  if (rt_msg_format(line, sizeof line, text, args, 2) < 0) {
    if (nine) std::snprintf(line, sizeof line, "status 9/%u", static_cast<unsigned>(r.status[1]));
    else std::snprintf(line, sizeof line, "status %c%c", r.status[0], r.status[1]);
  }
  std::fprintf(stream, "%s\n", line);
}

const EvCollectorOps kFileOps = {file_make,      file_title, file_copy, file_free, nullptr,
                                 file_serialise, file_print};
EvCollector g_collector{&kFileOps, kEvFileKey, kTitle, sizeof(EvFileRecord), nullptr};

// The zeroed allocation covers absent input: a null operation stays 00 00, which is class 0, and a
// null file block leaves the status bytes zero. The status is copied now because the block itself
// is kept only as a pointer.
EvRecordHeader* file_make(const void* raw) {
  const auto* in = static_cast<const EvFileRaw*>(raw);
  auto* r = static_cast<EvFileRecord*>(std::calloc(1, sizeof(EvFileRecord)));
  if (!r) return nullptr;
  r->header.ops = &kFileOps;
  r->header.key = kEvFileKey;
  if (in->operation) std::memcpy(r->operation, in->operation, 2);
  r->header.words[0] = ev_file_class(r->operation[0], r->operation[1]);
  r->header.words[1] = in->phase;
  if (in->file_block) std::memcpy(r->status, in->file_block + FCD_STATUS, 2);
  r->file_block = in->file_block;
  return &r->header;
}

}  // namespace

// The sets of second bytes tested under 0xFA do not overlap, so the order of the tests does not
// matter. Gaps are meaningful: FA 82 is class 1, but FA 83 falls through to 0.
uint32_t ev_file_class(uint8_t first, uint8_t second) {
  if (first == 0x00) {
    static constexpr uint8_t kCodes[] = {0x06, 0x07, 0x08, 0x09, 0x0B, 0x0C, 0x0F};
    // The position in kCodes decides the class: 00 08 is at index 2 and gives 14. Inserting a code
    // in the middle would renumber those after it.
    for (uint32_t i = 0; i < sizeof kCodes; ++i) {
      if (second == kCodes[i]) return 12 + i;
    }
    return 0;
  }
  if (first != 0xFA) return 0;
  const uint8_t b = second;
  if (b <= 0x05 || b == 0x08) return 5;
  if (b == 0x0E) return 10;
  if ((b >= 0x80 && b <= 0x82) || (b >= 0x84 && b <= 0x86)) return 1;
  if ((b >= 0x8C && b <= 0x8F) || b == 0xC9 || (b >= 0xD6 && b <= 0xDB) || b == 0xDE ||
      b == 0xDF || b == 0xF1 || b == 0xF5 || b == 0xF6 || b == 0xF9) {
    return 6;
  }
  if (b == 0x90 || b == 0x92 || b == 0xCA || b == 0xCC || b == 0xD0 || b == 0xD1 || b == 0xD4 ||
      b == 0xD5) {
    return 9;
  }
  if (b == 0xDC) return 2;
  if (b == 0xDD) return 7;
  if ((b >= 0xE1 && b <= 0xE6) || b == 0xEC || b == 0xED || b == 0xF3 || b == 0xF4) return 11;
  if ((b >= 0xE8 && b <= 0xEB) || b == 0xFE || b == 0xFF) return 8;
  if (b == 0xF7) return 3;
  if (b == 0xF8) return 4;
  return 0;
}

void ev_file_report(uint32_t phase, const unsigned char* operation,
                    const unsigned char* file_block) {
  // Tested for each report, so a consumer registered during a handler call can get the after event
  // without its before event.
  if (!ev_active()) return;
  EvFileRaw raw{phase, operation, file_block};
  EvRecordHeader* record = file_make(&raw);
  if (!record) return;
  ev_dispatch(record);
  file_free(record);
}

int32_t FLTFNDFH(const char* name, void* operation, void* file_block) {
  auto* op = static_cast<const unsigned char*>(operation);
  auto* block = static_cast<const unsigned char*>(file_block);
  ev_file_report(kEvBefore, op, block);
  void* argv[2] = {operation, file_block};
  int32_t result = xe_call_by_name(rt_thread_context(), name, 2, argv);
  // The same pointers are read again, so this event shows the operation and status bytes as the
  // handler left them.
  ev_file_report(kEvAfter, op, block);
  return result;
}

void ev_file_init() { ev_collector_register(&g_collector); }
