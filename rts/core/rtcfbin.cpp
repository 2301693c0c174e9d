// Binary configuration: the bounds-checked walker of the record stream, the item procedure of
// the process, the stream applier and the cobol.gcf reader.
#include "rts/core/rtcfbin.h"
#include "rts/core/rtbytes.h"

#include <cstring>
#include <string>

#include "cobmem.h"
#include "cobstrcnv.h"
#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/owlowmem.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("rtcfbin");

namespace {

constexpr uint16_t kTagEnvEntry = 138;
constexpr uint16_t kTagGcfFile = 139;
constexpr int kSlotSwitchSetter = 82;
constexpr int kSlotMemoryStrategy = 85;
constexpr int kSlotMemoryFreeCheck = 86;
constexpr int32_t kLastApplyGroup = 3;
constexpr uint32_t kSwitchBytes = 26;  // bytes 26-31 of a switch-setter value name no switch

// Set by cf_apply_item for slots 85 and 86; read and cleared by cf_apply_buffer.
bool memory_reread_asked = false;

// One decoded record; positions and counts are in words from the start of the stream.
struct Record {
  uint32_t header = 0;
  uint32_t kind = 0xFFFFFFFF;
  uint32_t type = 0;
  bool has_name = false;
  uint32_t name = 0;
  size_t body = 0;
  size_t body_words = 0;
  size_t data = 0;
  size_t data_words = 0;
  size_t end = 0;
};

// A stop of the walk and its result.
struct Outcome {
  bool stop;
  int result;
};
constexpr Outcome kGoOn{false, 0};
constexpr Outcome kBad{true, kCfMalformed};

struct Walker {
  const uint8_t* bytes;
  size_t words;
  CfGroupProc group;
  CfFilterProc filter;
  CfItemProc item;
  void* context;

  uint32_t word(size_t at) const { return rt_get_be32(bytes + 4 * at); }

  // Decodes the record at word at, which must end at or before limit.
  bool decode(size_t at, size_t limit, Record* r) const {
    if (at >= limit) return false;
    r->header = word(at++);
    const uint32_t h = r->header;
    if (h & kCfHasKind) {
      if (at >= limit) return false;
      r->kind = word(at++);
    }
    if (h & kCfHasType) {
      if (at >= limit) return false;
      r->type = word(at++);
    }
    if (h & kCfHasName) {
      if (at >= limit) return false;
      r->has_name = true;
      r->name = word(at++);
    }
    uint64_t length = h & kCfLengthMask;
    if (length == kCfLengthMask) {
      if (at >= limit) return false;
      length = word(at++);
    }
    if (length > limit - at) return false;
    r->end = at + static_cast<size_t>(length);
    if (h & kCfHasData) {
      if (length < 1) return false;
      const uint64_t count = word(at++);
      if (count > length - 1) return false;
      r->data_words = static_cast<size_t>(count);
    }
    r->body = at;
    r->data = r->end - r->data_words;
    r->body_words = r->data - r->body;
    return true;
  }

  // The zero-terminated text at byte offset inside the data area of data_words words at data;
  // null when it does not lie wholly inside that area.
  const char* text(size_t data, size_t data_words, uint32_t offset) const {
    const size_t size = 4 * data_words;
    if (offset >= size) return nullptr;
    const uint8_t* start = bytes + 4 * data + offset;
    if (std::memchr(start, 0, size - offset) == nullptr) return nullptr;
    return reinterpret_cast<const char*>(start);
  }

  Outcome records(size_t at, size_t limit) {
    while (at < limit) {
      size_t next = 0;
      const Outcome o = record(at, limit, &next);
      if (o.stop) return o;
      at = next;
    }
    return kGoOn;
  }

  Outcome record(size_t at, size_t limit, size_t* next) {
    Record r;
    if (!decode(at, limit, &r)) return kBad;
    *next = r.end;
    const char* name = nullptr;
    if (r.has_name && (name = text(r.data, r.data_words, r.name)) == nullptr &&
        (r.kind == kCfKindGroup || (r.header & kCfItemGroup))) {
      return kBad;
    }
    if (r.kind == kCfKindGroup) {
      const int answer = group == nullptr ? 0 : group(context, name);
      if (answer == -1) return kGoOn;
      if (answer != 0) return {true, answer};
      return records(r.body, r.body + r.body_words);
    }
    if (r.kind == kCfKindEnd) return {true, 0};
    if ((r.header & kCfItemGroup) && static_cast<int32_t>(r.kind) >= 0) {
      if (filter != nullptr && filter(context, static_cast<int32_t>(r.kind), name) != 0)
        return kGoOn;
      return items(r, r.body, r.body + r.body_words);
    }
    return kGoOn;
  }

  Outcome items(const Record& g, size_t at, size_t limit) {
    while (at < limit) {
      Record r;
      if (!decode(at, limit, &r)) return kBad;
      at = r.end;
      const int32_t value_class = static_cast<int32_t>(r.type >> kCfClassShift & 0xF);
      if (value_class > kCfClassEnv) continue;
      // Texts are addressed in the item's own data area when it has one, else the group's.
      const size_t data = r.data_words != 0 ? r.data : g.data;
      const size_t data_words = r.data_words != 0 ? r.data_words : g.data_words;
      const char* name = nullptr;
      if (r.has_name && (name = text(data, data_words, r.name)) == nullptr) return kBad;
      size_t p = r.body;
      const size_t body_end = r.body + r.body_words;
      const bool indexed = (r.type & kCfTypeIndexed) != 0;
      int32_t index = -1;
      if (indexed) {
        if (p >= body_end) return kBad;
        index = static_cast<int32_t>(word(p++));
      }
      for (;;) {
        if (p >= body_end) return kBad;
        const uint32_t raw = word(p++);
        uintptr_t value = raw;
        if (value_class == kCfClassText || value_class == kCfClassEnv) {
          const char* t = text(data, data_words, raw);
          if (t == nullptr) return kBad;
          value = reinterpret_cast<uintptr_t>(t);
        }
        if (item != nullptr) {
          const int result = item(context, static_cast<int32_t>(g.kind),
                                  static_cast<int32_t>(r.kind), name, index, value_class * 16, value);
          if (result != 0) return {true, result};
        }
        if (!indexed || p >= body_end) break;
        index = static_cast<int32_t>(word(p++));
      }
    }
    return kGoOn;
  }
};

int accept_groups_0_to_3(void*, int32_t kind, const char*) {
  return kind >= 0 && kind <= kLastApplyGroup ? 0 : 1;
}

int accept_every_item(void*, int32_t, int32_t, const char*, int32_t, int32_t, uintptr_t) { return 0; }

void put_environment(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  std::string expanded;
  cob_env_expand(value, &expanded);
  const size_t name_len = std::strlen(name);
  auto* entry = static_cast<char*>(
      mm_alloc(name_len + expanded.size() + 2, nullptr, nullptr, 0, kTagEnvEntry));
  if (entry == nullptr) return;
  std::memcpy(entry, name, name_len);
  entry[name_len] = '=';
  std::memcpy(entry + name_len + 1, expanded.c_str(), expanded.size() + 1);
  cobputenv(entry);
  mm_free(entry, nullptr, 0);
}

// A bit-field record: one bit (boolean class) or a 2-bit field at the record's step, in byte
// (maximum) of the bytes of its base slot (minimum).
void set_bit_field(uint8_t* bytes, const TunableRecord* r, int32_t value_class, uint32_t value) {
  const TunableRecord* base = rt_tunable_at(static_cast<int>(r->minimum));
  if (base == nullptr || (base->flags & kTuneTypeMask) == kTuneInteger) return;
  if (r->maximum > base->count) return;
  uint8_t& byte = bytes[base->offset + r->maximum];
  if (value_class == kCfClassBoolean) {
    if (r->step > 7) return;
    byte = static_cast<uint8_t>(value ? byte | 1u << r->step : byte & ~(1u << r->step));
    return;
  }
  if (r->step > 6) return;
  byte = static_cast<uint8_t>((byte & ~(3u << r->step)) | (value & 3u) << r->step);
}

// Value bit 0: lower-case (1) or letter (0) switches; bits 1-5 the byte; bits 6-8 the bit;
// bit 9 on or off.
void set_switch_bit(RtsConfigBlock* block, uint32_t value) {
  const uint32_t byte = value >> 1 & 0x1F;
  if (byte >= kSwitchBytes) return;
  uint8_t* switches = (value & 1) ? block->lower_switches : block->letter_switches;
  const uint8_t bit = static_cast<uint8_t>(1u << (value >> 6 & 7));
  switches[byte] = static_cast<uint8_t>((value & 0x200) ? switches[byte] | bit
                                                        : switches[byte] & ~bit);
}

// A text item kept as a pointer (not one character in place).
bool is_plain_text(const TunableRecord* r) {
  return (r->flags & kTuneTypeMask) == kTuneText && !(r->flags & kTuneChar);
}

// Stores an integer, character or boolean item of element at into a settings block by its
// record; an item whose class does not match the record's type is left out.
void store_scalar(uint8_t* bytes, const TunableRecord* r, uint32_t at, int32_t value_class,
                  uint32_t number) {
  const uint32_t type = r->flags & kTuneTypeMask;
  const bool character = (r->flags & kTuneChar) != 0;
  switch (value_class) {
    case kCfClassInteger:
      if (type == kTuneInteger) std::memcpy(bytes + r->offset + 4 * at, &number, 4);
      break;
    case kCfClassChar:
      if (type == kTuneText && character) bytes[r->offset + at] = static_cast<uint8_t>(number);
      break;
    case kCfClassBoolean:
      if (type == kTuneBoolean) bytes[r->offset + at] = number != 0 ? 1 : 0;
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" ZK_API int cf_parse(const void* buffer, size_t length, CfGroupProc group,
                               CfFilterProc filter, CfItemProc item, void* context) {
  if (buffer == nullptr) return kCfMalformed;
  Walker w{static_cast<const uint8_t*>(buffer), length / 4, group, filter, item, context};
  const Outcome o = w.records(0, w.words);
  // A stream that runs out without its end record is malformed.
  return o.stop ? o.result : kCfMalformed;
}

extern "C" ZK_API int cf_apply_item(void* context, int32_t, int32_t slot, const char* name,
                                    int32_t index, int32_t class16, uintptr_t value) {
  const int32_t value_class = class16 >> 4;
  if (value_class == kCfClassEnv) {
    put_environment(name, reinterpret_cast<const char*>(value));
    return 0;
  }
  const TunableRecord* r = rt_tunable_at(slot);
  if (r == nullptr) return 0;
  auto* block = context != nullptr ? static_cast<RtsConfigBlock*>(context) : &rt_config_block;
  auto* bytes = reinterpret_cast<uint8_t*>(block);
  const bool is_text = value_class == kCfClassText;
  const auto number = static_cast<uint32_t>(value);
  if (r->flags & kTuneBitField) {
    if (!is_text) set_bit_field(bytes, r, value_class, number);
    return 0;
  }
  if (r->flags & kTuneSwitchSetter) {
    if (slot == kSlotSwitchSetter && !is_text) set_switch_bit(block, number);
    return 0;
  }
  const uint32_t at = index == -1 ? 0 : static_cast<uint32_t>(index);
  const uint32_t count = (r->flags & kTuneArray) ? r->count : 0;
  if (at > count) return 0;
  if (slot == kSlotMemoryStrategy || slot == kSlotMemoryFreeCheck) memory_reread_asked = true;
  if (value_class != kCfClassText) {
    store_scalar(bytes, r, at, value_class, number);
  } else if (is_plain_text(r)) {
    // The setter copies the text into low storage; the buffer may be freed afterwards.
    rt_tunable_set(block, r, at, TunableValue{0, reinterpret_cast<const char*>(value)});
  }
  return 0;
}

extern "C" ZK_API int cf_apply_buffer(const void* buffer, size_t length) {
  memory_reread_asked = false;
  const int result =
      cf_parse(buffer, length, nullptr, accept_groups_0_to_3, cf_apply_item, nullptr);
  if (memory_reread_asked) {
    memory_reread_asked = false;
    mm_module_init_strategy();
  }
  return result;
}

// --- Configuration of server run units ---------------------------------------------------------

namespace {

constexpr uint16_t kTagUnitConfig = 141;
constexpr int32_t kGroupUnitSettings = 4;
constexpr int kCodeSetUnit = 0;     // the run unit's texts: UTF-8
constexpr int kCodeSetProcess = 3;  // the process's: the locale's code set

// A text of a buffer marked for conversion, from the run unit's code set into the process's; the
// text as it is when it cannot be converted.
std::string unit_text(const SvRunUnitBlock* block, const char* text) {
  if (!text || !(block->flags & kSvBlockConvertConfig)) return text ? text : "";
  const auto length = static_cast<uint32_t>(std::strlen(text));
  uint32_t size = 0;
  cobstringconvert(text, length, kCodeSetUnit, nullptr, &size, kCodeSetProcess, nullptr, nullptr);
  std::string out(size, '\0');
  if (size == 0 || cobstringconvert(text, length, kCodeSetUnit, out.data(), &size, kCodeSetProcess,
                                    nullptr, nullptr) != 0) {
    return text;
  }
  out.resize(size);
  return out;
}

// An item of the run unit's own settings table (group 4), by slot: the classes as for the process
// block, no bit fields or switch setters; a text is copied into low storage.
void apply_unit_setting(const SvRunUnitBlock* block, int32_t slot, int32_t index,
                        int32_t value_class, uintptr_t value) {
  if (slot < 0 || static_cast<uint32_t>(slot) >= block->setting_count || !block->settings_block) {
    return;
  }
  const TunableRecord* r = &block->settings[slot];
  if (r->flags & (kTuneBitField | kTuneSwitchSetter)) return;
  const uint32_t at = index == -1 ? 0 : static_cast<uint32_t>(index);
  if (at > ((r->flags & kTuneArray) ? r->count : 0)) return;
  auto* bytes = static_cast<uint8_t*>(block->settings_block);
  if (value_class != kCfClassText) {
    store_scalar(bytes, r, at, value_class, static_cast<uint32_t>(value));
  } else if (is_plain_text(r)) {
    const char* text = reinterpret_cast<const char*>(value);
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(ow_low_alloc(size));
    if (!copy) return;
    std::memcpy(copy, text, size);
    if (!ow_addr32_put(bytes + r->offset + 4 * at, copy)) ow_low_free(copy);
  }
}

int accept_unit_groups(void*, int32_t kind, const char*) {
  return kind >= 0 && kind <= kGroupUnitSettings ? 0 : 1;
}

int apply_unit_item(void* context, int32_t group, int32_t slot, const char* name, int32_t index,
                    int32_t class16, uintptr_t value) {
  const auto* block = static_cast<const SvRunUnitBlock*>(context);
  const int32_t value_class = class16 >> 4;
  if (group == kGroupUnitSettings) {
    apply_unit_setting(block, slot, index, value_class, value);
    return 0;
  }
  if (value_class != kCfClassEnv) return cf_apply_item(nullptr, group, slot, name, index, class16, value);
  const std::string unit_name = unit_text(block, name);
  const std::string unit_value = unit_text(block, reinterpret_cast<const char*>(value));
  cf_apply_item(nullptr, group, slot, name ? unit_name.c_str() : nullptr, index, class16,
                reinterpret_cast<uintptr_t>(unit_value.c_str()));
  if (name && unit_name == "COBSW") rt_switch_queue(unit_value.c_str());
  return 0;
}

int cf_unit_block_alloc(ThreadContext* ctx, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || block->buffers[kSvBufferConfig]) return 0;
  block->buffers[kSvBufferConfig] =
      mm_alloc(sizeof(RtsConfigBlock), nullptr, nullptr, 1, kTagUnitConfig);
  if (!block->buffers[kSvBufferConfig]) {
    if (!ctx && rt_thread_context_usable()) ctx = rt_thread_context();
    if (ctx && xe_call_state_usable()) xe_call_state(ctx)->mode_bits |= kModeRunFailed;
  }
  return 0;
}

// The first start of a block saves the process's configuration block in it; the run unit then
// starts without the environment mapper (the entry-point and program-environment maps put their
// own state aside by their own run-unit start procedures, which follow this one).
int cf_unit_apply(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || !block->buffers[kSvBufferConfig]) return 0;
  if (!(block->flags & kSvBlockConfigSaved)) {
    std::memcpy(block->buffers[kSvBufferConfig], &rt_config_block, sizeof(RtsConfigBlock));
    block->flags |= kSvBlockConfigSaved;
    rt_config_block.environment_mapper = 0;
  }
  memory_reread_asked = false;
  for (uint32_t i = 0; i < block->config_count; ++i) {
    const SvConfigBuffer& b = block->config[i];
    if (!b.data) continue;
    const auto* bytes = static_cast<const uint8_t*>(b.data);
    size_t length = b.length;
    if (length >= kCfSignatureSize && std::memcmp(bytes, kCfSignature, kCfSignatureSize) == 0) {
      bytes += kCfSignatureSize;
      length -= kCfSignatureSize;
      block->flags &= ~kSvBlockConvertConfig;
    } else {
      block->flags |= kSvBlockConvertConfig;
    }
    cf_parse(bytes, length, nullptr, accept_unit_groups, apply_unit_item, block);
  }
  if (memory_reread_asked) {
    memory_reread_asked = false;
    mm_module_init_strategy();
  }
  return 0;
}

int cf_unit_restore(ThreadContext*, void* argument) {
  auto* block = static_cast<SvRunUnitBlock*>(argument);
  if (!block || (block->flags & kSvBlockKeepSubsystems) || !(block->flags & kSvBlockConfigSaved) ||
      !block->buffers[kSvBufferConfig]) {
    return 0;
  }
  const int32_t unit_limit = rt_config_block.dynamic_memory_limit;
  std::memcpy(&rt_config_block, block->buffers[kSvBufferConfig], sizeof(RtsConfigBlock));
  block->flags &= ~kSvBlockConfigSaved;
  // The heap takes its limit from the block when switches are applied; one the run unit's
  // switches put in force ends with it.
  if (rt_config_block.dynamic_memory_limit != unit_limit) {
    uint32_t limit;
    std::memcpy(&limit, &rt_config_block.dynamic_memory_limit, sizeof limit);
    mm_set_limit(limit);
  }
  return 0;
}

int cf_event_proc(ThreadContext*, void*) {
  sv_event_register(cf_unit_block_alloc, 1, 0, 2);
  sv_event_register(cf_unit_apply, 2, 100, 3);
  sv_event_register(cf_unit_restore, 3, 400, 4);
  return 0;
}

}  // namespace

void cf_event_hook() { sv_event_register(cf_event_proc, 0, 0, 5); }

extern "C" ZK_API void cf_read_gcf(void*) {
  // The first directory of the COBDIR list that holds the file, through the mapped-name driver.
  int error = 0;
  FileNameRecord* name = rt_fname_parse("$COBDIR/cobol.gcf", -1, &error, kParseCopy);
  if (name == nullptr) return;
  FsHandle* file = rt_fsys_open(nullptr, name, kFsRead, nullptr);
  rt_fname_free(name);
  if (file == nullptr) return;
  FsStatInfo info{};
  info.request = kFsWantSize;
  file->ops->info(file, &info);
  const uint64_t size = fs_join64(info.size_low, info.size_high);
  // The whole file is read into memory; one that cannot be held that way is not a configuration.
  if (file->last_error == 0 && size > kCfSignatureSize && size <= 0x7FFFFFFF) {
    auto* bytes = static_cast<uint8_t*>(mm_alloc(size, nullptr, nullptr, 0, kTagGcfFile));
    if (bytes != nullptr) {
      uint64_t got = 0;
      while (got < size) {
        const int32_t n = file->ops->read(file, bytes + got, static_cast<uint32_t>(size - got));
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      if (got == size && std::memcmp(bytes, kCfSignature, kCfSignatureSize) == 0) {
        const uint8_t* stream_bytes = bytes + kCfSignatureSize;
        const size_t stream_size = size - kCfSignatureSize;
        // A malformed file is ignored as a whole: nothing is applied unless every record walks.
        if (cf_parse(stream_bytes, stream_size, nullptr, nullptr, accept_every_item, nullptr) == 0)
          cf_apply_buffer(stream_bytes, stream_size);
      }
      mm_free(bytes, nullptr, 0);
    }
  }
  file->ops->close(file);
}
