/*
 * Carries one DL/I call from the caller's AIB to COBOLDLI and brings the outcome back. aib_call
 * first finds the caller's interface area and work block, because control calls such as TROF and
 * AEON leave their modes in that area and the later steps work in both. For other calls call_form
 * copies the AIB into the area, resolve finds the PCB in the PSB block that ACBTABLE names, and
 * dli_call issues the call and turns the PCB status into AIB codes. INQY is answered inside
 * resolve and does not reach dli_call. The copy goes back to the caller's AIB at the end.
 */
#include "ims/common/imsutr.h"
#include "ims/interfaces/aibcall.h"

using namespace aibcall;

namespace {

constexpr uint8_t kTraceNumber = 0x01;  // DLIAIBX's number in the trace events

// The first three values go out in the area's count halfword, in the place where a normal call
// carries its item count.
constexpr uint16_t kCountTooLarge = 0x0105;
constexpr uint16_t kWrongCount = 0x0106;
constexpr uint16_t kNoPsb = 2;
// Bounds the search by name; a PCB named by number is held against the PSB's count alone.
constexpr uint32_t kScanLimit = 501;

// The same values that TRON and AEOF restore later.
void start_area(unsigned char* a) {
  a[aibif::kKind] = 'I';
  a[aibif::kSuppress] = 'N';
  a[aibif::kAerMode] = 'N';
}

// The trace request is started once here; aib_call afterwards replaces the eight bytes at its
// offset 12, the entry name, on each traced path.
void start_work(unsigned char* w) {
  w[aibwork::kTraceSwitch] = 'Y';
  w[aibwork::kOutputCheck] = 'N';
  ims_utr_start(w + aibwork::kTraceRequest);
}

// The caller's blocks, created on its first call.
void caller_blocks(AibCall& c) {
  c.blocks = ims_blocks(c.ops, c.names);
  bool created = false;
  c.work = ims_alloc(c.ops, c.names, c.blocks, c.blocks.work + aibwork::kCell, aibwork::kSize,
                     aibwork::kBlockId, &created);
  if (created) start_work(c.work);
  c.area = ims_alloc(c.ops, c.names, c.blocks, c.blocks.geti + imscb::kGetiInterfaceCell,
                     aibif::kSize, aibif::kBlockId, &created);
  // Only a new area gets the defaults. Writing them on every call would undo the modes that
  // earlier control calls left there.
  if (created) start_area(c.area);
}

// The control calls: true when the call was one (and is complete).
bool control_call(AibCall& c) {
  // A control call has exactly two items, and its first four bytes are a marker. Read as a count
  // the marker would be X'86860101' or X'86860102', far above 18, so it cannot be mistaken for the
  // count form.
  if (c.passed != 2 || !c.params[0] || !c.params[1]) return false;
  const auto* head = static_cast<const unsigned char*>(c.params[0]);
  const auto* word = static_cast<const unsigned char*>(c.params[1]);
  if (same(head, "\x86\x86\x01\x01", 4)) {
    // With this marker an unknown word falls through to the ordinary call path, whereas the second
    // marker completes the call whatever the word is.
    if (!same(word, "S   ", 4)) return false;
    // The switch is shared by all callers of the process. One byte with no other data depending on
    // it needs no stronger ordering.
    __atomic_store_n(&c.d.pcb_number_mode, 'Y', __ATOMIC_RELAXED);
    return true;
  }
  if (!same(head, "\x86\x86\x01\x02", 4)) return false;
  unsigned char* a = c.area;
  if (same(word, "TROF", 4)) a[aibif::kSuppress] = 'Y';
  if (same(word, "TRON", 4)) a[aibif::kSuppress] = 'N';
  // Both fields change together: the mode selects the entry name and the FIN2 follow-up here, the
  // kind tells the DL/I processor which form is in use.
  if (same(word, "AEON", 4)) {
    a[aibif::kAerMode] = 'Y';
    a[aibif::kKind] = 'R';
  }
  if (same(word, "AEOF", 4)) {
    a[aibif::kAerMode] = 'N';
    a[aibif::kKind] = 'I';
  }
  return true;
}

// A call-form error, reported to the DL/I processor only.
void report(AibCall& c, uint16_t code) {
  // The processor receives the area from the count halfword on, 317 - 4 = 313 bytes, so the code
  // is the first thing it sees.
  put_native16(c.area + aibif::kCount, code);
  unsigned char* count = c.area + aibif::kCount;
  if (code == kWrongCount) {
    c.call(kAibSiteDli, {ims_ref(count, aibif::kSize - aibif::kCount),
                         ims_ref(c.d.status_table, kAibStatusTableSize)});
  } else {
    c.call(kAibSiteDli, {ims_ref(count, aibif::kSize - aibif::kCount), ims_ref(c.params[0], 4),
                         ims_ref(c.params[1], 4)});
  }
}

// The call form: false when the call ends with a report (the AIB neither copied nor changed).
bool call_form(AibCall& c) {
  void* const* p = c.params;
  // The form is told from the first item's value. A big-endian 1 to 18 is a count; a function such
  // as "GU  " reads as X'47552020' in ASCII and is far larger. A null first item gives 0 and is
  // then caught as a missing function.
  const uint32_t n = p[0] ? rt_get_be32(static_cast<const unsigned char*>(p[0])) : 0;
  rt_put_be32(c.work + aibwork::kCountLessOne, static_cast<uint32_t>(c.passed - 1));
  int first;  // the slot of the function
  uint16_t count;
  if (n >= 1 && n <= 18) {
    // A count of 1 cannot cover both the function and the AIB.
    if (n == 1 || c.passed <= 2) {
      report(c, kWrongCount);
      return false;
    }
    // The count item itself is not counted: a count of 5 with five items passed leaves four and is
    // refused. Extra items beyond the count are accepted.
    if (static_cast<uint32_t>(c.passed - 1) < n) {
      report(c, kCountTooLarge);
      return false;
    }
    c.work[aibwork::kCountForm] = 'Y';
    first = 1;
    count = static_cast<uint16_t>(n);
  } else {
    if (c.passed <= 1) {
      report(c, kWrongCount);
      return false;
    }
    c.work[aibwork::kCountForm] = 'N';
    first = 0;
    count = static_cast<uint16_t>(c.passed);
  }
  c.function = static_cast<unsigned char*>(p[first]);
  c.caller_aib = static_cast<unsigned char*>(p[first + 1]);
  c.io = p[first + 2];
  // Slots past the items passed are null, so the SSA list can be read to its end in either form.
  c.ssas = p + first + 3;
  // A missing function or AIB, or an AIB shorter than the 128 bytes the call works on, is not
  // copied or changed: only the wrong-count report is made.
  if (!c.function || !c.caller_aib || rt_get_be32(c.caller_aib + aib::kLength) < aib::kSize) {
    report(c, kWrongCount);
    return false;
  }
  put_native16(c.area + aibif::kCount, count);
  std::memcpy(c.work + aibwork::kFunction, c.function, 4);
  // The area has room for a 4-byte address, so an AIB that does not fit one is a run-time error.
  if (!c.ops.addr32_put(c.area + aibif::kAibAddress, c.caller_aib)) {
    c.ops.error(c.ops.context, kImsErrAddress);
  }
  std::memcpy(c.copy(), c.caller_aib, aib::kSize);
  return true;
}

// --- The AIB checks and the PCB --------------------------------------------------------------

// The resource address field: the PCB's address (which came from a 4-byte cell or lies in the
// module's low storage, so it fits), then in the caller's form.
void set_resource(AibCall& c) {
  c.ops.addr32_put(c.copy() + aib::kResourceAddress, c.pcb);
  address_form(c);
}

// Entry number n (from 1) of the PSB block, or 0 when the resource names none.
uint32_t find_entry(const AibCall& c, const unsigned char* psb) {
  const uint16_t count = native16(psb + kPsbCount);
  const unsigned char* name = c.copy() + aib::kResource;
  // Needs exactly four digits after the sign: "=0012" is entry 12, while "=12  " and "=0000" name
  // no entry. Without number mode the text is compared as an ordinary name.
  if (c.number_mode && name[0] == '=') {
    uint32_t n = 0;
    for (int i = 1; i <= 4; ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= count ? n : 0;
  }
  for (uint32_t n = 1; n <= count && n <= kScanLimit; ++n) {
    if (same(psb + kPsbEntries + kPsbEntrySize * (n - 1), reinterpret_cast<const char*>(name), 8)) {
      return n;
    }
  }
  return 0;
}

bool trace_on(const unsigned char* area) {
  if (area[aibif::kTraceAll] == '!') return true;
  for (uint32_t i = 0; i < 3; ++i) {
    if (area[aibif::kTraceOptions + i] == 'Y') return true;
  }
  return false;
}

void filter_trace(AibCall& c) {
  const bool terminal = c.pcb_type == 'I' || c.pcb_type == 'T';
  switch (c.area[aibif::kTraceFilter]) {
    case 'N': c.work[aibwork::kTraceSwitch] = 'N'; break;
    case 'I': if (!terminal) c.work[aibwork::kTraceSwitch] = 'N'; break;
    case 'D': if (terminal) c.work[aibwork::kTraceSwitch] = 'N'; break;
    default: break;
  }
}

// The functions that must offer an output length above zero, apart from the INQY cases resolve
// exempts.
bool retrieves(const AibCall& c) {
  for (const char* f : {"GU  ", "GHU ", "GN  ", "GHN ", "GNP ", "GHNP", "POS ", "INQY"}) {
    if (c.function_is(f)) return true;
  }
  return false;
}

// Rejects the call with return and reason codes and, when given, a PCB status.
void reject(AibCall& c, uint32_t code, uint32_t reason, const char* status) {
  // A status may be given only once c.pcb is set, which is why resolve calls this after its check
  // for a missing PCB.
  c.codes(code, reason);
  if (status) std::memcpy(c.pcb + kPcbStatus, status, 2);
  trace_finish(c);
}

// The AIB checks and the PCB the AIB names. Answers true when the call goes on to the DL/I
// processor; otherwise the AIB copy holds the outcome (or the INQY answer).
bool resolve(AibCall& c) {
  // Clears what an earlier call left in the caller's AIB; aib_call goes on to the DL/I call only
  // while the return code is zero.
  c.codes(0, 0);
  put_native16(c.work + aibwork::kMoveLength, 0);
  unsigned char* word = c.area + aibif::kTableWord;
  std::memcpy(word, "PCB3", 4);
  if (!ims_call_optional(c.ops, c.names, kAibSiteTable,
                         {ims_ref(word, 4), ims_ref(c.work, aibwork::kSize)}, &c.rc)) {
    // The work block outlives the call, so without this an address from an earlier call would be
    // taken as the answer.
    std::memset(c.work + aibwork::kPsb, 0, 4);
  }
  const auto* psb = static_cast<const unsigned char*>(c.ops.addr32_get(c.work + aibwork::kPsb));
  c.psb = psb;
  if (!psb) {
    put_native16(c.area + aibif::kCount, kNoPsb);
    c.call(kAibSiteDli, {ims_ref(c.area + aibif::kCount, aibif::kSize - aibif::kCount),
                         ims_ref(c.function, 4), ims_ref(c.d.substitute_pcb, kSubstituteSize)});
    c.codes(0x104, 0x20C);
    return false;
  }
  if (!trace_on(c.area)) c.work[aibwork::kTraceSwitch] = 'N';
  const uint32_t n = find_entry(c, psb);
  c.work[aibwork::kSubstitute] = 'N';
  put_native16(c.work + aibwork::kPcbIndex, static_cast<uint16_t>(n));
  if (n) {
    const unsigned char* entry = psb + kPsbEntries + kPsbEntrySize * (n - 1);
    c.pcb = static_cast<unsigned char*>(c.ops.addr32_get(entry + kEntryAddress));
    c.pcb_type = static_cast<char>(entry[kEntryType]);
  }
  // The substitute serves an INQY on an I/O PCB that the PSB does not list. An entry that was
  // found but holds no address is not replaced; it ends with X'104' and X'208' below.
  if (!c.pcb && !n && c.resource_is("IOPCB   ") && c.function_is("INQY")) {
    c.pcb = c.d.substitute_pcb;
    c.pcb_type = 'I';
    c.work[aibwork::kSubstitute] = 'Y';
  }
  if (!c.pcb) {
    c.codes(0x104, 0x208);
    trace_finish(c);
    return false;
  }
  set_resource(c);
  const bool inqy = c.function_is("INQY");
  // These three subfunctions are answered for the I/O PCB alone, so inquire does not see them with
  // another resource.
  if (inqy && !c.resource_is("IOPCB   ") &&
      (c.subfunction_is("ENVIRON ") || c.subfunction_is("PROGRAM ") ||
       c.subfunction_is("DBQUERY "))) {
    reject(c, 0x900, 0, "AD");
    return false;
  }
  filter_trace(c);
  if (retrieves(c)) {
    // Read as signed: a length of X'80000000' or more counts as negative and is refused like zero.
    // Clearing the used length keeps an old value from failing the check in dli_call.
    const auto offered = static_cast<int32_t>(rt_get_be32(c.copy() + aib::kOutputLength));
    if (offered > 0) {
      std::memset(c.copy() + aib::kOutputUsed, 0, 4);
      c.work[aibwork::kOutputCheck] = 'Y';
    } else if (!(inqy && (c.subfunction_is("DBQUERY ") || c.subfunction_is("FIND    ")))) {
      reject(c, 0x104, 0x210, "AJ");
      return false;
    }
  }
  // An INQY ends here in either case, hence false even after a good answer.
  if (inqy) {
    if (c.subfunction_is("        ") || c.subfunction_is("ENVIRON ") ||
        c.subfunction_is("FIND    ") || c.subfunction_is("DBQUERY ") ||
        c.subfunction_is("PROGRAM ")) {
      inquire(c);
      trace_finish(c);
    } else {
      reject(c, 0x104, 0x218, "AQ");
    }
    return false;
  }
  trace_call(c);
  return true;
}

// The DL/I call with its 19 items, then the AIB codes from the PCB status.
void dli_call(AibCall& c) {
  ImsArg args[kMaxParams];
  args[0] = ims_ref(c.area + aibif::kCount, aibif::kSize - aibif::kCount);
  args[1] = ims_ref(c.function, 4);
  args[2] = ims_ref(c.pcb, kPcbSize);
  args[3] = ims_ref(c.io, rt_get_be32(c.copy() + aib::kOutputLength));
  for (int i = 0; i < kSsas; ++i) args[4 + i] = ims_ref(c.ssas[i], 0);
  c.rc = c.ops.call(c.ops.context, c.names.cell(kAibSiteDli), args, kMaxParams, 0, nullptr);

  // The working copy lies inside the area just passed, so the processor can set the used length in
  // it. With 100 bytes offered and 200 used the abend request is sent, and if that returns the
  // caller gets status "AG".
  const auto offered = static_cast<int32_t>(rt_get_be32(c.copy() + aib::kOutputLength));
  const auto used = static_cast<int32_t>(rt_get_be32(c.copy() + aib::kOutputUsed));
  if (c.work[aibwork::kOutputCheck] == 'Y' && used > offered) {
    char word[4];
    std::memcpy(word, "ABND", 4);
    c.call(kAibSiteDli, {ims_ref(c.d.control_word, 2), ims_ref(word, 4),
                         ims_ref(c.d.abend_code, 4)});
    std::memcpy(c.pcb + kPcbStatus, "AG", 2);
    c.codes(0x100, 0x00C);
  } else {
    aib_status_map(c.d.status_table, c.pcb + kPcbStatus, c.copy());
  }
}

// The follow-up of a traced DL/I call.
void follow_up(AibCall& c) {
  if (c.work[aibwork::kTraceSwitch] != 'Y') return;
  trace_result(c);
  char word[4];
  std::memcpy(word, c.area[aibif::kAerMode] == 'Y' ? "FIN2" : "FINT", 4);
  c.call(kAibSiteDli, {ims_ref(c.d.control_word, 2), ims_ref(word, 4), ims_ref(c.pcb, kPcbSize),
                       ims_ref(c.io, 0), ims_ref(c.ssas[0], 0)});
}

}  // namespace

bool AibCall::map(uint8_t function, const void* p, uint32_t length) {
  // The request starts from zeros so that the answer in byte 1 cannot be left over from an earlier
  // request.
  std::memset(mapping, 0, sizeof mapping);
  mapping[0] = function;
  ops.addr32_put(mapping + 2, p);
  rt_put_be32(mapping + 10, length);
  char word[8];
  std::memcpy(word, "ZKPM    ", 8);
  call(kAibSiteSystem, {ims_ref(word, 8), ims_ref(mapping, sizeof mapping)});
  return mapping[1] == 1;
}

ImsNames& aib_names() {
  // The order must follow AibSite, whose values select the name to call; exchanging two names
  // would call the wrong program.
  static ImsNames names{"DBX42LIT", "ACBTABLE", "COBOLDLI", "ZKIMSDCX",
                        "DBX42SET", "DBX42SYS", "ZKIMSUTR", "ZKIMSHEX"};
  return names;
}

// The storage arrives zero-filled and no constructor runs on it, so each field that must not start
// as zero is set here.
void aib_data_start(AibModuleData& d) {
  d.set_up = false;
  d.pcb_number_mode = 'N';
  std::memcpy(d.module_name, "AIBTDLI   ", 10);
  std::memset(d.literals, ' ', sizeof d.literals);
  std::memset(d.control_word, 0xFF, 2);
  std::memcpy(d.abend_code, "0100", 4);
  aib_status_table_init(d.status_table);
  std::memset(d.substitute_pcb, ' ', sizeof d.substitute_pcb);
  std::memset(d.capture_request, 0, sizeof d.capture_request);
  put_native16(d.capture_request, 50);
  std::memcpy(d.capture_request + 8, "AIBTDLI   ", 10);
  d.asked = false;
  d.amode = 0;
  d.uses_pli = 0;
  std::memset(d.pli31, ' ', sizeof d.pli31);
  d.substitute_mapped = false;
  std::memcpy(d.ims_id, "ZKIMSA  ", 8);
  std::memset(d.group, ' ', 8);
  std::memcpy(d.terminal_answer, "TERMINALLOCAL   STARTED ACTIVE  ", 32);
  std::memcpy(d.unknown_answer, "UNKNOWN ", 8);
  d.ready = 1;
}

int32_t aib_call(AibModuleData& d, const ImsOps& ops, const AibOps& aib_ops,
                 void* const* params) {
  AibCall c{d, ops, aib_ops, aib_names(), params};
  c.passed = ops.param_count(ops.context);
  // The linkage has 19 slots, and a larger count from the caller must not lead past them.
  if (c.passed > kMaxParams) c.passed = kMaxParams;
  caller_blocks(c);
  ims_once(ops, c.names, c.blocks, d.set_up, [&] {
    c.call(kAibSiteLiterals, {ims_ref(d.module_name, 10), ims_ref(d.literals, 40)});
    ims_cancel(ops, c.names, kAibSiteLiterals);
  });
  // Control calls end before the trace hooks and before any AIB is looked at.
  if (control_call(c)) return c.rc;
  // Read once, so that one call keeps one mode even if another thread switches it meanwhile.
  c.number_mode = __atomic_load_n(&d.pcb_number_mode, __ATOMIC_RELAXED) == 'Y';

  const ImsTrace trace(ops, c.blocks, kTraceNumber);
  c.rc = trace.before(c.rc);
  std::memcpy(c.work + aibwork::kTraceRequest + 12,
              c.area[aibif::kAerMode] == 'Y' ? "AERTDLI " : "AIBTDLI ", 8);
  // A 3 left by the previous call would otherwise start the data capture at the end of this one.
  put_native16(c.area + aibif::kCapture, 0);

  if (call_form(c)) {
    if (resolve(c) && rt_get_be32(c.copy() + aib::kReturn) == 0) {
      dli_call(c);
      follow_up(c);
    }
    // The copy-back goes to the address this call received.
    std::memcpy(c.caller_aib, c.copy(), aib::kSize);
  }
  if (native16(c.area + aibif::kCapture) == 3) {
    c.call(kAibSiteCapture, {ims_ref(d.capture_request, sizeof d.capture_request)});
  }
  return trace.after(c.rc);
}
