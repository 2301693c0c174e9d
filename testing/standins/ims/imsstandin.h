// An IMS-side stand-in as one declaration. A stand-in is a kit module whose entries each run the
// entry protocol, record the call in the stand-ins' recorder, take a scripted answer from the
// script library (imsscript.h) or else do the stand-in's own default work, and answer a result.
// Include in one source of a module (it defines the module's binding stubs).
//
//   namespace {
//   // The width of item k of a call: what the calling Parts pass.
//   uint32_t width(const ImsCall& c, int k) { return k == 0 ? 8 : 63; }
//   int32_t act(ImsCall& c) { ... return 0; }   // unscripted work; c.scripted tells
//   constexpr ImsStandin kSys{"DBX42SYS", 2, width, ims_request_word, act};
//   }
//   ZK_KIT_MODULE();
//   ZK_IMS_ONLY_ENTRY(DBX42SYS, kSys);  // the entry and the table of entry names
//
// A module of several entries writes ZK_IMS_ENTRY(ENTRY, declaration) for each, then its table
// (ZK_KIT_ENTRY_NAMES_BEGIN, ZK_KIT_NAME per entry, ZK_KIT_ENTRY_NAMES_END; zkimscb.cpp).
//
// A width function is called only for an item passed (not null), and only for a call that is
// recorded or scripted; one that reads another item checks it. A call: the items passed are
// counted from the frame; the request word is taken (scripts are queued per stand-in and request
// word); unless recording is switched off for the stand-in, the call is recorded under the
// stand-in's name with the count and each passed item's bytes up to its width (by-value items:
// the value's low bytes); the action runs, then a scripted answer's patches are applied within
// the widths and its result replaces the action's. The action sees whether an answer was
// scripted, so that a scripted failure can leave its items alone. An action may append items to
// the call's record (a fault, an address) while c.recording.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "cobkit_prog.h"
#include "imsscript.h"
#include "zkrecord.h"

ZK_KIT_LOW_STORAGE_STUBS();
extern "C" {
void cobexit(int);
}
ZK_BIND_STUB(cobexit);

struct ImsStandin;

// A width with this bit marks an item passed by value: its linkage slot holds the value.
inline constexpr uint32_t kImsByValue = 0x80000000u;
inline constexpr int kImsMaxItems = kZkKitMaxWords;

struct ImsCall {
  const ImsStandin& standin;
  void** items;       // the linkage slots; null past the items passed
  int seen;           // items passed
  std::string request;
  bool recording;
  bool scripted;      // a scripted answer will be applied after the action
  int32_t result;     // the scripted result while scripted
  const ProgramFrame* frame;  // the stand-in's frame: its link is the caller's, if any
  unsigned char* item(int k) const {
    return k < seen ? static_cast<unsigned char*>(items[k]) : nullptr;
  }
};

// The size the caller's call gives item k, when the caller is a program that describes its
// calls (an IMS module does); 0 when nothing tells.
inline uint32_t ims_item_size(const ImsCall& c, int k) {
  const ProgramFrame* caller = c.frame ? c.frame->link : nullptr;
  const CallDescriptor* d = caller ? caller->call_descriptor : nullptr;
  return d && k < d->count ? d->args[k].size : 0;
}

struct ImsStandin {
  const char* name;  // recorded and scripted under this name
  int items;         // the most items the callers pass
  // The width of item k of a call, in bytes (kImsByValue | n for a by-value item of n bytes).
  uint32_t (*width)(const ImsCall& call, int k);
  // The request word scripts are keyed on (null: none, the key is "").
  std::string (*request)(const ImsCall& call);
  // The stand-in's own work; answers the unscripted result.
  int32_t (*act)(ImsCall& call);
  // The program's cancel routine records a call of "CANCEL" with the stand-in's name as its item,
  // so that a test sees which programs were cancelled and in what order.
  bool logs_cancel = false;
  // The stand-in's memo of its recording switch (ims_script_recording_memo).
  mutable uint64_t recording_memo = 0;
};

// The request word in the first 8 bytes of item 0, as callers pass it blank-padded.
inline std::string ims_request_word(const ImsCall& c) {
  const unsigned char* w = c.item(0);
  return w ? std::string(reinterpret_cast<const char*>(w), 8) : std::string();
}

// The request word of the file handler's two operation bytes in item 0, in upper-case hexadecimal
// ("FAF6"); every file call asks for it, so it is spelt out without the formatted output.
inline std::string ims_operation_word(const ImsCall& c) {
  const unsigned char* op = c.item(0);
  if (!op) return std::string();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char word[4] = {kDigits[op[0] >> 4], kDigits[op[0] & 0xF], kDigits[op[1] >> 4],
                        kDigits[op[1] & 0xF]};
  return std::string(word, 4);
}

// The bytes of the counted lines of an operator message: the line count is the native halfword
// at 8 of its request, at most 20 lines of line bytes each.
inline uint32_t ims_counted_lines(const unsigned char* request, uint32_t line) {
  if (!request) return 0;
  uint16_t lines;
  std::memcpy(&lines, request + 8, 2);
  return (lines < 20 ? lines : 20) * line;
}

// A scripted call ends the run unit as STOP RUN does, with the scripted result as its return
// code (for death tests); an unscripted one returns.
inline void ims_end_if_scripted(ImsCall& c) {
  if (!c.scripted) return;
  ims_script_take(c.standin.name, c.request.c_str(), nullptr, nullptr, 0, &c.result);
  cobexit(c.result);
}

// Appends bytes to the call's record, when it is being recorded.
inline void ims_note(const ImsCall& c, const void* bytes, size_t n) {
  if (c.recording) zk_record_item(bytes, n);
}

// The cancel routine of a program of standin: recorded when standin asks for it.
inline void ims_standin_cancelled(const ImsStandin& standin) {
  if (!standin.logs_cancel || !ims_script_recording_memo(standin.name, &standin.recording_memo)) {
    return;
  }
  zk_record_call("CANCEL", 1);
  zk_record_item(standin.name, std::strlen(standin.name));
}

// The protocol of one call of standin; see the head of this file.
inline int32_t ims_standin_call(const ImsStandin& standin, void** linkage, ProgramFrame& frame) {
  ImsCall c{standin, linkage, 0, {}, false, false, 0, &frame};
  c.seen = frame.argc16 < standin.items ? frame.argc16 : standin.items;
  if (c.seen > kImsMaxItems) c.seen = kImsMaxItems;
  if (standin.request) c.request = standin.request(c);
  c.recording = ims_script_recording_memo(standin.name, &standin.recording_memo) != 0;
  // The action learns of a scripted answer first, so that a scripted failure can leave its items
  // alone; the answer's patches then go onto what the action has left.
  c.scripted = ims_script_peek(standin.name, c.request.c_str(), &c.result) != 0;
  // The items' widths, taken before the action changes them, serve the record and the patches
  // only: a call neither recorded nor scripted does without them.
  uint32_t widths[kImsMaxItems];
  void* patchable[kImsMaxItems];
  if (c.recording || c.scripted) {
    for (int k = 0; k < c.seen; ++k) {
      // An item passed as null (or a by-value 0) has no width: it is recorded empty.
      widths[k] = linkage[k] ? standin.width(c, k) : 0;
      patchable[k] = (widths[k] & kImsByValue) ? nullptr : linkage[k];
    }
  }
  if (c.recording) {
    zk_record_call(standin.name, c.seen);
    for (int k = 0; k < c.seen; ++k) {
      if (widths[k] & kImsByValue) {
        const uint64_t value = reinterpret_cast<uintptr_t>(linkage[k]);
        zk_record_item(&value, widths[k] & ~kImsByValue);
      } else {
        zk_record_item(linkage[k] ? linkage[k] : "", linkage[k] ? widths[k] : 0);
      }
    }
  }
  int32_t result = standin.act(c);
  if (c.scripted) {
    uint32_t bounds[kImsMaxItems];
    for (int k = 0; k < c.seen; ++k) bounds[k] = patchable[k] ? widths[k] : 0;
    ims_script_take(standin.name, c.request.c_str(), patchable, bounds, c.seen, &result);
  }
  return result;
}

// Entry ENTRY of a stand-in, running ims_standin_call with its declaration.
#define ZK_IMS_ENTRY(ENTRY, STANDIN)                                                         \
  namespace {                                                                               \
  unsigned char zk_ims_ws_##ENTRY[1];                                                       \
  void zk_ims_cancel_##ENTRY(ProgramHeader*) { ims_standin_cancelled(STANDIN); }            \
  ZkKitProgram zk_ims_make_##ENTRY() {                                                      \
    ZkKitProgram p =                                                                        \
        zk_kit_program(#ENTRY "\0", zk_ims_ws_##ENTRY, sizeof zk_ims_ws_##ENTRY, nullptr, 0); \
    if (STANDIN.logs_cancel) p.header.cancel_entry = reinterpret_cast<void*>(&zk_ims_cancel_##ENTRY); \
    return p;                                                                               \
  }                                                                                         \
  ZkKitProgram zk_ims_program_##ENTRY = zk_ims_make_##ENTRY();                              \
  }                                                                                         \
  ZK_KIT_ENTRY int32_t ENTRY(ZK_KIT_ARGS) {                                                 \
    static constexpr auto params = zk_kit_params<STANDIN.items>();                          \
    return zk_kit_run(                                                                      \
        zk_ims_program_##ENTRY, params.data(), ZK_KIT_ARGV_FIRST(STANDIN.items),            \
        [](void** linkage, ProgramFrame& frame) {                                           \
          return ims_standin_call(STANDIN, linkage, frame);                                 \
        },                                                                                  \
        false);                                                                             \
  }                                                                                         \
  static_assert(true, "")

// A stand-in module of one entry: the entry and the module's table of entry names.
#define ZK_IMS_ONLY_ENTRY(ENTRY, STANDIN) \
  ZK_IMS_ENTRY(ENTRY, STANDIN);           \
  ZK_KIT_ENTRY_NAMES_BEGIN                \
  ZK_KIT_NAME(ENTRY)                      \
  ZK_KIT_ENTRY_NAMES_END
