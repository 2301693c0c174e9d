// The file-handler call of ZKIMSIOM with its enqueue bracket, the retry of an open that finds
// its file in use by another task.
#include <cstring>

#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

bool enqueued(const Iom& m) {
  const unsigned char* r = m.b.region;
  return r[kRegionEnq1] == 1 && r[kRegionEnq2] == 1 && r[kRegionEnq3] == 1;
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

