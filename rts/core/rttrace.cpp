// Trace emission. See rttrace.h for what this module owns and how its words are read.
#include "rts/core/rttrace.h"
#include "rts/core/rtbytes.h"

#include <cstdarg>
#include <cstring>

#include "cobtrace.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/loader/xestate.h"

// Builds trace event records on the caller's stack and passes them to whichever operations table
// is bound at that moment. Registration fills the class and level words from the module's answers
// and the change callback keeps them current; the emitters and tests read them without a lock. An
// API event starts from its id and number, finds a descriptor, turns variable arguments into typed
// entries of an argument list and ends in the same hand-over as the simpler events. Most argument
// entries hold addresses, so the data behind them has to stay alive until the hand-over returns.
RT_MODULE_VERSION("rttrace");

constinit std::atomic<uint32_t> rt_trace_flags{0};
// Starts at the highest value, so a level test of the form "event level below the word" rejects
// ordinary events until registration or a change callback stores a real level.
constinit std::atomic<uint32_t> rt_trace_level{kTraceOff};
constinit std::atomic<uint32_t> rt_trace_option{0};
constinit std::atomic<uint32_t>* rt_trace_flags_ptr = &rt_trace_flags;
constinit std::atomic<uint32_t>* rt_trace_level_ptr = &rt_trace_level;
constinit void* rt_trace_component = nullptr;

// The position is the class index: entry i belongs to bit i - 1, and entry 0 stands for the whole
// word. Registration and the change callback both rely on this order, so a name moved here
// switches a different bit.
const char* const rt_trace_class_names[kTraceClassCount] = {
    "ALL",    "PGM",    "SYSPGM",   "CONTAINER", "MEMORY",    "PGMLOAD", "EXTERNAL", "ZKPM",
    "JSEM",   "SIGNAL", "FSYS",     "ZKENTMAP",  "API",       "PGMSEARCH", "ENV",    "THREAD",
};

namespace {

constexpr uint32_t kModeTracing = 0x01;  // mode bit of ThreadCallState cleared during a hand-over
constexpr uint32_t kPackedForm = 0x2000; // slot 13 option: the packed form of rt_trace_event_args
constexpr uint32_t kAddressLength = sizeof(void*);

// --- The built-in operations table ---

int32_t ctf_fail_forward(...) { return -1; }
// The typed failures exist because these slots have their own signatures. Answering -1 makes
// registration stop at its first step, leaving the class and level words untouched.
int32_t ctf_fail_property_get(uint32_t, void**, const char*, uint32_t, uint32_t*) { return -1; }
int32_t ctf_fail_tracer_get(uint32_t, const char*, void**) { return -1; }
int32_t ctf_fail_level_get(uint32_t, void**, uint32_t*) { return -1; }
int32_t ctf_fail_trace(uint32_t, void**, const TraceEvent*) { return -1; }
int32_t ctf_fail_notify(uint32_t, const CtfNotifyBlock*) { return -1; }
int32_t ctf_inactive(uint32_t) { return 0; }

constexpr CtfOps make_builtin_ops() {
  // Value initialisation leaves the unused words null; the slots assigned below are the ones that
  // can be called.
  CtfOps ops{};
  ops.comp_property_get = ctf_fail_property_get;
  ops.comp_property_set = ops.dest = ops.emitter = ops.emitter_property_get =
      ops.emitter_property_set = ops.level = ops.trace_text = ops.tracer_notify = ctf_fail_forward;
  ops.tracer_get = ctf_fail_tracer_get;
  ops.tracer_level_get = ctf_fail_level_get;
  ops.trace = ctf_fail_trace;
  ops.notify = ctf_fail_notify;
  ops.activate = ops.option_set1 = ops.option_set2 = ops.option_set3 = ctf_inactive;
  return ops;
}

// Read by every emitter without a lock; the binding replaces it with a release store.
constinit std::atomic<const CtfOps*> trace_ops{&rt_trace_builtin_ops};

// Clears mode bit 0x01 of the calling thread's call state for the life of the object and then
// restores the bit as it was. A thread without a context or call state is left alone: an emitter
// must never make one.
class TracingModeCleared {
 public:
  TracingModeCleared() {
    ThreadContext* ctx = rt_thread_context_peek();
    if (!ctx) return;
    // The slot may still be empty for a thread that has a context; state_ then stays null and the
    // destructor does nothing.
    state_ = static_cast<ThreadCallState*>(rt_context_slot(ctx, kSlotCallState));
    if (!state_) return;
    // Only the one bit is saved, not the whole word, so other mode bits changed during the
    // hand-over survive the restore. A nested object saves 0 and therefore leaves the bit clear
    // for the outer one.
    saved_ = state_->mode_bits & kModeTracing;
    state_->mode_bits &= ~kModeTracing;
  }
  ~TracingModeCleared() {
    if (state_) state_->mode_bits |= saved_;
  }
  // A copy would restore the bit a second time, at the end of its own lifetime.
  TracingModeCleared(const TracingModeCleared&) = delete;
  TracingModeCleared& operator=(const TracingModeCleared&) = delete;

 private:
  ThreadCallState* state_ = nullptr;
  uint32_t saved_ = 0;
};

void hand_over(uint32_t option, TraceEvent* event) {
  // The table is fetched anew for each event, so a newly installed table takes effect at the next
  // hand-over. The component goes by address, as slot 13 expects.
  rt_trace_ops()->trace(option, &rt_trace_component, event);
}

TraceEvent make_event(uint32_t id, uint32_t level, uint32_t count, const uint32_t* types,
                      const uint32_t* lengths, const void* values) {
  // The level argument carries two things: 0x1003 becomes flags 0x1000 and level 3. The three
  // array pointers are borrowed, not copied, so the caller's arrays must outlive the hand-over.
  TraceEvent event{};
  event.flags = level & kTraceFlagEvent;
  event.id = id;
  event.level = level & ~kTraceFlagEvent;
  event.count = count;
  event.lengths = lengths;
  event.types = types;
  event.values = values;
  return event;
}

// --- Arguments of an ordinary-form event ---

constexpr size_t kCobolNameMax = 259;

// Parallel arrays of which the first count entries are valid; the rest is uninitialised. Entries
// may point into names of the same object, so a copied list would still refer to the original's
// buffers.
struct ArgList {
  uint32_t types[kTraceMaxArgs];
  uint32_t lengths[kTraceMaxArgs];
  uint64_t values[kTraceMaxArgs];
  uint32_t count = 0;
  char names[kTraceMaxArgs][kCobolNameMax + 1];  // converted COBOL names (code 40)

  bool full() const { return count == kTraceMaxArgs; }
  // Does no bounds check: the caller must know that count is below kTraceMaxArgs, either by
  // testing full() or by adding a small fixed number of arguments.
  void add(uint32_t type, uint32_t length, uint64_t value) {
    types[count] = type;
    lengths[count] = length;
    values[count] = value;
    ++count;
  }
  // Stores the address, not the datum, which must remain readable until the event has been handed
  // over.
  void add_at(uint32_t type, uint32_t length, const void* at) {
    add(type, length, reinterpret_cast<uintptr_t>(at));
  }
  // The length travels with the address, so the text needs no terminating NUL; fixed-width name
  // fields depend on that.
  void add_text(const char* text, size_t length) {
    add_at(TRACE_ARG_TEXT, static_cast<uint32_t>(length), text);
  }
  void add_text(const char* text) { add_text(text, std::strlen(text)); }
};

const unsigned char* bytes(uintptr_t v) { return reinterpret_cast<const unsigned char*>(v); }

template <typename T>
T load(uintptr_t v, size_t offset = 0) {
  T value;
  // Copied bytewise because record fields can lie at unaligned offsets, such as the pointer read
  // at offset 20.
  std::memcpy(&value, bytes(v) + offset, sizeof value);
  return value;
}
uintptr_t load_word(uintptr_t v, size_t index) {
  // The index counts pointer-width words, not bytes: index 2 is byte offset 16 where pointers have
  // 8 bytes.
  return load<uintptr_t>(v, index * sizeof(uintptr_t));
}
const char* load_text(uintptr_t v, size_t offset) {
  return reinterpret_cast<const char*>(load<uintptr_t>(v, offset));
}

// Length of an 8-character name field: up to the first space or NUL.
size_t name_field_length(const char* field) {
  // A field holding "PAY" and five spaces gives 3. A name that fills the field gives 8 without
  // looking at a ninth byte, since such a field has no terminator.
  size_t n = 0;
  while (n < 8 && field[n] != ' ' && field[n] != '\0') ++n;
  return n;
}

// The COBOL name at v, ended by a space or NUL, at most kCobolNameMax characters.
size_t cobol_name_copy(const char* name, char* target) {
  size_t n = 0;
  // The limit is tested before the character is read. A longer name is cut at 259 characters,
  // which leaves room for the NUL in a 260-byte target.
  while (n < kCobolNameMax && name[n] != ' ' && name[n] != '\0') {
    target[n] = name[n];
    ++n;
  }
  target[n] = '\0';
  return n;
}

// The sub-lists of code 26. Each code reuses the current argument, because the record pointer was
// already taken when code 26 was met; without the flag the loop would read a variable argument the
// caller did not pass. Code 27 comes first and reports the kind byte that selected the list.
constexpr uint16_t kSubListNames0[] = {27 | kTraceCodeSameArg, 20 | kTraceCodeSameArg,
                                       21 | kTraceCodeSameArg, 22 | kTraceCodeSameArg,
                                       23 | kTraceCodeSameArg};
constexpr uint16_t kSubListNames1[] = {27 | kTraceCodeSameArg, 24 | kTraceCodeSameArg,
                                       25 | kTraceCodeSameArg};
constexpr uint16_t kSubListNames2[] = {27 | kTraceCodeSameArg, 17 | kTraceCodeSameArg,
                                       18 | kTraceCodeSameArg, 19 | kTraceCodeSameArg};

// Makes the trace argument of one code from v. Returns the code's last value (non-zero or zero).
bool make_argument(ArgList& args, uint16_t code, uintptr_t v) {
  switch (code) {
    case 1:
      args.add(TRACE_ARG_VALUE, kAddressLength, v);
      return v != 0;
    case 14: {
      // Here v points to a variable holding the address. The content is reported, so an exit event
      // shows what the routine stored there.
      uintptr_t address = load_word(v, 0);
      args.add(TRACE_ARG_VALUE, kAddressLength, address);
      return address != 0;
    }
    case 2:
      if (v == 0) {
        // A null string is reported as the pointer value 0, which keeps it distinct from an empty
        // text.
        args.add(TRACE_ARG_VALUE, kAddressLength, 0);
      } else {
        args.add_text(reinterpret_cast<const char*>(v));
      }
      return false;
    case 3: case 7: case 8: case 9: case 32: case 33: case 38: case 39:
      // The entry keeps the address v; the number is loaded here just for the zero test.
      args.add(TRACE_ARG_NATIVE, 4, v);
      return load<uint32_t>(v) != 0;
    case 10:
      // Same form as code 3, but the number is never read here and counts as zero.
      args.add(TRACE_ARG_NATIVE, 4, v);
      return false;
    case 4:
      args.add(TRACE_ARG_NATIVE, 8, v);
      return load<uint64_t>(v) != 0;
    case 29:
      args.add(TRACE_ARG_NATIVE, 2, v);
      return load<uint16_t>(v) != 0;
    case 5:
      args.add(TRACE_ARG_BIG_ENDIAN, 4, v);
      // Loading in native byte order is enough, as a value is zero in either order or in neither.
      return load<uint32_t>(v) != 0;
    case 6:
      args.add(TRACE_ARG_BIG_ENDIAN, 8, v);
      return load<uint64_t>(v) != 0;
    case 30:
      args.add(TRACE_ARG_BIG_ENDIAN, 2, v);
      return load<uint16_t>(v) != 0;
    case 35:
      args.add(TRACE_ARG_BIG_ENDIAN, 1, v);
      return bytes(v)[0] != 0;
    // Codes 11, 12, 13 and 27 address a field at a fixed offset inside the record at v, without
    // reading it at this point.
    case 11: args.add(TRACE_ARG_NATIVE, 4, v + 4); return false;
    case 12: args.add(TRACE_ARG_NATIVE, 8, v + 8); return false;
    case 13: args.add(TRACE_ARG_NATIVE, 4, v + 24); return false;
    case 27: args.add(TRACE_ARG_BIG_ENDIAN, 1, v + 8); return false;
    case 34: {
      constexpr size_t kLoadStatusError = 528;  // the run-time error number of a LoadStatus
      args.add(TRACE_ARG_NATIVE, 4, v + kLoadStatusError);
      return load<uint32_t>(v, kLoadStatusError) != 0;
    }
    case 17: case 24: case 20: case 21: case 22: case 23: {
      // Offsets of 8-character fields within the record: codes 20 to 23 lie side by side at 26,
      // 34, 42 and 50, while 17 and 24 belong to other record layouts at 12 and 20.
      size_t offset = code == 17 ? 12 : code == 24 ? 20 : code == 20 ? 26 : code == 21 ? 34
                    : code == 22 ? 42 : 50;
      const char* field = reinterpret_cast<const char*>(v + offset);
      args.add_text(field, name_field_length(field));
      return false;
    }
    case 18: case 28: case 19: {
      // The record holds a pointer to the text at this offset, unlike the codes above, whose
      // characters lie in the record itself.
      const char* text = load_text(v, code == 19 ? 32 : 20);
      args.add_text(text ? text : "<NULL>");
      return false;
    }
    case 25: {
      const char* counted = load_text(v, 16);
      if (!counted) {
        args.add_text("", 0);
      } else {
        // The text is preceded by a two-byte length, high byte first: bytes 1 and 2 give 1 * 256 +
        // 2 = 258. The text starts after them.
        auto length = static_cast<uint16_t>(bytes(reinterpret_cast<uintptr_t>(counted))[0] << 8 |
                                            bytes(reinterpret_cast<uintptr_t>(counted))[1]);
        args.add_text(counted + 2, length);
      }
      return false;
    }
    case 31: {
      // The name is sought in two places: first through the record that word 1 points to, then in
      // word 0 of v itself. Question marks appear when neither has one.
      uintptr_t record = load_word(v, 1);
      const char* name = record ? reinterpret_cast<const char*>(load_word(record, 0)) : nullptr;
      if (!name) name = reinterpret_cast<const char*>(load_word(v, 0));
      args.add_text(name ? name : "????");
      return false;
    }
    case 36: case 37: {
      uintptr_t record = load_word(v, 1);
      // Code 36 takes word 2 of the linked record and code 37 word 1. A missing record or text
      // still adds an empty argument, so the positions of later arguments do not shift.
      const char* text = record ? reinterpret_cast<const char*>(load_word(record, code == 36 ? 2 : 1))
                                : nullptr;
      args.add_text(text ? text : "");
      return false;
    }
    case 40: {
      // The buffer has the index of the entry about to be added, so several converted names in one
      // event never share storage.
      char* target = args.names[args.count];
      size_t length = cobol_name_copy(reinterpret_cast<const char*>(v), target);
      args.add_text(target, length);
      return false;
    }
    default:  // 15, 16 and unknown codes: v is passed over
      return false;
  }
}

const TraceDescriptor* descriptor_of(uint32_t id, uint32_t number) {
  // The id must come without bit 31, as the groups store it. An unknown id or a number past the
  // group's end gives null, and the caller then emits the number alone.
  for (size_t i = 0; i < rt_trace_descriptor_groups; ++i) {
    const TraceDescriptorGroup& group = rt_trace_descriptor_tables[i];
    if (group.id != id) continue;
    // A shared group ignores the number, which may be larger than the group's count of 1.
    if (group.shared) return &group.entries[0];
    return number < group.count ? &group.entries[number] : nullptr;
  }
  return nullptr;
}

}  // namespace

// Constant initialisation makes the table usable from the first instruction, so an emitter called
// during static initialisation already finds valid slots.
constinit const CtfOps rt_trace_builtin_ops = make_builtin_ops();

// The acquire load pairs with the release store of the install, so a thread that sees a new table
// also sees its slots filled.
const CtfOps* rt_trace_ops() { return trace_ops.load(std::memory_order_acquire); }

void rt_trace_ops_install(const CtfOps* ops) {
  // Only the pointer is kept, so the table must stay valid for as long as an emitter may still be
  // using it.
  trace_ops.store(ops ? ops : &rt_trace_builtin_ops, std::memory_order_release);
}

void rt_trace_class_set(uint32_t index, uint32_t on) {
  if (index == 0) {
    // Switching on "ALL" stores 0xFFFFFCFF: SIGNAL and FSYS need their own switch afterwards. The
    // store replaces the word, so it also drops those two if they were on.
    rt_trace_flags.store(on ? ~(kTraceClassSignal | kTraceClassFsys) : 0,
                         std::memory_order_relaxed);
  } else if (index < kTraceClassCount) {
    // Index 5, "PGMLOAD", gives 1 << 4 = 0x10. The atomic or/and leaves concurrent changes to
    // other bits intact; an index of 16 or more changes nothing.
    uint32_t bit = 1u << (index - 1);
    if (on) {
      rt_trace_flags.fetch_or(bit, std::memory_order_relaxed);
    } else {
      rt_trace_flags.fetch_and(~bit, std::memory_order_relaxed);
    }
  }
}

// Steps: get the component "ZK.RTS" (slot 10; failure ends here), ask the module for each class
// (slot 2) and take its answer, fetch the level (slot 11), ask to be told of changes (slot 14).
void rt_trace_register() {
  const CtfOps* ops = rt_trace_ops();
  if (ops->tracer_get(0x40000000u, "ZK.RTS", &rt_trace_component) != 0) return;
  // Index 0 must be asked first, because "ALL" overwrites the whole word; the later answers then
  // refine it class by class. A class whose query fails keeps the state it has.
  for (uint32_t i = 0; i < kTraceClassCount; ++i) {
    uint32_t enabled = 0;
    if (ops->comp_property_get(0x20000001u, &rt_trace_component, rt_trace_class_names[i], 0,
                               &enabled) == 0) {
      rt_trace_class_set(i, enabled);
    }
  }
  // Starts from the present level, and stores nothing if the query fails.
  uint32_t level = rt_trace_level.load(std::memory_order_relaxed);
  if (ops->tracer_level_get(0, &rt_trace_component, &level) == 0) {
    rt_trace_level.store(level, std::memory_order_relaxed);
  }
  // Names the callback that will apply later changes. The result of the request is not tested, and
  // the words read above stay in force either way.
  CtfNotifyBlock block{0, rt_trace_component, rt_trace_change_callback};
  ops->notify(0, &block);
}

void rt_trace_change_callback(void*, uint32_t what, const void* data) {
  if (!data) return;
  if (what == 1) {
    uint32_t level;
    // Copied out because data is untyped and need not be aligned for a 32-bit read.
    std::memcpy(&level, data, sizeof level);
    rt_trace_level.store(level, std::memory_order_relaxed);
  } else if (what == 0) {
    const auto* change = static_cast<const CtfClassChange*>(data);
    // A record without flag bit 0 does not describe a class by name, so its other fields are not
    // used.
    if (!(change->flags & 1) || !change->name) return;
    for (uint32_t i = 0; i < kTraceClassCount; ++i) {
      if (std::strcmp(change->name, rt_trace_class_names[i]) == 0) {
        // Goes through the same setter as registration, so the name "ALL" replaces the entire word
        // here too. A name not in the table changes nothing.
        rt_trace_class_set(i, change->on);
        return;
      }
    }
  }
}

void rt_trace_event(uint32_t id, uint32_t level, uint32_t count, const uint32_t* types,
                    const uint32_t* lengths, const uint64_t* values) {
  TraceEvent event = make_event(id, level, count, types, lengths, values);
  // The option is tested first, and the call state is touched only once initialisation is visible.
  // The guard object needs a scope around the hand-over, hence the two branches.
  if (rt_trace_option.load(std::memory_order_relaxed) &&
      _zKinit.load(std::memory_order_acquire) != 0) {
    TracingModeCleared cleared;
    hand_over(0, &event);
  } else {
    hand_over(0, &event);
  }
}

void rt_trace_event_args(uint32_t id, uint32_t level, uint32_t count, uint32_t type,
                         uint32_t length, const void* data) {
  // One type and one length describe all count values. Both are parameters of this call, so their
  // addresses hold until the hand-over returns.
  TraceEvent event = make_event(id, level, count, &type, &length, data);
  // The mode bit is cleared unconditionally here, without the option and initialisation tests of
  // the ordinary form.
  TracingModeCleared cleared;
  hand_over(kPackedForm, &event);
}

void rt_trace_api_number(uint32_t id, uint32_t level, uint32_t number) {
  uint32_t type = TRACE_ARG_NATIVE;
  uint32_t length = 4;
  // A native argument's slot holds the address of the number, not the number; the parameter lives
  // long enough because the event is handed over before the return.
  uint64_t value = reinterpret_cast<uintptr_t>(&number);
  rt_trace_event(id, level, 1, &type, &length, &value);
}

void rt_trace_api(uint32_t id, uint32_t level, uint32_t number, ...) {
  if (!(id & kTraceApiArgs)) {
    rt_trace_event(id, level, 0, nullptr, nullptr, nullptr);
    return;
  }
  // Groups and emitted events use the plain id: 0x80000038 becomes 0x38.
  id &= ~kTraceApiArgs;
  ArgList args;
  // The number takes the first of the seven places, leaving six for described arguments.
  args.add_at(TRACE_ARG_NATIVE, 4, &number);
  if (const TraceDescriptor* entry = descriptor_of(id, number)) {
    const uint16_t* codes = entry->data();
    size_t remaining = entry->size();
    va_list ap;
    va_start(ap, number);
    uintptr_t v = 0;
    bool have_v = false;
    // The list ends at code 0, after all eight codes, or when the argument list is full. The last
    // test is also what keeps the unchecked add within its arrays.
    while (remaining > 0 && codes[0] != 0 && !args.full()) {
      uint16_t code = codes[0];
      ++codes;
      --remaining;
      // One variable argument can feed several codes: {31, 36 | S, 37 | S} reads a single record
      // pointer and yields three texts. Every code without the flag consumes another argument, so
      // callers must pass them in descriptor order.
      if (!(code & kTraceCodeSameArg) || !have_v) {
        v = va_arg(ap, uintptr_t);
        have_v = true;
      }
      // Strips the three flag bits, so that 0x8024 becomes code 36.
      uint16_t kind = code & 0x1FFF;
      if (kind == 26) {
        // The rest of the list becomes the sub-list the record's kind byte chooses.
        switch (bytes(v)[8]) {
          case 0: codes = kSubListNames0; remaining = std::size(kSubListNames0); break;
          case 1: codes = kSubListNames1; remaining = std::size(kSubListNames1); break;
          case 2: codes = kSubListNames2; remaining = std::size(kSubListNames2); break;
          default: remaining = 0; break;
        }
        // Code 26 adds no argument of its own, and the loop goes on with the first code of the
        // chosen sub-list.
        continue;
      }
      bool last = make_argument(args, kind, v);
      // The test comes after the argument has been added, so the deciding value is part of the
      // event. With {32 | E, 5} a non-zero result is reported alone, while a result of 0 is
      // followed by the second argument.
      if ((code & kTraceCodeEndIfZero) && !last) break;
      if ((code & kTraceCodeEndIfSet) && last) break;
    }
    va_end(ap);
  }
  rt_trace_event(id, level, args.count, args.types, args.lengths, args.values);
}

void rt_trace_loader_event(uint32_t type, const char* program_name, uint32_t header_flags,
                           bool system_program, const char* module_name, const void* address) {
  uint32_t cls = system_program ? kTraceClassSysPgm : kTraceClassPgm;
  // The event passes when its level is not below the level word: with the word at 2, level 3
  // events are emitted but type 7, at level 0, is not.
  uint32_t level = type == 7 ? 0 : 3;
  if (!(rt_trace_flags.load(std::memory_order_relaxed) & cls) ||
      level < rt_trace_level.load(std::memory_order_relaxed)) {
    return;
  }
  rt_trace_loader_emit(type, level, program_name, header_flags, module_name, address);
}

void rt_trace_loader_emit(uint32_t type, uint32_t level, const char* program_name,
                          uint32_t header_flags, const char* module_name, const void* address) {
  ArgList args;
  args.add_text(program_name ? program_name : "????");
  // The flags go by address and the parameter stays alive until the event is handed over; the
  // address argument below is itself the value reported.
  args.add_at(TRACE_ARG_NATIVE, 4, &header_flags);
  if (module_name) {
    args.add_text(module_name);
  } else if (address) {
    args.add_at(TRACE_ARG_VALUE, kAddressLength, address);
  }
  rt_trace_event(type, level | kTraceFlagEvent, args.count, args.types, args.lengths, args.values);
}

bool rt_trace_pgmload_on(uint32_t max_level) {
  return (rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassPgmLoad) &&
         rt_trace_level.load(std::memory_order_relaxed) <= max_level;
}

bool rt_trace_pgmload_events_on() {
  // The class word is read once, so both class tests judge the same state even if another thread
  // changes it meanwhile.
  uint32_t flags = rt_trace_flags.load(std::memory_order_relaxed);
  return (flags & kTraceClassPgmLoad) &&
         (rt_trace_level.load(std::memory_order_relaxed) < 2 || (flags & kTraceClassContainer));
}

void zK_CTF_TRACE(uint32_t level, const char* text) {
  // Only the level decides here; the class word is not consulted.
  if (!text || level < rt_trace_level.load(std::memory_order_relaxed)) return;
  uint32_t type = TRACE_ARG_TEXT;
  auto length = static_cast<uint32_t>(std::strlen(text));
  uint64_t value = reinterpret_cast<uintptr_t>(text);
  rt_trace_event(kTraceEventText, level, 1, &type, &length, &value);
}

void rt_trace_error_event(uint32_t n, uint32_t kind, const char* text, const char* extra) {
  // Run-time errors bypass the class word and the usual level comparison: any level word other
  // than kTraceOff lets them through, even one above their own level 3.
  if (rt_trace_level.load(std::memory_order_relaxed) == kTraceOff) return;
  // The arguments are declared big-endian, so the numbers are converted into local bytes that live
  // until the hand-over below.
  unsigned char n_be[4];
  unsigned char kind_be[4];
  rt_put_be32(n_be, n);
  rt_put_be32(kind_be, kind);
  ArgList args;
  args.add_at(TRACE_ARG_BIG_ENDIAN, 4, n_be);
  args.add_at(TRACE_ARG_BIG_ENDIAN, 4, kind_be);
  // At most four arguments arise, so the list cannot overflow. With text null and extra given,
  // extra takes the third place.
  if (text) args.add_text(text);
  if (extra) args.add_text(extra);
  rt_trace_event(kTraceEventError, 3 | kTraceFlagEvent, args.count, args.types, args.lengths,
                 args.values);
}

// --- Descriptor tables ---
//
// Codes as rttrace.h's callers pass them: each entry lists what its routine or operation takes,
// entry events its parameters, exit events its result first.

namespace {

// Flags combined with a code in the tables below, as in 36 | S = 0x8024. They occupy the top three
// bits, so codes must stay below 0x2000.
constexpr uint16_t S = kTraceCodeSameArg;
constexpr uint16_t Z = kTraceCodeEndIfZero;
constexpr uint16_t E = kTraceCodeEndIfSet;

// Group 0x2C and 0x2D: a family of operations on name records that the library never emits
// itself. Entries pass a handle, a value and the operation's name record (its names through the
// sub-list of code 26); exits report the status, alone when it is not 0 (but number 39, which always goes on).
constexpr size_t kFamilyOps = 53;
constexpr std::array<TraceDescriptor, kFamilyOps> family_entry_table() {
  std::array<TraceDescriptor, kFamilyOps> t{};
  // The remaining elements are 0, and the first of them ends the list.
  for (auto& e : t) e = {1, 3, 26};
  return t;
}
constexpr std::array<TraceDescriptor, kFamilyOps> family_exit_table() {
  std::array<TraceDescriptor, kFamilyOps> t{};
  for (size_t i = 0; i < kFamilyOps; ++i) {
    t[i] = {static_cast<uint16_t>(i == 39 ? 3 : 3 | E), 10, 0};
  }
  return t;
}
constexpr auto kFamilyEntry = family_entry_table();
constexpr auto kFamilyExit = family_exit_table();

// In this and the following tables the position is the operation's number, so an unused number
// needs an empty entry to keep the later ones in place.
constexpr TraceDescriptor kSubsystem[] = {
    {5, 1},  // CBL_SUBSYSTEM: function, parameter block
    {3},     // cancel
    {3},     // cancel, second form
    {3, 3},  // id inheritance
};

// File-system driver operations 0-18 (2, 3 and 4 are not used).
constexpr TraceDescriptor kFsysEntry[] = {
    {2},        {1},     {},      {},         {},      {2},     {2, 3},  {1},
    {1, 4, 3},  {1, 4, 3}, {1, 4}, {1, 4, 4}, {1, 4, 4}, {1, 3}, {1, 4},  {1},
    {2},        {1},     {1},
};
// Codes without S each take their own argument: number 5 needs three, of which 11 and 12 read
// fields of the second and third. With E, a non-zero status ends the list before the results are
// touched.
constexpr TraceDescriptor kFsysExit[] = {
    {9},           {9},           {},            {},          {},
    {9 | E, 11, 12}, {9 | E, 14}, {9},           {9 | E, 3},  {9 | E, 3},
    {9 | E, 4},    {9},           {9},           {9 | E, 13}, {9},
    {9},           {9 | E, 14},   {9 | E, 2},    {9},
};

// Only number 4 has described arguments; events 0 to 3 carry just their number.
constexpr TraceDescriptor kOsError[] = {{}, {}, {}, {}, {3, 3, 2}};
constexpr TraceDescriptor kEntryMap[] = {
    {2}, {2, 1}, {2, 1}, {2, 1}, {2}, {2}, {1}, {1},
};

// API routines 0-90: entry events take the routine's parameters.
constexpr TraceDescriptor kApiEntry[] = {
    {2, 3, 1}, {2, 3, 1}, {40, 1}, {3, 2}, {}, {}, {3}, {},   // 0-7
    {2}, {2},                                                 // 8-9 getenv, putenv
    {1}, {1, 3}, {1}, {1}, {1, 3}, {1, 3, 1},                 // 10-15 data contexts
    {40, 35},                                                 // 16 CBL_LOCATE_FILE
    {2, 35, 35, 35}, {2, 35, 35, 35},                         // 17-18 create, open
    {5, 6, 5, 35}, {5, 6, 5, 35}, {5}, {2},                   // 19-22 read, write, close, delete
    {}, {},                                                   // 23-24 not used
    {1}, {1}, {1},                                            // 25-27
    {14, 5, 5}, {1}, {14, 5}, {14, 5}, {14, 5}, {1},          // 28-33 memory
    {1}, {1}, {1},                                            // 34-36 module binding
    {14}, {14}, {14, 3}, {14, 3}, {14, 3},                    // 37-41 events
    {14}, {14}, {14}, {14}, {14}, {14}, {14}, {14}, {14}, {14}, {14}, {14},  // 42-53 monitors
    {14}, {14}, {14}, {14},                                   // 54-57 mutexes
    {14, 3}, {14}, {14, 3}, {14},                             // 58-61 semaphores
    {1, 1, 1, 3, 3}, {1, 1, 1, 3, 3},                         // 62-63 CBL_THREAD_CREATE
    {14}, {1, 14}, {3}, {14}, {14, 1}, {14}, {14}, {14},      // 64-71
    {14}, {}, {}, {14}, {14}, {}, {3}, {}, {14, 1},           // 72-80
    {},                                                       // 81 CBL_THREAD_YIELD
    {1, 1}, {1, 1, 1, 3}, {1, 1}, {1, 1}, {1}, {1, 1}, {1, 1}, {}, {},  // 82-90
};
static_assert(std::size(kApiEntry) == 91);

// Exit events: the result first.
constexpr std::array<TraceDescriptor, 91> api_exit_table() {
  std::array<TraceDescriptor, 91> t{};
  // The result alone is the default; the assignments below replace it for routines that also hand
  // something back.
  for (auto& e : t) e = {32};
  t[3] = {32, 1};                   // cobgetfuncaddr: the address found
  // Code 2 reports a value that was not found as pointer 0.
  t[8] = {2};                       // cobgetenv: the value
  t[17] = {32 | E, 5};              // CBL_CREATE_FILE: the handle when created
  t[18] = {32 | E, 3, 35};          // CBL_OPEN_FILE
  t[28] = {32 | E, 14};             // CBL_ALLOC_MEM: the storage
  t[62] = t[63] = {32 | E, 14};     // CBL_THREAD_CREATE: the thread
  return t;
}
constexpr auto kApiExit = api_exit_table();

constexpr TraceDescriptor kSearchStart[] = {{2}};
// With a null entry the list stops after that argument and the name is not read.
constexpr TraceDescriptor kSearchEnd[] = {{1 | Z, 2}};  // the entry found, and its name
constexpr TraceDescriptor kEnvironment[] = {{2}, {2}, {2, 2}};
// Number 8 differs from its neighbours: it takes a text and a value instead of a program record.
constexpr TraceDescriptor kProgramRecord[] = {
    {31, 36 | S, 37 | S}, {31, 36 | S, 37 | S}, {31, 36 | S, 37 | S}, {31, 36 | S, 37 | S},
    {31, 36 | S, 37 | S}, {31, 36 | S, 37 | S}, {31, 36 | S, 37 | S}, {31, 36 | S, 37 | S},
    {2, 1},  // 8 module load
    {31},
};

// Deduces the count from the table, so the bound tested in descriptor_of follows when entries are
// added. Only a pointer is kept, so the table needs static storage.
template <size_t N>
constexpr TraceDescriptorGroup group(uint32_t id, const TraceDescriptor (&t)[N]) {
  return {id, N, false, t};
}
// The same for tables computed at compile time, which are std::array objects rather than plain
// arrays.
template <size_t N>
constexpr TraceDescriptorGroup group(uint32_t id, const std::array<TraceDescriptor, N>& t) {
  return {id, N, false, t.data()};
}

}  // namespace

// Ids are listed without bit 31, and the search stops at the first match, so an id may appear only
// once. The two shared groups are written out because the helper always sets shared to false.
const TraceDescriptorGroup rt_trace_descriptor_tables[] = {
    group(0x2C, kFamilyEntry),   group(0x2D, kFamilyExit),  group(0x32, kSubsystem),
    group(0x34, kFsysEntry),     group(0x35, kFsysExit),    group(0x36, kOsError),
    group(0x37, kEntryMap),      group(0x38, kApiEntry),    group(0x39, kApiExit),
    {0x3A, 1, true, kSearchStart}, {0x3B, 1, true, kSearchEnd}, group(0x3C, kEnvironment),
    group(0xFB, kProgramRecord),
};
// Exported separately because the header declares the table without a size, so its users cannot
// compute the count.
const size_t rt_trace_descriptor_groups = std::size(rt_trace_descriptor_tables);
