// The data-capture exit manager's logic (ZKIMSDCX), shared by its sources: the module-wide state,
// the layouts of the notices, capture definitions, change blocks, XPCB and XSDB, and the steps of
// one request.
//
// dcxcore.cpp: the per-call prologue, start-up, dispatch, termination, the storage and mapping
// services, the capture definitions with their cache file, and the fatal-error procedure.
// dcxchange.cpp: recording inserts and replaces as change blocks, the completion notice and the
// run of the exits. dcxexit.cpp: calling one exit (COBOL, or assembler through IMS2ASM), its
// reply, the exit errors and their operator messages.
//
// The module reaches everything outside through DcxOps. Its state is process-wide and takes no
// lock: its notices come one at a time from the DL/I calls of the region's one application. The
// state lies in the module's working storage (low storage, zero at the first entry), so every
// block of it that goes into a 4-byte address field fits one. Addresses of blocks the module keeps
// for itself are native pointers; those it hands to others go through ops.addr32_put, and those
// an exit sees are big-endian and translated through the address-mapping service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ims/common/imscommon.h"

struct DcxOps {
  ImsOps ims;
  // The time of day as eight digits: hours, minutes, seconds, hundredths.
  void (*time_of_day)(char* hhmmsshh);
  // The virtual-heap files (cobheap.h); the status item given at open is kept up to date.
  int (*open_vfile)(uint16_t* handle, char* status);
  int (*close_vfile)(uint16_t handle);
  int (*read_vfile)(uint16_t handle, uint32_t offset, uint32_t length, void* buffer);
  int (*write_vfile)(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer);
  // EXTFH with the two-byte operation code and the file control block (the log).
  int32_t (*extfh)(unsigned char* opcode, unsigned char* block);
};

// The module's call sites beyond the manager's.
enum DcxSite : int {
  kDcxSiteEnq = kImsModuleSites,  // ZKIMSCB_ENQ
  kDcxSiteDeq,                    // ZKIMSCB_DEQ
  kDcxSiteCan,                    // DBX42CAN
  kDcxSiteSys,                    // DBX42SYS
  kDcxSiteAcb,                    // ACBTABLE
  kDcxSiteVpm,                    // DBX42VPM
  kDcxSiteWindow,                 // ZKIMSWND
  kDcxSiteStop,                   // DBX42STO
  kDcxSiteAib,                    // AIBTDLI
  kDcxSiteAsm,                    // IMS2ASM
  kDcxSiteWto,                    // ZKIMSWTO
  kDcxSiteSet,                    // DBX42SET
  kDcxSiteDf,                     // DBX42DF
  kDcxSiteL3p,                    // DBX42L3P
  kDcxSiteEnd
};
#define DCX_SITE_NAMES                                                                       \
  "ZKIMSCB_ENQ", "ZKIMSCB_DEQ", "DBX42CAN", "DBX42SYS", "ACBTABLE", "DBX42VPM", "ZKIMSWND", \
      "DBX42STO", "AIBTDLI", "IMS2ASM", "ZKIMSWTO", "DBX42SET", "DBX42DF", "DBX42L3P"

namespace dcx {

inline constexpr uint8_t kTraceModule = 0x69;

// Native fields.
inline uint16_t get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Request kinds.
inline constexpr uint16_t kRegionEnd = 99;
inline constexpr uint16_t kRunExits = 50;
inline constexpr uint16_t kCompleted = 42;
inline constexpr uint16_t kDiscard = 41;

// DCX-REQUEST, change notices.
inline constexpr uint32_t kNoticeSegment = 2;
inline constexpr uint32_t kNoticeIoLength = 4;
inline constexpr uint32_t kNoticeIo = 6;
inline constexpr uint32_t kNoticeDbd = 10;
inline constexpr uint32_t kNoticeMode = 18;
// DCX-REQUEST, the completion notice.
inline constexpr uint32_t kDonePcb = 2;
inline constexpr uint32_t kDoneValue = 4;
inline constexpr uint32_t kDoneWork1 = 8;
inline constexpr uint32_t kDoneWork2 = 12;

// DCX-SEGMENT-TABLE (native halfwords unless noted).
inline constexpr uint32_t kSegCount = 0;
inline constexpr uint32_t kSegPathLength = 2;
inline constexpr uint32_t kSegDbData = 4;  // big-endian length, then the data
inline constexpr uint32_t kSegDbDataMax = 130;
inline constexpr uint32_t kSegKeySlots = 136;
inline constexpr uint32_t kSegLevels = 16;
inline constexpr uint32_t kSegHead = 168;
inline constexpr uint32_t kSegEntry = 24;
inline constexpr uint32_t kSegArea = 6288;      // the segment-table area ACBTABLE fills
inline constexpr uint32_t kSegExitArea = 13772;  // the segment-exit-table area
inline constexpr uint32_t kDefWorkSize = 24576;
inline constexpr uint32_t kPathMax = 512;
// Segment entry.
inline constexpr uint32_t kEntName = 0;
inline constexpr uint32_t kEntKeyLength = 8;
inline constexpr uint32_t kEntLevel = 10;
inline constexpr uint32_t kEntVariable = 12;
inline constexpr uint32_t kEntDataLength = 14;
inline constexpr uint32_t kEntCapture = 16;
inline constexpr uint32_t kEntParent = 18;
inline constexpr uint32_t kEntXsdbValue = 20;
inline constexpr uint32_t kEntOptions = 22;
// Segment-exit entries.
inline constexpr uint32_t kSxEntry = 6;
// Capture options.
inline constexpr uint16_t kOptKey = 0x0100;
inline constexpr uint16_t kOptData = 0x0200;
inline constexpr uint16_t kOptPath = 0x0400;
inline constexpr uint16_t kOptCascade = 0x0800;
inline constexpr uint16_t kOptCascadeKey = 0x1000;
inline constexpr uint16_t kOptCascadeData = 0x2000;
inline constexpr uint16_t kOptCascadePath = 0x4000;

// DCX-EXIT-TABLE.
inline constexpr uint32_t kExitTableSize = 3588;
inline constexpr uint32_t kExitCount = 2;
inline constexpr uint32_t kExitEntries = 4;
inline constexpr uint32_t kExitEntry = 14;
inline constexpr uint32_t kExitMax = 256;
inline constexpr uint32_t kExitWork = 8;
inline constexpr uint32_t kExitState = 12;
inline constexpr uint16_t kExitWorkId = 0x4EC;
inline constexpr uint32_t kExitWorkSize = 256;

// DCX-DBD-CACHE-RECORD.
inline constexpr uint32_t kCacheRecord = 524;
inline constexpr uint32_t kCacheBlock = 8;
inline constexpr uint32_t kCachePosition = 12;

// Change entry (the head of a change block; addresses native 4-byte fields).
inline constexpr uint32_t kChgDbd = 0;
inline constexpr uint32_t kChgSize = 8;
inline constexpr uint32_t kChgSegment = 10;
inline constexpr uint32_t kChgKeyLength = 12;
inline constexpr uint32_t kChgKey = 14;
inline constexpr uint32_t kChgData = 18;
inline constexpr uint32_t kChgBefore = 22;
inline constexpr uint32_t kChgXpcb = 26;
inline constexpr uint32_t kChgPath = 30;
inline constexpr uint32_t kChgEntry = 548;
inline constexpr uint32_t kChangesInline = 50;

// XPCB (big-endian).
inline constexpr uint32_t kXpcbSize = 124;
inline constexpr uint32_t kXpcbExit = 8;
inline constexpr uint32_t kXpcbReturn = 16;
inline constexpr uint32_t kXpcbReason = 18;
inline constexpr uint32_t kXpcbDbd = 20;
inline constexpr uint32_t kXpcbDbData = 28;
inline constexpr uint32_t kXpcbSegment = 32;
inline constexpr uint32_t kXpcbFunction = 40;
inline constexpr uint32_t kXpcbValue = 44;
inline constexpr uint32_t kXpcbPcb = 52;
inline constexpr uint32_t kXpcbPcbPrefix = 56;
inline constexpr uint32_t kXpcbInqy = 64;
inline constexpr uint32_t kXpcbIoPcb = 68;
inline constexpr uint32_t kXpcbKeyLength = 74;
inline constexpr uint32_t kXpcbKey = 76;
inline constexpr uint32_t kXpcbData = 80;
inline constexpr uint32_t kXpcbBefore = 84;
inline constexpr uint32_t kXpcbParent = 88;
inline constexpr uint32_t kXpcbWork = 104;
inline constexpr uint32_t kXpcbTime = 116;

// XSDB (big-endian).
inline constexpr uint32_t kXsdbHead = 56;
inline constexpr uint32_t kXsdbNext = 8;
inline constexpr uint32_t kXsdbDbd = 12;
inline constexpr uint32_t kXsdbSegment = 20;
inline constexpr uint32_t kXsdbLevel = 32;
inline constexpr uint32_t kXsdbKeyLength = 34;
inline constexpr uint32_t kXsdbKey = 36;
inline constexpr uint32_t kXsdbValue = 40;
inline constexpr uint32_t kXsdbDataLength = 42;
inline constexpr uint32_t kXsdbData = 44;

// DBX42VPM request (native fields).
inline constexpr uint32_t kVpmSize = 24;
inline constexpr uint16_t kVpmGet = 1, kVpmGetInClass = 2, kVpmFree = 3, kVpmFreeClass = 4;
inline constexpr uint16_t kClassRegion = 6, kClassCall = 7;

// ZKPM-REQUEST.
inline constexpr uint32_t kZkpmSize = 14;
inline constexpr uint8_t kZkpmMap = 1, kZkpmUnmap = 2, kZkpmTranslate = 3;
inline constexpr uint8_t kZkpmMapped = 1, kZkpmNone = 2;  // result byte values

// Region PSB block.
inline constexpr uint32_t kPsbCount = 24;
inline constexpr uint32_t kPsbEntries = 40;
inline constexpr uint32_t kPsbEntry = 16;
inline constexpr uint32_t kPsbEntryPcb = 8;
inline constexpr uint32_t kPsbEntryType = 12;

inline constexpr uint32_t kGetstateSize = 63;
inline constexpr uint32_t kGetstateMode = 29;
inline constexpr uint32_t kAcbRequest = 176;
inline constexpr uint32_t kAcbDbd = 113;
inline constexpr uint32_t kAibSize = 128;
inline constexpr uint32_t kInqySize = 256;
inline constexpr uint32_t kAsmArea = 20;
inline constexpr uint32_t kParentSlots = 15;
inline constexpr uint32_t kWindowLine = 80;
inline constexpr uint32_t kRegionWorkDirectory = 56;  // the 12-byte "IMSWRK" answer
inline constexpr uint32_t kTableInline = 100;
inline constexpr uint32_t kL3RequestSize = 624;
inline constexpr uint32_t kL3PathSize = 1026;
inline constexpr uint32_t kL3AreaSize = 4912;

// DCX-LOG record fields (big-endian) and the file-handler operations on the log.
inline constexpr uint32_t kRecKey = 0, kRecSlot = 4, kRecParent = 6, kRecRelation = 10,
                          kRecKind = 12, kRecSegment = 14, kRecLength = 16, kRecDbd = 18,
                          kRecIo = 26;
inline constexpr uint8_t kOpOpenOutput = 0x01, kOpOpenIo = 0x02, kOpClose = 0x80,
                         kOpWrite = 0xF3, kOpStart = 0xEA, kOpReadNext = 0x8D, kOpReadKey = 0x8E;

}  // namespace dcx

// A table of 4-byte entries that starts inline and grows into low storage (kept for the process
// once grown, freed at termination).
struct DcxTable {
  int32_t inline_items[dcx::kTableInline];
  int32_t* items;  // null until first cleared
  uint32_t capacity;
};

// The module-wide state, in the module's working storage: zero at the first entry of the process
// (and after a CANCEL of the module). Trivially destructible, holding native pointers only to
// blocks the module itself obtained.
struct DcxState {
  uint8_t state;           // 0 before the first request; 'N' idle; 'Y' exits running; 1 ended
  uint16_t stop;           // 0, 8 (rest of this call), 20 (rest of the process)
  uint16_t call_state;     // 0 nothing recorded; 2 changes recorded; 3 completion received
  uint16_t replace_pending;
  uint16_t log_state;      // 0 not set up; 1 set up and closed; 2 open
  uint16_t delete_flag;    // 1 when the current call wrote log records
  unsigned char* before_image;  // the kept before-image XSDB (class 7), or null
  // The table of recorded changes: the inline table, or a larger one from low storage once a
  // call records more than the inline table holds (kept for the process, freed at termination).
  unsigned char* inline_changes[dcx::kChangesInline];
  unsigned char** changes;
  uint32_t capacity;
  uint32_t count;
  // Completion data of the call.
  uint16_t pcb_number;
  unsigned char value[4];
  unsigned char work1[4], work2[4];  // the level-3 work areas, as the notice gave them
  char time[8];
  // Per run of the exits.
  unsigned char* inqy;      // the INQY ENVIRON area (class 6), or null
  unsigned char* pcb;       // PCB entry n, or null
  unsigned char pcb_prefix[8];
  unsigned char* io_pcb;    // PCB entry 1 when of type 'I', else null
  bool exit_skipped;        // an exit was set to state 4 in this call
  unsigned char* parents[dcx::kParentSlots];
  uint32_t parent_sizes[dcx::kParentSlots];
  // The cached path of the parents read, and the current one.
  unsigned char cached_dbd[8];
  uint32_t cached_depth;
  unsigned char cached_path[dcx::kPathMax];
  unsigned char current_path[dcx::kPathMax];
  bool positions_saved;
  // The level-3 requests.
  unsigned char l3_request[dcx::kL3RequestSize];
  unsigned char l3_path[dcx::kL3PathSize];
  unsigned char l3_area[dcx::kL3AreaSize];
  unsigned char l3_cell[4];
  // The log of deleted segments: its control block, name and key definition, record area,
  // and the writing and reading state of a DL/I call.
  unsigned char log_fcb[140];
  unsigned char log_name[32];
  unsigned char log_keydef[40];
  unsigned char* log_area;
  uint32_t sequence;
  int32_t last_slot;
  uint32_t group_depth;
  DcxTable slot_keys;
  DcxTable groups;
  uint32_t read_key;
  uint32_t read_depth;
  char restart;
  unsigned char change[dcx::kChgEntry];  // the change entry being processed
  // The capture-definitions cache.
  uint16_t cache_handle;
  char cache_status[2];
  bool cache_open;
  uint32_t cache_next;    // next free offset in the cache file
  uint32_t cache_offset;  // offset of the record in memory (0: none)
  unsigned char cache_record[dcx::kCacheRecord];
  // Blocks passed to other modules (working storage lies in low storage).
  unsigned char exit_table[dcx::kExitTableSize];
  unsigned char getstate[dcx::kGetstateSize];
  unsigned char zkpm[dcx::kZkpmSize];
  unsigned char vpm[dcx::kVpmSize];
  unsigned char acb[dcx::kAcbRequest];
  unsigned char aib[dcx::kAibSize];
  unsigned char psb_cell[4];
  unsigned char asm_area[dcx::kAsmArea];  // name field, then the IMS2ASM block
  char asm_mapped;   // 'Y' or 'N' (0 read as 'N')
  char asm_checked;  // 'Y' or 'N'
  char mode;         // the GETSTATE mode byte of the last start-up
  unsigned char lines[4 * dcx::kWindowLine];  // window lines
};

// The capture definitions of one DBD, in its lasting block.
struct DcxDefs {
  const unsigned char* seg;  // DCX-SEGMENT-TABLE
  const unsigned char* sx;   // DCX-SEGMENT-EXIT-TABLE
};

// What a change needs of its segment.
struct DcxSegment {
  uint16_t number;
  const unsigned char* entry;
  uint16_t level;
  uint16_t key_length;      // the segment's own key
  uint32_t concat_length;   // the concatenated key
  uint16_t path_length;     // p
  uint32_t data_length;
  uint16_t options;
};

// One request.
class Dcx {
 public:
  Dcx(DcxState& s, const DcxOps& ops, ImsNames& names) : s_(s), ops_(ops), names_(names) {}

  // Runs the request; answers the module's return code.
  int32_t run(unsigned char* request);

  // Parts shared between the sources.
  int32_t call(int site, std::initializer_list<ImsArg> args);
  unsigned char* obtain(uint16_t function, uint16_t cls, uint32_t size);
  void release(unsigned char* block);
  void free_class(uint16_t cls);
  void zkpm(uint8_t function, const void* p);
  uint32_t mapped(const void* p);          // the address an exit sees (0 for null)
  void put_mapped(unsigned char* field, const void* p);  // big-endian
  void map(void* area, uint32_t length);   // unless the result byte is 2
  void unmap(void* area);                  // only while the result byte is 1
  void put_addr(unsigned char* field, const void* p);
  unsigned char* get_addr(const unsigned char* field) const;
  // The fatal-error procedure; the request ends (stopped() is true) once it returns.
  void fatal(const char* code, const char* subcode);
  bool stopped() const { return stopped_; }
  bool definitions(const unsigned char* dbd, DcxDefs* defs);
  bool segment(const DcxDefs& defs, uint16_t number, const unsigned char* io, DcxSegment* seg);

 private:
  void startup(bool* go_on);
  void dispatch(uint16_t kind);
  void terminate();
  void discard();
  void clean_up();
  bool load(const unsigned char* dbd);
  void cache_append();
  // dcxchange.cpp
  bool notice_segment(const unsigned char* io, DcxDefs* defs, DcxSegment* seg);
  void before_image();
  void record_change(uint16_t kind);
  bool build_change(uint16_t kind, const DcxDefs& defs, const DcxSegment& seg,
                    const unsigned char* io, unsigned char** block);
  unsigned char* build_xsdb(const DcxSegment& seg, const unsigned char* dbd,
                            const unsigned char* io, unsigned char* given);
  bool copy_key(const DcxDefs& defs, const DcxSegment& seg, const unsigned char* io,
                unsigned char* key);
  bool key_position(const DcxDefs& defs, const DcxSegment& seg, uint32_t* at);
  void completed();
  void run_exits();
  void prepare_run();
  void run_segment(const DcxDefs& defs, const DcxSegment& seg, uint16_t kind);
  void run_exit(unsigned char* exit, const DcxSegment& seg, uint16_t options);
  // dcxexit.cpp
  void call_exit(unsigned char* exit, unsigned char* xpcb);
  void reply(unsigned char* exit, const unsigned char* xpcb, const unsigned char* cell);
  void reply_message(const unsigned char* exit, const unsigned char* xpcb, const char* line2);
  void reply_window(const unsigned char* exit, const unsigned char* xpcb);
  void exit_error(unsigned char* exit, int cause);
  bool run_asm(unsigned char* exit, unsigned char* xpcb, uint8_t function);
  void asm_request(const char* word);
  // dcxlog.cpp
  void grow(DcxTable& table, uint32_t n);
  void clear(DcxTable& table);
  void release(DcxTable& table);
  bool log_op(uint8_t op);
  void log_error(uint8_t op, const unsigned char* status);
  void log_setup();
  bool log_open();
  bool log_close();
  bool log_end();
  void delete_notice(uint16_t kind);
  void log_replay();
  bool take_record(uint32_t slot);
  bool reread_slot(uint32_t slot, bool* none);
  // The notice of the log record in the record area made the request in use; its segment's
  // definitions, checked against the record's length (4203 DATALEN).
  void notice_from_record();
  bool record_segment(DcxDefs* defs, DcxSegment* seg);
  bool finish_slot(uint32_t slot);
  // dcxparent.cpp
  void put_cache_position_record();
  bool level3(const char* function);
  bool parent_xsdb(uint32_t slot, const DcxSegment& seg, const unsigned char* dbd,
                   const unsigned char* io);
  bool parents_from_level3(const unsigned char* dbd, uint32_t k);
  bool read_parent(const DcxDefs& defs, uint32_t j, uint8_t number, uint16_t p);
  bool parents_of_change(const DcxSegment& seg);
  bool parents_from_log(const DcxSegment& deleted);
  void restore_positions();
  void grow_changes();

  DcxState& s_;
  const DcxOps& ops_;
  ImsNames& names_;
  ImsBlocks b_{};
  unsigned char* request_ = nullptr;
  int32_t rc_ = 0;
  bool stopped_ = false;
};

// The module's call-name table, in site order.
ImsNames dcx_names();

// Runs one DCX-REQUEST with the module's state; answers the return code.
int32_t dcx_request(DcxState& state, const DcxOps& ops, ImsNames& names, unsigned char* request);
