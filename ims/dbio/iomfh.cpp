// The file-handler call of ZKIMSIOM with its enqueue bracket, the retry of an open that finds
// its file in use by another task, and the operator message for errors on library files.
#include <cstring>

#include "ims/common/imswto.h"
#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

bool enqueued(const Iom& m) {
  const unsigned char* r = m.b.region;
  return r[kRegionEnq1] == 1 && r[kRegionEnq2] == 1 && r[kRegionEnq3] == 1;
}

// The name of the operation byte in the module's messages.
const char* operation_name(unsigned char f) {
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

// The length of s (at most n characters) up to its first space.
size_t to_space(const unsigned char* s, size_t n) {
  const void* space = std::memchr(s, ' ', n);
  return space ? static_cast<size_t>(static_cast<const unsigned char*>(space) - s) : n;
}

}  // namespace

void iom_fh_call(Iom& m, unsigned char* opcode, unsigned char* block) {
  unsigned char* resource = m.b.region + kRegionEnq3;
  if (enqueued(m)) ims_call(m.ops.ims, m.names, kIomSiteEnq, {ims_ref(resource, 1)});
  const unsigned char pre[8] = {m.cls(), m.function(), 0, 0, 'P', 'R', 'E', ' '};
  iom_data_hook(m, pre, sizeof pre);
  m.ops.extfh(opcode, block);
  if (enqueued(m)) ims_call(m.ops.ims, m.names, kIomSiteDeq, {ims_ref(resource, 1)});
}

void iom_open_retry(Iom& m, unsigned char* block) {
  unsigned char* delay = m.w + kWDelay;
  const unsigned char c = m.cls(), fn = m.function();
  rt_put_be16(delay + 10, 0);
  if ((c == IOM_CLASS_DATABASE && fn == FH_OP_OPEN_IO && m.remote()) ||
      (c == IOM_CLASS_REMOTE_LIB && fn != FH_OP_OPEN_OUTPUT)) {
    rt_put_be16(delay + 10, 2);
  }
  if (rt_get_be16(delay + 10) == 0) return;
  if (m.st.highest > '1') {
    std::memset(m.w + kWRba, 0, 4);
    const bool database = c == IOM_CLASS_DATABASE || c == IOM_CLASS_UNTRACED;
    if (m.level(database ? kRegionLevelDatabase : kRegionLevelLibrary) > '1') {
      iom_trace_line(m, block);
    }
  }
  delay[12] = 'N';
  std::memset(delay + 4, 0, 4);
  rt_put_be16(delay + 8, 0);
  delay[13] = 'S';
  // The wait runs outside the enqueue, which brackets only the handler call itself.
  while (delay[12] != 'Y') {
    ims_call(m.ops.ims, m.names, kIomSiteDelay, {ims_ref(delay, 16)});
    rt_put_be16(delay + 8, static_cast<uint16_t>(rt_get_be16(delay + 8) + 1));
  }
  if (m.remote()) {
    ims_call(m.ops.ims, m.names, kIomSiteRelay,
             {ims_ref(m.op(), 2), ims_ref(block, m.fcb(block).size())});
  } else {
    iom_fh_call(m, m.op(), block);
  }
}

void iom_copy_name(const IomFcb& f, unsigned char* to) {
  std::memset(to, ' ', kFileNameSize);
  const unsigned char* name = f.file_name();
  if (!name) return;
  // Only the name's own characters: the area behind a shorter name is not the caller's to give.
  size_t n = f.name_length();
  if (n > kFileNameSize) n = kFileNameSize;
  std::memcpy(to, name, n);
}

void iom_library_report(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  unsigned char* name = m.w + kWFileName;
  iom_copy_name(f, name);
  unsigned char* shown = m.w + kWShown;
  unsigned char* text = m.w + kWStatusText;
  ims_call(m.ops.ims, m.names, kIomSiteStatus,
           {ims_ref(m.req + IOM_STATUS, 2), ims_ref(shown, 5), ims_ref(text, 40)});
  unsigned char* op_name = m.w + kWOpName;
  std::memset(op_name, ' ', 8);
  const char* n = operation_name(m.op()[1]);
  std::memcpy(op_name, n, std::strlen(n));

  unsigned char* lines = ims_wto_text(m.b.work);
  size_t at = ims_wto_put(lines, 0, 0, "IO \"", 4);
  at = ims_wto_put(lines, 0, at, op_name, to_space(op_name, 8));
  at = ims_wto_put(lines, 0, at, "\" ERROR ", 8);
  at = ims_wto_put(lines, 0, at, shown, to_space(shown, 5));
  if (at < imscb::kWtoLine) {
    at = ims_wto_put(lines, 0, at, "-", 1);
    ims_wto_put(lines, 0, at, text, 40);
  }
  at = ims_wto_put(lines, 1, 0, "DSN: ", 5);
  size_t length = f.name_length();
  if (length > kFileNameSize) length = kFileNameSize;
  ims_wto_put(lines, 1, at, name, length);
  ims_wto_send(m.ops.ims, m.names, kIomSiteWto, m.b, 2);
}
