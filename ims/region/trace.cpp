// ZKIMSTR's request: the caller's blocks and TRACE-WORK-BLOCK, the first-request set-up, the
// label, the controls, and the write step that feeds the listing and the record file.
#include "ims/region/trace.h"

#include <cstring>

#include "ims/common/imsname.h"

namespace {

constexpr uint8_t kTraceModule = 0x64;

bool word_is(const unsigned char* request, const char* word) {
  return std::memcmp(request + trreq::kFunction, word, 4) == 0;
}

// The caller's TRACE-WORK-BLOCK, obtained from the manager while the anchor cell is null and
// zero-filled when the size cell says it is new; null when the manager gives none.
unsigned char* work_block(TrRun& r) {
  const ImsOps& ims = *r.ops.ims;
  unsigned char* anchor = r.b.work + imscb::kWorkTraceAnchor;
  unsigned char* size_cell = r.b.geti + imscb::kGetiSizeCell;
  std::memset(size_cell, 0, 4);
  if (!ims.addr32_get(anchor)) {
    const uint32_t size = trwork::kSize;
    std::memcpy(size_cell, &size, 4);
    tr_call(r, kImsSiteAlloc,
            {ims_ref(anchor, 4), ims_ref(size_cell, 4), ims_value(uint16_t{trwork::kId})});
  }
  auto* w = static_cast<unsigned char*>(ims.addr32_get(anchor));
  uint32_t left;
  std::memcpy(&left, size_cell, 4);
  if (w && left > 0) {
    std::memset(w, 0, trwork::kSize);
    auto* split = reinterpret_cast<FileNameSplitBlock*>(w + trwork::kSplit);
    rt_put_be16(split->reserved, 24);
    unsigned char* clock = w + trwork::kClock;
    clock[2] = clock[5] = ':';
    clock[8] = '.';
  }
  return w;
}

// The first request of the process: the settings module, the flush switch, the listing, the
// caller's first-request mark, the texts and the banner. The switch is read before the listing
// opens, so that a listing opened with the switch on is written through.
void first_request(TrRun& r) {
  TrState& s = r.s;
  unsigned char* w = r.w;
  char ide[12];
  std::memcpy(ide, "GIDETYPE    ", 12);
  tr_call(r, kTrSiteSet, {ims_ref(ide, 12), ims_ref(w + trwork::kIdeType, 1)});
  if (s.flush != 'Y' && s.flush != 'N') {
    char name[] = "ZKIMS_FLUSHTRACE";
    char first = ' ';
    r.ops.env_name(name, 16);
    r.ops.env_value(&first, 1);
    s.flush = first == 'Y' || first == 'y' ? 'Y' : 'N';
  }
  char parm[8];
  std::memcpy(parm, "GETPARMP", 8);
  std::memset(w + trwork::kCell, 0, 4);
  tr_call(r, kTrSiteSys, {ims_ref(parm, 8), ims_ref(w + trwork::kCell, 4)});
  if (r.ops.ims->addr32_get(w + trwork::kCell)) tr_listing_open(r);
  if (r.call.options) r.call.options[tropt::kFirst] = 'N';
  char key[10];
  std::memcpy(key, "ZKIMSTR   ", 10);
  tr_call(r, kTrSiteLit, {ims_ref(key, 10), ims_ref(s.pool, kTrPoolSize)});
  ims_cancel(*r.ops.ims, *r.ops.names, kTrSiteLit);
  const unsigned char* options = r.b.region + imscb::kRegionTraceOptions;
  if (options[0] > '0' || options[1] > '0' || options[2] > '0') tr_banner(r);
}

bool names_record_file(const unsigned char* options) {
  if (!options) return false;
  return ims_present(options + tropt::kFileName, tropt::kFileNameLength);
}

void dispatch(TrRun& r) {
  unsigned char* q = r.call.request;
  if (word_is(q, "CLER") || word_is(q, "CLEX") || word_is(q, "PAUS") || word_is(q, "WAIT")) return;
  if (word_is(q, "CLOS")) {
    tr_file_close(r);
    tr_listing_close(r.s, r.ops);
    return;
  }
  tr_label(r);
  if (word_is(q, "CALL") || word_is(q, "LINE")) {
    q[trreq::kDone] = 'N';
    tr_write(r);
  } else if (word_is(q, "HASH")) {
    q[trreq::kDone] = 'N';
    std::memcpy(q + trreq::kDataName, r.s.pool + trpool::kRulerName, 8);
    const uint16_t fifty = 50;
    std::memcpy(q + trreq::kLength, &fifty, 2);
    tr_write(r);
  } else if (word_is(q, "STAT")) {
    tr_stat(r);
  } else if (word_is(q, "TIME")) {
    tr_time(r);
  }
}

}  // namespace

// "name:" in the 10 positions of the label: the first position not above blank gets ":".
void tr_label(TrRun& r) {
  unsigned char* label = r.w + trwork::kLabel;
  std::memcpy(label, r.call.request + trreq::kLabel, 8);
  label[8] = label[9] = ' ';
  for (int i = 0; i < 10; ++i) {
    if (label[i] <= ' ') {
      label[i] = ':';
      break;
    }
  }
}

int32_t tr_call(TrRun& r, int site, std::initializer_list<ImsArg> args) {
  r.rc = ims_call(*r.ops.ims, *r.ops.names, site, args);
  return r.rc;
}

void tr_thread_lock(TrRun& r) {
  if (r.threads) ims_call(*r.ops.ims, *r.ops.names, kImsSiteLock, {});
}

void tr_thread_unlock(TrRun& r) {
  if (r.threads) ims_call(*r.ops.ims, *r.ops.names, kImsSiteUnlock, {});
}

void tr_write(TrRun& r) {
  tr_listing_lines(r);
  if (names_record_file(r.call.options)) tr_file_write(r);
  // The flush closes the record file only: the listing cannot be opened again, so closing it
  // after each line would lose every later line; it is written through instead.
  if (r.s.flush == 'Y') tr_file_close(r);
}

int32_t tr_request(TrState& s, const TrOps& ops, const TrCall& call) {
  const ImsOps& ims = *ops.ims;
  TrRun r{s, ops, ims_blocks(ims, *ops.names), nullptr, call, 0, false};
  r.threads = r.b.region[imscb::kRegionLockSwitch] == 1;
  const ImsTrace trace(ims, r.b, kTraceModule);
  r.rc = trace.before(r.rc);
  r.w = work_block(r);
  if (r.w) ims_once(ims, *ops.names, r.b, s.first_done, [&] { first_request(r); });
  std::memcpy(call.request + trreq::kStatus, "0000", 4);
  if (r.w) dispatch(r);
  return trace.after(r.rc);
}
