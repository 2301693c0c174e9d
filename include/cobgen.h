/* Entries of libcobkrnm for compiled modules: those the generated code of their programs calls,
   and the hooks of the binding layer every compiled module links. A compiled module reaches them
   by name through its binding layer; other callers use the service headers of cobkrnm.h. The
   program header, the program frame and the call descriptor are laid out by the compiler and the
   run time together; here they are opaque. */
#ifndef COBGEN_H
#define COBGEN_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgramHeader ProgramHeader;   /* a compiled program's header */
typedef struct ProgramFrame ProgramFrame;     /* one activation of a program */
typedef struct CallDescriptor CallDescriptor; /* a call's argument count and by-value items */

/* A compiled program's call-name table: a 4-byte total size in bytes (0: resolved entries are
   not cached), 4 zero bytes, then one cell per CALL site, back to back. A cell is the 8-byte
   cache (the entry record found, 0 until resolved), a kind byte (0 program, 1 library routine,
   2 intrinsic-function routine), the name length n, the name in n bytes (blank-padded as
   compiled; the resolved name, NUL-terminated, after the first resolution) and one blank: n + 11
   bytes. Cells are not aligned: read and write the cache with memcpy. */
enum {
  COB_CALLNAMES_HEAD = 8,
  COB_CALLNAME_CACHE = 0,
  COB_CALLNAME_KIND = 8,
  COB_CALLNAME_LENGTH = 9,
  COB_CALLNAME_NAME = 10,
  COB_CALLNAME_EXTRA = 11 /* cell size = name length + 11 */
};

/* What a CALL reads of the entry record cached in its cell: the address to call, at offset
   COB_ENTRY_ADDRESS, unless bit COB_ENTRY_CALLBACK_BIT of byte COB_ENTRY_CALLBACK_BYTE is set, in
   which case it calls _zKfindp as it does for an empty cell. */
enum {
  COB_ENTRY_ADDRESS = 24,
  COB_ENTRY_CALLBACK_BYTE = 43,
  COB_ENTRY_CALLBACK_BIT = 0x80
};

/* --- CALL ------------------------------------------------------------------------------------- */

/* The address to call for a CALL of name (length bytes, 0: NUL-terminated) from its call-name cell
   (or null), which then keeps the entry found. Flags: 0x1 CHAIN (a name not found is load error
   179, not 173), 0x8 a name not found answers _zKdonothing (the CALL's exception byte tells why),
   0x10 the same for a search that ran out of memory, 0x20 cache whatever the table says. A name
   not found otherwise raises its load error. */
COBKRNM_API void* _zKfindp(const char* name, int32_t length, unsigned char* cell, uint32_t flags);
/* Calls the entry of a NUL-terminated name with the argument words after cell and answers its
   result; the caller's call descriptor counts them. cell is a word the caller keeps (null at
   first) through which later calls skip the search; the address of _zKldyn itself there resolves
   the name on every call. A name not found raises its load error. */
COBKRNM_API int32_t _zKldyn(const char* name, void** cell, ...);
/* Answers 0: the target of a CALL with an exception branch whose program is not found. */
COBKRNM_API int32_t _zKdonothing(void);
/* An entry that must never be reached: internal error 200. */
COBKRNM_API void _zKxssd(void) __attribute__((noreturn));

/* --- Programs: entry, exit and data ----------------------------------------------------------- */

/* First entry of a program, or the first after a cancel: creates its run-time record when it has
   none, fills length bytes of data with fill, expands image into the area that begins base_offset
   bytes before data and marks the data initialised. A program that cannot run here is run-time
   error 198. Answers 0. */
COBKRNM_API int _zKginitdat_dll(ProgramHeader* header, unsigned char* data, uint32_t length,
                                uint32_t base_offset, const unsigned char* image, int fill,
                                void* code_base);
/* The data block of a per-context program for the current data context, in *data: 1 a new block,
   which the caller initialises next through _zKginitdat_dll; 0 the existing one. A program without
   per-context data is run-time error 211. */
COBKRNM_API int _zKgallocdata(ProgramHeader* header, void** data, uint32_t length);
/* The calling thread's copy of the program's thread-local data; a new copy is filled with fill and
   image is expanded into it. */
COBKRNM_API void* _zKgprogthreaddata(ProgramFrame* frame, uint32_t length,
                                     const unsigned char* image, int fill);
/* Maps the arguments into the linkage table as the entry descriptor says: as many as were declared
   and passed (call's count; the declared count without a call descriptor). */
COBKRNM_API void _zKgtypecheck(ProgramFrame* frame, void** table, void* const* arguments,
                               const CallDescriptor* call, const unsigned char* entry);
/* Pushes the frame on the thread's chain of active programs. */
COBKRNM_API void _zKgprogchain(ProgramFrame* frame);
/* Links the frame to the head of the chain without pushing it. */
COBKRNM_API void _zKgproglink(ProgramFrame* frame);
/* Answers 1 when the program returns to a caller, 0 when it is the run unit's outermost program,
   whose exit ends the run unit (through _zKgAE). */
COBKRNM_API int _zKgprogcheckexit(ProgramFrame* frame);
/* Pops the frame off the thread's chain. */
COBKRNM_API void _zKgprogunchain(ProgramFrame* frame);
/* Answers 0; run-time error 166 when the frame's program is already active below it. */
COBKRNM_API int _zKgprogrecurse(ProgramFrame* frame);
/* Copies the COBOL switches into the program's data and the debugging switch into the data's
   first byte; answers the data's base. */
COBKRNM_API void* _zKgprogswitch(ProgramFrame* frame);
/* Copies length bytes of the COBOL switches to destination; answers the debugging switch. */
COBKRNM_API int _zKg2progswitch(void* destination, uint32_t length);
/* Takes the program lock of a program that has one. */
COBKRNM_API void _zKgproglock(ProgramFrame* frame);
/* Releases it. */
COBKRNM_API void _zKgprogunlock(ProgramFrame* frame);
/* Answers target(argument), run under the thread's run-unit base when no outer call armed it: a
   STOP RUN or CHAIN inside comes back here, and the answer is then the resume routine's. */
COBKRNM_API int32_t _zKg2fullentry(int32_t (*target)(void*), void* argument,
                                   ProgramHeader* base_program, void* saved_context);
/* The intermediate-code executor's fix-up of a program activation. */
COBKRNM_API void _zKgkdrtfix(ProgramFrame* frame, void* value);
/* Nothing to do: each returns at once. */
COBKRNM_API void _zKgkdrtinit(void);
COBKRNM_API void _zKgkdrtunfix(void);
COBKRNM_API void _zKgprogregister(void);
/* STOP RUN: ends the run unit with rc. */
COBKRNM_API void _zKgAE(int32_t rc) __attribute__((noreturn));
/* The CANCEL statement for a COBOL name of length bytes. */
COBKRNM_API void _zKgCE(const char* name, int32_t length);
/* Expands an initial-data image into the data area at base, which the caller filled with the fill
   byte: answers 7 at the image's end, 0 for a null image; a malformed image is run-time error
   108. */
COBKRNM_API int _zKddexpand(unsigned char* base, const unsigned char* image);

/* --- Errors of generated code ----------------------------------------------------------------- */

/* An entry that is not defined was called: run-time error 107. */
COBKRNM_API void _zKundef(void) __attribute__((noreturn));
/* CALL x"8F": execution error of the number in the byte at p. */
COBKRNM_API void _zKiD78F(const uint8_t* p) __attribute__((noreturn));
/* Object-code error n of the running program, at code offset pc of segment. */
COBKRNM_API void _zKerr(int n, int segment, uint32_t pc) __attribute__((noreturn));
/* Error n naming a source file and line of it. */
COBKRNM_API void _zKerr2(int n, const char* source_file, unsigned line)
    __attribute__((noreturn));

/* --- Call-by-number file-name routines ------------------------------------------------------- */

/* CALL x"8C": splits the COBOL name field name into path (keeping its trailing separator), base
   and extension, each written to its field as a COBOL name ended by a space (fields of up to 260
   bytes); an illegal name leaves a space in the first byte of each. The parts keep their case.
   Answers 0. */
COBKRNM_API int32_t _zKiD78C(const char* name, char* path, char* base, char* extension);
/* CALL x"8D": joins the COBOL name fields path, base and extension and writes the name to output
   as a COBOL field ended by a space (up to 260 bytes). Answers its length, or -1 (a space in the
   first byte) when it needs more than 259. A joined name of 260 bytes or more is run-time
   error 188. */
COBKRNM_API int32_t _zKiD78D(char* output, const char* path, const char* base,
                             const char* extension);

/* --- Device names, compatibility numbers and numbers not provided ---------------------------- */

/* CALL x"8E": writes ":CI:", ":CO:" and an empty name into the three COBOL name fields (each
   space-padded to the size the call gives it, else the name and one space). Answers 0. */
COBKRNM_API int32_t _zKiD78E(char* input_name, char* output_name, char* third_name);
/* CALL x"A0": by the function byte, the parameter receives: 0 the bytes 1 and 3 (the byte 255 for
   a 1-byte parameter); 2 ":CI:"; 3 ":CO:"; 5 the current program's file name; 7 nothing: the
   parameter, a file name, is offered to the file handler's name mapper, and the function byte
   becomes 255 when the mapper answers 5 or 6, else 0; 10 "$COBDIR/rts.err"; 11 "LPT1";
   12 "LPT2"; 13 ":CE:". Texts are COBOL names, space-padded to the size the call gives the
   parameter and never written past it; a plain C caller's field takes the name and one space.
   Another function is run-time error 165. Answers 0. */
COBKRNM_API int32_t _zKiD7A0(uint8_t* function, char* parameter);
/* CALL x"B6": does nothing. Answers 0. */
COBKRNM_API int32_t _zKiD7B6(void);
/* CALL x"84" to x"88" and x"94" to x"97" are not provided on this system: run-time error 164. */
COBKRNM_API void _zKiD784(void) __attribute__((noreturn));
COBKRNM_API void _zKiD785(void) __attribute__((noreturn));
COBKRNM_API void _zKiD786(void) __attribute__((noreturn));
COBKRNM_API void _zKiD787(void) __attribute__((noreturn));
COBKRNM_API void _zKiD788(void) __attribute__((noreturn));
COBKRNM_API void _zKiD794(void) __attribute__((noreturn));
COBKRNM_API void _zKiD795(void) __attribute__((noreturn));
COBKRNM_API void _zKiD796(void) __attribute__((noreturn));
COBKRNM_API void _zKiD797(void) __attribute__((noreturn));

/* --- Conversions between display, binary and packed numbers; type classes ------------------- */

/* CALL x"CC": the binary field (*bytes bytes, unsigned, high byte first) as *digits decimal
   digits in the display field, right-aligned with leading zeros; higher digits that do not fit
   are dropped. More than 39 digits or 16 bytes is internal error 200. Answers 0. */
COBKRNM_API int32_t _zKiD7CC(char* display, const uint8_t* binary, const uint8_t* digits,
                             const uint8_t* bytes);
/* CALL x"CB": the display number (*digits characters, each digit the low four bits of its
   character) into the binary field (*bytes bytes, high byte first, truncated on the left). When
   the calling program is compiled with any of the flags 0x83, a sign letter in the last character
   is read as its zoned digit first; a last character with the bit 0x40 makes the number negative
   (two's complement). Answers 0. */
COBKRNM_API int32_t _zKiD7CB(const char* display, uint8_t* binary, const uint8_t* digits,
                             const uint8_t* bytes);
/* CALL x"CD": the display number into the packed field (*bytes bytes, cleared first), digits
   right-aligned, truncated on the left. Sign nibble: F when *sign_flag is 0; else D when the last
   character has the bit 0x40, C otherwise (a sign letter read as its zoned digit first when the
   calling program is compiled with the flag 0x01). Answers 0. */
COBKRNM_API int32_t _zKiD7CD(const uint8_t* sign_flag, const char* display, uint8_t* packed,
                             const uint8_t* digits, const uint8_t* bytes);
/* The class of a data item's type code, by its low byte (0 for a low byte of 64 or more). */
COBKRNM_API uint32_t xe_type_class(uint32_t type_code);
/* The zoned digit of a sign letter: "A"-"I" 0x31-0x39, "J"-"R" 0x71-0x79, "{" 0x30, "}" 0x70;
   any other byte is answered unchanged. */
COBKRNM_API uint8_t crtn_sign_letter_to_zone(uint8_t letter);

/* --- National-language support -------------------------------------------------------------- */

/* A program's first entry, for a program compiled for national-language support (compile flag
   0x0020; others are left alone): when the process locale could not be set, run-time error 40
   (once per process); then the locale's decimal point, thousands separator and currency sign go
   into the header. */
COBKRNM_API void xe_nls_load_locale(ProgramHeader* header);
/* Compares two fields of length bytes by the locale's collation: negative, 0 or positive as a
   comes before, with or after b. */
COBKRNM_API int xe_nls_compare(const char* a, const char* b, int32_t length);

/* --- Double-byte text ------------------------------------------------------------------------- */

/* 1 when the two bytes at unit (length of them, at least 2) are one double-byte unit: a two-byte
   character, two single-byte spaces (not in a program compiled with flag 0x0400), two NULs or two
   0xFF bytes; *flag 1 for a character of width 1 and for the spaces, else 0. */
COBKRNM_API int xe_dbcs_is_space(const unsigned char* unit, int32_t length, int32_t* flag);
/* The bytes at the start of text (length bytes) that are multi-byte content: two-byte characters,
   single-byte spaces (unless the program was compiled with flag 0x2000) and, with a double-byte
   type set, printable non-ASCII single bytes; up to the first other byte or invalid sequence. */
COBKRNM_API int32_t xe_mbcs_char_count(const unsigned char* text, int32_t length);

/* --- Decimal accumulator loads ----------------------------------------------------------------- */

/* Support operations of generated code take their operand slots as parameters in the order
   first address, second address, first length, second length, scale, value, frame. A numeric item
   is given by its end address (one past its last byte) unless the entry says start; a scale is 20
   minus the item's decimal places. The frame is the calling program's; the accumulators A and B
   lie in its work area. Every load leaves the accumulator in the normal form with the item's sign.

   _zK33xx display items into B (x02-x10), A (x12-x20) or A from the second operand (x22-x30):
   unsigned, trailing embedded sign, trailing separate sign (the end includes the sign byte, the
   length does not), leading embedded sign, leading separate sign; length = digits. The entry one
   number lower loads the same with scale 20. _zK3341: unsigned display at its start into A,
   scale 20, the last 39 digits of a longer item. */
#define COB_ACC_LOAD(n)                                                                     \
  COBKRNM_API void _zK##n(const unsigned char* item, int32_t length, int32_t scale,         \
                          ProgramFrame* frame);
#define COB_ACC_LOAD_INT(n)                                                                 \
  COBKRNM_API void _zK##n(const unsigned char* item, int32_t length, ProgramFrame* frame);
#define COB_ACC_LOAD_TWIN(n)                                                                \
  COBKRNM_API void _tMc##n(const unsigned char* item, int32_t length, int32_t scale,        \
                           ProgramFrame* frame);
COB_ACC_LOAD_INT(3301) COB_ACC_LOAD(3302) COB_ACC_LOAD_INT(3303) COB_ACC_LOAD(3304)
COB_ACC_LOAD_INT(3305) COB_ACC_LOAD(3306) COB_ACC_LOAD_INT(3307) COB_ACC_LOAD(3308)
COB_ACC_LOAD_INT(3309) COB_ACC_LOAD(3310) COB_ACC_LOAD_INT(3311) COB_ACC_LOAD(3312)
COB_ACC_LOAD_INT(3313) COB_ACC_LOAD(3314) COB_ACC_LOAD_INT(3315) COB_ACC_LOAD(3316)
COB_ACC_LOAD_INT(3317) COB_ACC_LOAD(3318) COB_ACC_LOAD_INT(3319) COB_ACC_LOAD(3320)
COB_ACC_LOAD_INT(3321) COB_ACC_LOAD(3322) COB_ACC_LOAD_INT(3323) COB_ACC_LOAD(3324)
COB_ACC_LOAD_INT(3325) COB_ACC_LOAD(3326) COB_ACC_LOAD_INT(3327) COB_ACC_LOAD(3328)
COB_ACC_LOAD_INT(3329) COB_ACC_LOAD(3330) COB_ACC_LOAD_INT(3341)
COB_ACC_LOAD_TWIN(3312) COB_ACC_LOAD_TWIN(3314) COB_ACC_LOAD_TWIN(3316) COB_ACC_LOAD_TWIN(3318)
COB_ACC_LOAD_TWIN(3320)
/* _zK34xx display items with a sign letter in the last (x04 B, x14 A, x24 A from the second
   operand) or first byte (x08, x18, x28); length = digits. */
COB_ACC_LOAD_INT(3403) COB_ACC_LOAD(3404) COB_ACC_LOAD_INT(3407) COB_ACC_LOAD(3408)
COB_ACC_LOAD_INT(3413) COB_ACC_LOAD(3414) COB_ACC_LOAD_INT(3417) COB_ACC_LOAD(3418)
COB_ACC_LOAD_INT(3423) COB_ACC_LOAD(3424) COB_ACC_LOAD_INT(3427) COB_ACC_LOAD(3428)
/* _zK35xx big-endian binary (item = end), _zK36xx little-endian binary (item = start): unsigned
   (x02 B, x12 A, x22 A from the second operand) or signed (x04, x14, x24); length = 1-16 bytes. */
COB_ACC_LOAD_INT(3501) COB_ACC_LOAD(3502) COB_ACC_LOAD_INT(3503) COB_ACC_LOAD(3504)
COB_ACC_LOAD_INT(3511) COB_ACC_LOAD(3512) COB_ACC_LOAD_INT(3513) COB_ACC_LOAD(3514)
COB_ACC_LOAD_INT(3521) COB_ACC_LOAD(3522) COB_ACC_LOAD_INT(3523) COB_ACC_LOAD(3524)
COB_ACC_LOAD_INT(3601) COB_ACC_LOAD(3602) COB_ACC_LOAD_INT(3603) COB_ACC_LOAD(3604)
COB_ACC_LOAD_INT(3611) COB_ACC_LOAD(3612) COB_ACC_LOAD_INT(3613) COB_ACC_LOAD(3614)
COB_ACC_LOAD_INT(3621) COB_ACC_LOAD(3622) COB_ACC_LOAD_INT(3623) COB_ACC_LOAD(3624)
COB_ACC_LOAD_TWIN(3512) COB_ACC_LOAD_TWIN(3514) COB_ACC_LOAD_TWIN(3612) COB_ACC_LOAD_TWIN(3614)
/* _zK37xx packed decimal with a sign nibble (x02 B, x12 A, x22 A from the second operand) or
   without one, every nibble a digit (x06, x16, x26); length = bytes. */
COB_ACC_LOAD_INT(3701) COB_ACC_LOAD(3702) COB_ACC_LOAD_INT(3705) COB_ACC_LOAD(3706)
COB_ACC_LOAD_INT(3711) COB_ACC_LOAD(3712) COB_ACC_LOAD_INT(3715) COB_ACC_LOAD(3716)
COB_ACC_LOAD_INT(3721) COB_ACC_LOAD(3722) COB_ACC_LOAD_INT(3725) COB_ACC_LOAD(3726)
COB_ACC_LOAD_TWIN(3712) COB_ACC_LOAD_TWIN(3716)
#undef COB_ACC_LOAD
#undef COB_ACC_LOAD_INT
#undef COB_ACC_LOAD_TWIN
/* _zK38xx a 32-bit value: unsigned (x02 B, x12 A) or signed (x04 B, x14 A). */
COBKRNM_API void _zK3801(int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3802(int32_t scale, int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3803(int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3804(int32_t scale, int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3811(int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3812(int32_t scale, int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3813(int32_t value, ProgramFrame* frame);
COBKRNM_API void _zK3814(int32_t scale, int32_t value, ProgramFrame* frame);
/* The zone-and-digit byte of a trailing or leading embedded sign as its sign letter. */
COBKRNM_API uint8_t crtn_zone_to_sign_letter(uint8_t zoned);

/* --- Class tests ----------------------------------------------------------------------------- */

/* IS NUMERIC, IS ALPHABETIC (-LOWER, -UPPER) and IS DBCS of an item given by its address (its end
   for the numeric tests, its start for _zK0106, _zK0112, _zK8406, _zK8412 and the alphabetic and
   DBCS tests) and length (packed items: the digit count). Each answers 0 when the item belongs to
   the class, else a count: the bytes left when its scan stopped, or 1 (or the length, family 02)
   when a sign byte fails; the twin _tMcNNxx answers the same.
   _zK01xx ASCII display: x01 unsigned, x02/x03 leading/trailing embedded sign, x04/x05 leading/
   trailing separate sign (x05: address after the sign), x06 unsigned at its start, x07-x12 the
   same or all spaces, x13 every low nibble 0-9. _zK02xx sign letter first (x02, x08) or last
   (x03, x09), x08/x09 or all spaces. _zK03xx packed, sign nibble C/D (x01), F (x02), none (x03),
   F/C (x04, x06), C/D/F (x05), any (x07). _zK04xx ASCII letters (x01), lower (x02), upper (x03)
   and spaces. _zK84xx EBCDIC display as family 01, x13 trailing zone C/F, x14/x15 leading/trailing
   zone C/D/F. _zK85xx EBCDIC letters as family 04. _zK76xx letters by the current locale as
   family 04. _zK0501 every byte part of a double-byte character (or a counted space). */
#define COB_CLASS_TEST(n) COBKRNM_API int32_t _zK##n(const unsigned char* item, int32_t length);
#define COB_CLASS_TWIN(n) COBKRNM_API int32_t _tMc##n(const unsigned char* item, int32_t length);
#define COB_CLASS_TEST_FRAME(n)                                                              \
  COBKRNM_API int32_t _zK##n(const unsigned char* item, int32_t length, ProgramFrame* frame);  \
  COBKRNM_API int32_t _tMc##n(const unsigned char* item, int32_t length, ProgramFrame* frame);
COB_CLASS_TEST(0101) COB_CLASS_TEST(0102) COB_CLASS_TEST(0103) COB_CLASS_TEST(0104)
COB_CLASS_TEST(0105) COB_CLASS_TEST(0106) COB_CLASS_TEST(0107) COB_CLASS_TEST(0108)
COB_CLASS_TEST(0109) COB_CLASS_TEST(0110) COB_CLASS_TEST(0111) COB_CLASS_TEST(0112)
COB_CLASS_TEST(0113) COB_CLASS_TWIN(0106)
COB_CLASS_TEST(0202) COB_CLASS_TEST(0203) COB_CLASS_TEST(0208) COB_CLASS_TEST(0209)
COB_CLASS_TEST(0301) COB_CLASS_TEST(0302) COB_CLASS_TEST(0303) COB_CLASS_TEST(0304)
COB_CLASS_TEST(0305) COB_CLASS_TEST(0306) COB_CLASS_TEST(0307)
COB_CLASS_TWIN(0305) COB_CLASS_TWIN(0306)
COB_CLASS_TEST(0401) COB_CLASS_TEST(0402) COB_CLASS_TEST(0403)
COB_CLASS_TWIN(0401) COB_CLASS_TWIN(0402) COB_CLASS_TWIN(0403)
COB_CLASS_TEST_FRAME(0501)
COB_CLASS_TEST_FRAME(7601) COB_CLASS_TEST_FRAME(7602) COB_CLASS_TEST_FRAME(7603)
COB_CLASS_TEST(8401) COB_CLASS_TEST(8402) COB_CLASS_TEST(8403) COB_CLASS_TEST(8404)
COB_CLASS_TEST(8405) COB_CLASS_TEST(8406) COB_CLASS_TEST(8407) COB_CLASS_TEST(8408)
COB_CLASS_TEST(8409) COB_CLASS_TEST(8410) COB_CLASS_TEST(8411) COB_CLASS_TEST(8412)
COB_CLASS_TEST(8413) COB_CLASS_TEST(8414) COB_CLASS_TEST(8415)
COB_CLASS_TWIN(8406) COB_CLASS_TWIN(8413) COB_CLASS_TWIN(8414) COB_CLASS_TWIN(8415)
COB_CLASS_TEST(8501) COB_CLASS_TEST(8502) COB_CLASS_TEST(8503)
COB_CLASS_TWIN(8501) COB_CLASS_TWIN(8502) COB_CLASS_TWIN(8503)
#undef COB_CLASS_TEST
#undef COB_CLASS_TWIN
#undef COB_CLASS_TEST_FRAME

/* --- Alphanumeric and double-byte moves and compares ------------------------------------------ */

/* Items are given by their start address, lengths in bytes. Every target is written in ascending
   address order, so a target that overlaps its source above it reads back bytes already written.
   A compare answers how the item at the second address stands to the item at the first: the
   entry twice the value (negative lower, 0 equal, positive higher), the twin (_tMc) the value.
   The frame is the calling program's: family 08 reads its header's collating table, families 09
   and 82 its record's double-byte table, whose entry of 0x20 is the double-byte space. */
#define COB_ALNUM_MOVE(name)                                                                  \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length,   \
                        int32_t target_length);
#define COB_ALNUM_COMPARE(name)                                                               \
  COBKRNM_API int32_t name(const unsigned char* first, const unsigned char* second,           \
                           int32_t first_length, int32_t second_length);
#define COB_COLLATED(name)                                                                    \
  COBKRNM_API int32_t name(const unsigned char* first, const unsigned char* second,           \
                           int32_t first_length, int32_t second_length, ProgramFrame* frame);
#define COB_DBCS_MOVE(name)                                                                   \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length,   \
                        int32_t target_length, ProgramFrame* frame);
/* MOVE: the first min(length, target_length) bytes, the rest of the target spaces (0601 0x20,
   0605 0x40); JUSTIFIED RIGHT: the last target_length bytes, or spaces first (0604, 0608); ALL:
   the source (length >= 1) repeated over the target, cut at its end (0602); the source read
   downwards, then spaces (0611 0x20, 0631 0x40). */
COB_ALNUM_MOVE(_zK0601) COB_ALNUM_MOVE(_zK0605) COB_ALNUM_MOVE(_zK0604) COB_ALNUM_MOVE(_zK0608)
COB_ALNUM_MOVE(_zK0602) COB_ALNUM_MOVE(_zK0611) COB_ALNUM_MOVE(_zK0631)
COB_ALNUM_MOVE(_tMc0601) COB_ALNUM_MOVE(_tMc0605) COB_ALNUM_MOVE(_tMc0604)
COB_ALNUM_MOVE(_tMc0608) COB_ALNUM_MOVE(_tMc0602)
/* Sets length bytes of target to the low byte of fill. */
COBKRNM_API void _zK0603(unsigned char* target, int32_t length, int32_t fill);
COBKRNM_API void _tMc0603(unsigned char* target, int32_t length, int32_t fill);
/* Target byte i gets source byte length-1-i. */
COBKRNM_API void _zK0610(const unsigned char* source, unsigned char* target, int32_t length);
/* The shorter item continued with spaces (0701 0x20, 0705 0x40): -1 or +1 for a difference in
   the common length, else the difference of the deciding bytes; the item at second against the
   first repeated over it (0702), the second repeated over the item at first (0703): -1 or +1. */
COB_ALNUM_COMPARE(_zK0701) COB_ALNUM_COMPARE(_zK0705) COB_ALNUM_COMPARE(_zK0702)
COB_ALNUM_COMPARE(_zK0703) COB_ALNUM_COMPARE(_tMc0701) COB_ALNUM_COMPARE(_tMc0705)
COB_ALNUM_COMPARE(_tMc0702) COB_ALNUM_COMPARE(_tMc0703)
/* The compares of 0701, 0705, 0702, 0703 by collating weight, the padding too: -1, 0 or +1. */
COB_COLLATED(_zK0801) COB_COLLATED(_zK0805) COB_COLLATED(_zK0802) COB_COLLATED(_zK0803)
COB_COLLATED(_tMc0801) COB_COLLATED(_tMc0805) COB_COLLATED(_tMc0802) COB_COLLATED(_tMc0803)
/* Into a double-byte item: each single-byte character in double-byte form, double-byte
   characters kept, then double-byte spaces (0901) or the bytes written repeated (0902); a plain
   copy padded with double-byte spaces (0905) or JUSTIFIED RIGHT (0908). A double-byte
   character or space that would cross the target's end is cut there. */
COB_DBCS_MOVE(_zK0901) COB_DBCS_MOVE(_zK0902) COB_DBCS_MOVE(_zK0905) COB_DBCS_MOVE(_zK0908)
COB_DBCS_MOVE(_tMc0901) COB_DBCS_MOVE(_tMc0902) COB_DBCS_MOVE(_tMc0905) COB_DBCS_MOVE(_tMc0908)
/* Double-byte items: raw bytes over the common length, the rest of the longer against the
   double-byte space repeated: -1, 0 or +1. */
COB_COLLATED(_zK8201) COB_COLLATED(_tMc8201)
#undef COB_ALNUM_MOVE
#undef COB_ALNUM_COMPARE
#undef COB_COLLATED
#undef COB_DBCS_MOVE

/* --- Decimal accumulator add and subtract ----------------------------------------------------- */

/* A := A + B (_zK4101, _zK4102, _tMc4102) or A := A - B (_zK4103, _zK4104, _tMc4104) on the
   accumulators of the frame's work area; the sum or difference keeps 39 digits, digits beyond
   them truncated toward zero. The entries answer the sign of the new A (-1, 0, 1), the subtract
   entries twice it; the twins the sign itself. */
COBKRNM_API int32_t _zK4101(ProgramFrame* frame);
COBKRNM_API int32_t _zK4102(ProgramFrame* frame);
COBKRNM_API int32_t _zK4103(ProgramFrame* frame);
COBKRNM_API int32_t _zK4104(ProgramFrame* frame);
COBKRNM_API int32_t _tMc4102(ProgramFrame* frame);
COBKRNM_API int32_t _tMc4104(ProgramFrame* frame);

/* --- Binary items of any length ---------------------------------------------------------------- */

/* Unsigned or two's-complement signed integers of any byte length: big-endian (_zK10xx-_zK15xx)
   or little-endian (_zK16xx-_zK21xx). MOVE and compares take each item by its high-order end
   (big-endian: its start; little-endian: its end, one past its last byte), ADD, SUBTRACT and the
   absolute difference by its low-order end (big-endian: its end; little-endian: its start).
   difference is the target's length minus length, the source's, and may be negative: a longer
   target takes the source extended with 0x00 (0xFF for a negative signed source), a shorter one
   its low-order bytes; sums and differences wrap modulo 256 to the power of the target's length.
   A compare answers how the item at second stands to the item at first: the entry twice -1, 0
   or +1, the twin (_tMc) the value. */
/* The shapes of the item operations, here and in the next section. */
#define COB_ITEM_OP(name) \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length,   \
                        int32_t difference);
#define COB_ITEM_OP_DEFAULT(name) \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length);
#define COB_ITEM_COMPARE(name) \
  COBKRNM_API int32_t name(const unsigned char* first, const unsigned char* second,           \
                           int32_t first_length, int32_t second_length);
#define COB_ITEM_COMPARE_DEFAULT(name) \
  COBKRNM_API int32_t name(const unsigned char* first, const unsigned char* second,           \
                           int32_t length);
/* MOVE, unsigned (1002, 1602) and signed (1003, 1603); 1001 is 1002 with difference 0. */
COB_ITEM_OP(_zK1002) COB_ITEM_OP(_zK1003) COB_ITEM_OP(_zK1602) COB_ITEM_OP(_zK1603)
COB_ITEM_OP_DEFAULT(_zK1001) COB_ITEM_OP(_tMc1002)
/* Compare, unsigned (1102, 1702) and signed (1202, 1802); x101 is x102 with equal lengths. */
COB_ITEM_COMPARE(_zK1102) COB_ITEM_COMPARE(_zK1202) COB_ITEM_COMPARE(_zK1702)
COB_ITEM_COMPARE(_zK1802) COB_ITEM_COMPARE_DEFAULT(_zK1101)
COB_ITEM_COMPARE_DEFAULT(_zK1201) COB_ITEM_COMPARE_DEFAULT(_zK1701)
COB_ITEM_COMPARE_DEFAULT(_zK1801) COB_ITEM_COMPARE(_tMc1102)
/* ADD the source to the target, source unsigned (1302, 1902) or signed (1303, 1903); SUBTRACT
   it from the target (1402, 2002; 1403, 2003); x01 is x02 with difference 0. */
COB_ITEM_OP(_zK1302) COB_ITEM_OP(_zK1303) COB_ITEM_OP(_zK1902) COB_ITEM_OP(_zK1903)
COB_ITEM_OP(_zK1402) COB_ITEM_OP(_zK1403) COB_ITEM_OP(_zK2002) COB_ITEM_OP(_zK2003)
COB_ITEM_OP_DEFAULT(_zK1301) COB_ITEM_OP_DEFAULT(_zK1901) COB_ITEM_OP_DEFAULT(_zK1401)
COB_ITEM_OP_DEFAULT(_zK2001) COB_ITEM_OP(_tMc1302) COB_ITEM_OP(_tMc1402)
/* The target := |target - source|, both unsigned (1502, 2102); x501 is x502 with difference 0;
   1503 and 2103 take the lengths from the target's side: length is the target's, difference the
   source's length minus it. */
COB_ITEM_OP(_zK1502) COB_ITEM_OP(_zK2102) COB_ITEM_OP(_zK1503) COB_ITEM_OP(_zK2103)
COB_ITEM_OP_DEFAULT(_zK1501) COB_ITEM_OP_DEFAULT(_zK2101)

/* --- Display and packed direct operations ------------------------------------------------------ */

/* Display items (one digit a byte in the low nibble under the zone 0x30, ASCII, or 0xF0, EBCDIC;
   an embedded sign in the zone of the last byte, 7, B and D negative) and packed items (two
   digits a byte, the last byte's low nibble the sign, B and D negative), worked on directly.
   Lengths are digits (display) or bytes (packed). difference is the target's length minus
   length, the source's, and may be negative: a longer target is continued upwards with zero
   digits, a shorter one keeps the low-order digits. A compare answers how the item at second
   stands to the item at first, times two. */
#define COB_DECIMAL_TO_INT(name) \
  COBKRNM_API int32_t name(int32_t length, const unsigned char* item);
/* MOVE at the items' starts, 0x30 (2201) or 0xF0 (2205) filling a longer target, the source's
   bytes copied as they are; 2202 and 2206 then write trailing zone digits. */
COB_ITEM_OP(_zK2201) COB_ITEM_OP(_zK2205) COB_ITEM_OP(_tMc2201) COB_ITEM_OP(_tMc2205)
COBKRNM_API void _zK2202(const unsigned char* source, unsigned char* target, int32_t length,
                         int32_t difference, int32_t trailing);
COBKRNM_API void _zK2206(const unsigned char* source, unsigned char* target, int32_t length,
                         int32_t difference, int32_t trailing);
/* Display compares at the items' starts, aligned at their last digits: unsigned, answering the
   difference of the deciding bytes (2302 ASCII, 2306 EBCDIC); signed, -1, 0 or +1 (2402, 2406;
   2401 and 2405 with equal lengths). */
COB_ITEM_COMPARE(_zK2302) COB_ITEM_COMPARE(_zK2306) COB_ITEM_COMPARE(_zK2402)
COB_ITEM_COMPARE(_zK2406) COB_ITEM_COMPARE_DEFAULT(_zK2401)
COB_ITEM_COMPARE_DEFAULT(_zK2405)
/* Display ADD and SUBTRACT at the items' ends (one past the last byte): the target := target +
   source, unsigned (2502 ASCII, 2510 EBCDIC); the target := |target - source| (2602, 2610);
   signed, trailing embedded sign, ADD (2702 ASCII, 2710 EBCDIC) and SUBTRACT (2705, 2713), a
   negative result marked by the 0x40 bit (ASCII) or zone D (EBCDIC, else C). The entry one lower
   than an operation (2501 ... 2712) is it with difference 0; 2603, 2611, 2703, 2706, 2711 and
   2714 take the lengths from the target's side: length is the target's, difference the source's
   length minus it. */
COB_ITEM_OP(_zK2502) COB_ITEM_OP(_zK2510) COB_ITEM_OP(_zK2602) COB_ITEM_OP(_zK2610)
COB_ITEM_OP(_zK2702) COB_ITEM_OP(_zK2705) COB_ITEM_OP(_zK2710) COB_ITEM_OP(_zK2713)
COB_ITEM_OP_DEFAULT(_zK2501) COB_ITEM_OP_DEFAULT(_zK2509) COB_ITEM_OP_DEFAULT(_zK2601)
COB_ITEM_OP_DEFAULT(_zK2609) COB_ITEM_OP_DEFAULT(_zK2701) COB_ITEM_OP_DEFAULT(_zK2704)
COB_ITEM_OP_DEFAULT(_zK2709) COB_ITEM_OP_DEFAULT(_zK2712)
COB_ITEM_OP(_zK2603) COB_ITEM_OP(_zK2611) COB_ITEM_OP(_zK2703) COB_ITEM_OP(_zK2706)
COB_ITEM_OP(_zK2711) COB_ITEM_OP(_zK2714)
/* Packed compare at the items' starts, -1, 0 or +1 (2802; 2801 with equal lengths). Packed ADD
   and SUBTRACT at the items' ends, the target keeping its sign nibble (2902, 2905) or getting C
   or D (2908, 2911); 2901, 2904, 2907, 2910 with difference 0; 2903, 2906, 2909, 2912 with the
   lengths from the target's side. */
COB_ITEM_COMPARE(_zK2802) COB_ITEM_COMPARE_DEFAULT(_zK2801)
COB_ITEM_OP(_zK2902) COB_ITEM_OP(_zK2905) COB_ITEM_OP(_zK2908) COB_ITEM_OP(_zK2911)
COB_ITEM_OP_DEFAULT(_zK2901) COB_ITEM_OP_DEFAULT(_zK2904) COB_ITEM_OP_DEFAULT(_zK2907)
COB_ITEM_OP_DEFAULT(_zK2910)
COB_ITEM_OP(_zK2903) COB_ITEM_OP(_zK2906) COB_ITEM_OP(_zK2909) COB_ITEM_OP(_zK2912)
/* The item at its start as a 32-bit integer, modulo 2^32: display of length digits, unsigned
   (3001), trailing (3002) or leading (3004) embedded sign, trailing (3003, after the digits) or
   leading (3005, before them) separate sign; a sign letter last (3102) or first (3104); packed of
   length bytes with a sign nibble (3201) or every nibble a digit (3203). */
COB_DECIMAL_TO_INT(_zK3001) COB_DECIMAL_TO_INT(_zK3002) COB_DECIMAL_TO_INT(_zK3003)
COB_DECIMAL_TO_INT(_zK3004) COB_DECIMAL_TO_INT(_zK3005) COB_DECIMAL_TO_INT(_zK3102)
COB_DECIMAL_TO_INT(_zK3104) COB_DECIMAL_TO_INT(_zK3201) COB_DECIMAL_TO_INT(_zK3203)
#undef COB_ITEM_OP
#undef COB_ITEM_OP_DEFAULT
#undef COB_ITEM_COMPARE
#undef COB_ITEM_COMPARE_DEFAULT
#undef COB_DECIMAL_TO_INT

/* --- Decimal accumulator stores, fetches and size tests ----------------------------------------- */

/* Accumulator A into a receiving item at its scale: digits above the item are dropped, those below
   it cut, or rounded half up when A's form has 0x80 or 0x20. The first entry of each pair does the
   same as the second with scale 20 and takes no scale.
   _zK33xx display items ending at item, length = digits: ASCII (x32-x40) or EBCDIC (x48-x56),
   unsigned, trailing embedded sign, trailing separate sign (item's end includes it), leading
   embedded, leading separate. Answers 0 when every digit written is zero, else 0x10000, plus
   0x20040 for a negative value; with a separate sign and with EBCDIC embedded signs the low byte
   is the sign byte written. _zK3434/_zK3438: ASCII with a sign letter last/first. _zK3734: packed
   ending at item, length = digits, sign nibble C or D, which it answers (12 or 13). */
#define COB_ACC_STORE(d, n)                                                                  \
  COBKRNM_API int32_t _zK##d(unsigned char* item, int32_t length, ProgramFrame* frame);      \
  COBKRNM_API int32_t _zK##n(unsigned char* item, int32_t length, int32_t scale,             \
                             ProgramFrame* frame);
#define COB_ACC_STORE_TWIN(n)                                                                \
  COBKRNM_API int32_t _tMc##n(unsigned char* item, int32_t length, int32_t scale,            \
                              ProgramFrame* frame);
COB_ACC_STORE(3331, 3332) COB_ACC_STORE(3333, 3334) COB_ACC_STORE(3335, 3336)
COB_ACC_STORE(3337, 3338) COB_ACC_STORE(3339, 3340) COB_ACC_STORE(3347, 3348)
COB_ACC_STORE(3349, 3350) COB_ACC_STORE(3351, 3352) COB_ACC_STORE(3353, 3354)
COB_ACC_STORE(3355, 3356) COB_ACC_STORE(3433, 3434) COB_ACC_STORE(3437, 3438)
COB_ACC_STORE(3733, 3734)
COB_ACC_STORE_TWIN(3332) COB_ACC_STORE_TWIN(3334) COB_ACC_STORE_TWIN(3336)
COB_ACC_STORE_TWIN(3338) COB_ACC_STORE_TWIN(3340) COB_ACC_STORE_TWIN(3348)
COB_ACC_STORE_TWIN(3350) COB_ACC_STORE_TWIN(3352) COB_ACC_STORE_TWIN(3354)
COB_ACC_STORE_TWIN(3356) COB_ACC_STORE_TWIN(3734)
/* _zK3343/_zK3359: length digits in ASCII/EBCDIC at the start of an item of length2 bytes
   (the rest filled with spaces, or only its leftmost length2 digits). Answers as the display
   stores. */
COBKRNM_API int32_t _zK3342(unsigned char* item, int32_t length, int32_t length2,
                            ProgramFrame* frame);
COBKRNM_API int32_t _zK3343(unsigned char* item, int32_t length, int32_t length2, int32_t scale,
                            ProgramFrame* frame);
COBKRNM_API int32_t _tMc3343(unsigned char* item, int32_t length, int32_t length2, int32_t scale,
                             ProgramFrame* frame);
COBKRNM_API int32_t _zK3358(unsigned char* item, int32_t length, int32_t length2,
                            ProgramFrame* frame);
COBKRNM_API int32_t _zK3359(unsigned char* item, int32_t length, int32_t length2, int32_t scale,
                            ProgramFrame* frame);
COBKRNM_API int32_t _tMc3359(unsigned char* item, int32_t length, int32_t length2, int32_t scale,
                             ProgramFrame* frame);
/* _zK35xx big-endian binary ending at item, _zK36xx little-endian binary at its start, length =
   1-16 bytes: unsigned (x32) or signed (x34), two's complement modulo 256^length; x36 and x38 the
   same keeping the lowest length2 digits of a value of more than 9 digits. _zK3732/_zK3736:
   packed ending at item, length = digits, sign nibble F or none. */
#define COB_ACC_MOVE(d, n)                                                                   \
  COBKRNM_API void _zK##d(unsigned char* item, int32_t length, ProgramFrame* frame);         \
  COBKRNM_API void _zK##n(unsigned char* item, int32_t length, int32_t scale,                \
                          ProgramFrame* frame);
#define COB_ACC_MOVE_LIMIT(d, n)                                                             \
  COBKRNM_API void _zK##d(unsigned char* item, int32_t length, int32_t length2,              \
                          ProgramFrame* frame);                                              \
  COBKRNM_API void _zK##n(unsigned char* item, int32_t length, int32_t length2, int32_t scale, \
                          ProgramFrame* frame);
COB_ACC_MOVE(3531, 3532) COB_ACC_MOVE(3533, 3534) COB_ACC_MOVE(3631, 3632)
COB_ACC_MOVE(3633, 3634) COB_ACC_MOVE(3731, 3732) COB_ACC_MOVE(3735, 3736)
COB_ACC_MOVE_LIMIT(3535, 3536) COB_ACC_MOVE_LIMIT(3537, 3538) COB_ACC_MOVE_LIMIT(3635, 3636)
COB_ACC_MOVE_LIMIT(3637, 3638)
COBKRNM_API void _tMc3532(unsigned char* item, int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API void _tMc3534(unsigned char* item, int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API void _tMc3634(unsigned char* item, int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API void _tMc3732(unsigned char* item, int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API void _tMc3736(unsigned char* item, int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API void _tMc3536(unsigned char* item, int32_t length, int32_t length2, int32_t scale,
                          ProgramFrame* frame);
COBKRNM_API void _tMc3538(unsigned char* item, int32_t length, int32_t length2, int32_t scale,
                          ProgramFrame* frame);
#undef COB_ACC_STORE
#undef COB_ACC_STORE_TWIN
#undef COB_ACC_MOVE
#undef COB_ACC_MOVE_LIMIT
/* _zK38xx A as a 32-bit value at the scale, wrapping: unsigned (x32) or signed (x34); x36 and x38
   the same keeping its lowest length2 digits. */
COBKRNM_API int32_t _zK3831(ProgramFrame* frame);
COBKRNM_API int32_t _zK3832(int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _zK3833(ProgramFrame* frame);
COBKRNM_API int32_t _zK3834(int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _zK3835(int32_t length2, ProgramFrame* frame);
COBKRNM_API int32_t _zK3836(int32_t length2, int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _zK3837(int32_t length2, ProgramFrame* frame);
COBKRNM_API int32_t _zK3838(int32_t length2, int32_t scale, ProgramFrame* frame);
/* Size tests before a store: 1, and bit 0 of the size-error byte at the work area's base set, when
   A does not fit; else 0. The bit is never cleared. _zK4002: an item of 18 - code integer digits
   (_zK4001: scale 20). _zKb101/_zKb102: an external floating-point item, length bits 0-5 its
   mantissa digits, bits 6 up its exponent digits. */
COBKRNM_API int32_t _zK4001(int32_t code, ProgramFrame* frame);
COBKRNM_API int32_t _zK4002(int32_t code, int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _tMc4002(int32_t code, int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _zKb101(int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _tMcb101(int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _zKb102(int32_t length, int32_t scale, ProgramFrame* frame);
COBKRNM_API int32_t _tMcb102(int32_t length, int32_t scale, ProgramFrame* frame);

/* --- 64-bit work registers, integer square roots and display carry ---------------------------- */

/* Three 64-bit little-endian two's-complement registers in the frame's work area: R1, R2 and R3.
   A 64-bit value travels as a pair, low = its low 32 bits, high = its high 32 bits; a pair entry
   puts the pair into R2, works on R2 and answers R2 as a 64-bit value. Register arithmetic wraps
   modulo 2^64. power is 0 to 19. */
/* R1 := unsigned big-endian item of bytes (at most 8 copied) ending at end (_tMc6001), or R2
   (_tMc6009); _tMc6013 stores the low bytes of R2 as a big-endian item ending at end. */
COBKRNM_API void _tMc6001(const unsigned char* end, int32_t bytes, ProgramFrame* frame);
COBKRNM_API void _tMc6009(const unsigned char* end, int32_t bytes, ProgramFrame* frame);
COBKRNM_API void _tMc6013(unsigned char* end, int32_t bytes, ProgramFrame* frame);
/* A register times 10^power: R1 (_zK6201), the pair (_zK6202), R3 (_zK6203). */
COBKRNM_API void _zK6201(int32_t power, ProgramFrame* frame);
COBKRNM_API int64_t _zK6202(int32_t power, int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API void _zK6203(int32_t power, ProgramFrame* frame);
/* The pair (even numbers) or R3 (odd) divided by 10^power: the remainder unsigned (6304, 6305)
   or signed, with the dividend's sign (6306, 6307); the quotient unsigned (6308, 6309) or signed,
   truncated toward zero (6310, 6311); the quotient rounded, half the divisor added first, for a
   negative signed value subtracted: unsigned (6312, 6313), signed (6314, 6315). */
#define COB_REG_POWER_PAIR(n) \
  COBKRNM_API int64_t _zK##n(int32_t power, int32_t low, int32_t high, ProgramFrame* frame);
#define COB_REG_POWER_R3(n) COBKRNM_API void _zK##n(int32_t power, ProgramFrame* frame);
COB_REG_POWER_PAIR(6304) COB_REG_POWER_R3(6305) COB_REG_POWER_PAIR(6306) COB_REG_POWER_R3(6307)
COB_REG_POWER_PAIR(6308) COB_REG_POWER_R3(6309) COB_REG_POWER_PAIR(6310) COB_REG_POWER_R3(6311)
COB_REG_POWER_PAIR(6312) COB_REG_POWER_R3(6313) COB_REG_POWER_PAIR(6314) COB_REG_POWER_R3(6315)
#undef COB_REG_POWER_PAIR
#undef COB_REG_POWER_R3
/* R2 := the pair times R1, the low 64 bits (_zK6501, _tMc6501). */
COBKRNM_API int64_t _zK6501(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API int64_t _tMc6501(int32_t low, int32_t high, ProgramFrame* frame);
/* R2 := the pair / R1, unsigned (_zK6601, _tMc6601) or signed, truncated toward zero (_zK6602);
   answers 1 when R1 is zero (R2 then holds the pair), else 0. */
COBKRNM_API int32_t _zK6601(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API int32_t _tMc6601(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API int32_t _zK6602(int32_t low, int32_t high, ProgramFrame* frame);
/* After generated code raised (carry) or lowered (borrow) the display digit at digit, with
   positions digits to its left: ASCII carry (6801) and borrow (6802), EBCDIC carry (6803) and
   borrow (6804). A carry stops at the left end; a borrow past it leaves the magnitude of the
   negative result, the digits to the left zero. */
COBKRNM_API void _zK6801(unsigned char* digit, int32_t positions);
COBKRNM_API void _zK6802(unsigned char* digit, int32_t positions);
COBKRNM_API void _zK6803(unsigned char* digit, int32_t positions);
COBKRNM_API void _zK6804(unsigned char* digit, int32_t positions);
/* floor(sqrt(value)) of value as unsigned 32 bits (_zK8601); R2 := floor(sqrt(the pair)) as
   unsigned 64 bits (_zK8602). */
COBKRNM_API int32_t _zK8601(int32_t value);
COBKRNM_API int64_t _zK8602(int32_t low, int32_t high, ProgramFrame* frame);

/* --- 32-bit integer conversions ------------------------------------------------------------------ */

/* Display, sign-letter and packed items, each given by its end (one past its last byte), to and
   from a 32-bit integer. Values are reckoned modulo 2^32: an item of more than 9 digits wraps,
   and digits of a value beyond the item are dropped. Digits are the low nibbles of display bytes;
   embedded signs are negative for zones 7, B and D, separate signs for "-" and EBCDIC 0x60,
   packed sign nibbles for B and D. Writing to display answers a status word: 0 when every digit
   written is 0, else 0x10000, plus 0x20040 when the value's sign bit is set; the separate signs
   and the EBCDIC embedded signs put the sign byte written in its low byte. */
#define COB_INT32_FROM_END(name) COBKRNM_API int32_t name(const unsigned char* end);
#define COB_INT32_FROM_ITEM(name) \
  COBKRNM_API int32_t name(const unsigned char* end, int32_t length);
#define COB_INT32_TO_ITEM(name) \
  COBKRNM_API int32_t name(unsigned char* end, int32_t digits, int32_t value);
#define COB_INT32_TO_ITEM_VOID(name) \
  COBKRNM_API void name(unsigned char* end, int32_t digits, int32_t value);
/* Display of exactly 1-9 digits (the entry number's last digit: 5101-5109, 5110 + n - 1,
   5119 + n - 1), its sign in the zone of the last byte. */
COB_INT32_FROM_END(_zK5101) COB_INT32_FROM_END(_zK5102) COB_INT32_FROM_END(_zK5103)
COB_INT32_FROM_END(_zK5104) COB_INT32_FROM_END(_zK5105) COB_INT32_FROM_END(_zK5106)
COB_INT32_FROM_END(_zK5107) COB_INT32_FROM_END(_zK5108) COB_INT32_FROM_END(_zK5109)
COB_INT32_FROM_END(_zK5110) COB_INT32_FROM_END(_zK5111) COB_INT32_FROM_END(_zK5112)
COB_INT32_FROM_END(_zK5113) COB_INT32_FROM_END(_zK5114) COB_INT32_FROM_END(_zK5115)
COB_INT32_FROM_END(_zK5116) COB_INT32_FROM_END(_zK5117) COB_INT32_FROM_END(_zK5118)
COB_INT32_FROM_END(_zK5119) COB_INT32_FROM_END(_zK5120) COB_INT32_FROM_END(_zK5121)
COB_INT32_FROM_END(_zK5122) COB_INT32_FROM_END(_zK5123) COB_INT32_FROM_END(_zK5124)
COB_INT32_FROM_END(_zK5125) COB_INT32_FROM_END(_zK5126) COB_INT32_FROM_END(_zK5127)
/* Display of length digits, ASCII or EBCDIC: unsigned (5201, 5206, 5211), trailing embedded sign
   (5202, 5207, 5212), trailing separate sign, the end after it (5203, 5208, 5213), leading
   embedded (5204, 5209, 5214), leading separate, before the first digit (5205, 5210, 5215). */
COB_INT32_FROM_ITEM(_zK5201) COB_INT32_FROM_ITEM(_zK5202) COB_INT32_FROM_ITEM(_zK5203)
COB_INT32_FROM_ITEM(_zK5204) COB_INT32_FROM_ITEM(_zK5205) COB_INT32_FROM_ITEM(_zK5206)
COB_INT32_FROM_ITEM(_zK5207) COB_INT32_FROM_ITEM(_zK5208) COB_INT32_FROM_ITEM(_zK5209)
COB_INT32_FROM_ITEM(_zK5210) COB_INT32_FROM_ITEM(_zK5211) COB_INT32_FROM_ITEM(_zK5212)
COB_INT32_FROM_ITEM(_zK5213) COB_INT32_FROM_ITEM(_zK5214) COB_INT32_FROM_ITEM(_zK5215)
/* value into display of digits digits, answering the status word, ASCII (5216-5225) or EBCDIC
   (5232-5241), by pairs: unsigned (the value taken as unsigned, no sign written), trailing
   embedded, trailing separate, leading embedded, leading separate. ASCII embedded signs add 0x40
   to the sign digit of a negative value; EBCDIC embedded signs make its zone D or C; separate
   signs are "-" or "+" (EBCDIC 0x60 or 0x4E). */
COB_INT32_TO_ITEM(_zK5216) COB_INT32_TO_ITEM(_zK5217) COB_INT32_TO_ITEM(_zK5218)
COB_INT32_TO_ITEM(_zK5219) COB_INT32_TO_ITEM(_zK5220) COB_INT32_TO_ITEM(_zK5221)
COB_INT32_TO_ITEM(_zK5222) COB_INT32_TO_ITEM(_zK5223) COB_INT32_TO_ITEM(_zK5224)
COB_INT32_TO_ITEM(_zK5225) COB_INT32_TO_ITEM(_zK5232) COB_INT32_TO_ITEM(_zK5233)
COB_INT32_TO_ITEM(_zK5234) COB_INT32_TO_ITEM(_zK5235) COB_INT32_TO_ITEM(_zK5236)
COB_INT32_TO_ITEM(_zK5237) COB_INT32_TO_ITEM(_zK5238) COB_INT32_TO_ITEM(_zK5239)
COB_INT32_TO_ITEM(_zK5240) COB_INT32_TO_ITEM(_zK5241)
/* Display of length digits with a sign letter ("{", "A"-"I" positive, "}", "J"-"R" negative)
   last (5302, 5307, 5312) or first (5304, 5309, 5314); value into ASCII display with the letter
   last (5318, 5319) or first (5322, 5323). */
COB_INT32_FROM_ITEM(_zK5302) COB_INT32_FROM_ITEM(_zK5304) COB_INT32_FROM_ITEM(_zK5307)
COB_INT32_FROM_ITEM(_zK5309) COB_INT32_FROM_ITEM(_zK5312) COB_INT32_FROM_ITEM(_zK5314)
COB_INT32_TO_ITEM_VOID(_zK5318) COB_INT32_TO_ITEM_VOID(_zK5319)
COB_INT32_TO_ITEM_VOID(_zK5322) COB_INT32_TO_ITEM_VOID(_zK5323)
/* Packed of length bytes with a sign nibble (5401-5403) or every nibble a digit (5408-5410);
   value into packed of digits digits: unsigned under sign nibble F (5404, 5405), signed under C
   or D (5406, 5407), answering the OR of the digit bytes stored (0 when every digit is 0); without
   a sign nibble in (digits + 1) / 2 bytes (5411, 5412). */
COB_INT32_FROM_ITEM(_zK5401) COB_INT32_FROM_ITEM(_zK5402) COB_INT32_FROM_ITEM(_zK5403)
COB_INT32_TO_ITEM(_zK5404) COB_INT32_TO_ITEM(_zK5405) COB_INT32_TO_ITEM(_zK5406)
COB_INT32_TO_ITEM(_zK5407) COB_INT32_FROM_ITEM(_zK5408) COB_INT32_FROM_ITEM(_zK5409)
COB_INT32_FROM_ITEM(_zK5410) COB_INT32_TO_ITEM_VOID(_zK5411) COB_INT32_TO_ITEM_VOID(_zK5412)
/* The last 3 (6903), 4, 5 or 6 (6906) display digits before end, unsigned. */
COB_INT32_FROM_END(_zK6903) COB_INT32_FROM_END(_zK6904) COB_INT32_FROM_END(_zK6905)
COB_INT32_FROM_END(_zK6906)
#undef COB_INT32_FROM_END
#undef COB_INT32_FROM_ITEM
#undef COB_INT32_TO_ITEM
#undef COB_INT32_TO_ITEM_VOID

/* --- Arithmetic on short display and packed items in words ---------------------------------------- */

/* An item held whole in a word, its bytes read as a big-endian number (its last byte lowest):
   _zK78xx 4 display digits in a 32-bit word (ASCII 01-13, EBCDIC 21-33), _zK80xx 7 packed digits
   over a sign nibble in a 32-bit word; _zK79xx 8 display digits (ASCII 01-13, EBCDIC 21-33) and
   _zK81xx 15 packed digits over a sign nibble in the 64-bit work registers of the frame's work
   area. Display signs are the units byte's zone, packed signs the low nibble: 7, B and D
   negative; signed results carry 0x30/0x70 (ASCII), C/D (EBCDIC zone, packed nibble), unsigned
   ones zone 0x30/0xF0 or y's own nibble; results are exact modulo 10 to the digit count and a zero
   result is never negative. Operations: xx01 unsigned ADD y + x, xx02 signed ADD, xx03 |y - x|,
   xx04 y - x, xx05 -y, xx06 compare (twice how y stands to x: negative lower), xx07-xx09 and xx28
   times 10^n, xx10/xx11/xx30/xx31 divided by 10^n truncated, xx12/xx13/xx32/xx33 rounded (halves
   away from zero); n is 1 to the digit count less 1. */
#define COB_WORD_PAIR(name) COBKRNM_API int32_t name(int32_t x, int32_t y);
#define COB_WORD_SHIFT(name) COBKRNM_API int32_t name(int32_t places, int32_t word);
#define COB_REG_PAIR(name) \
  COBKRNM_API int64_t name(int32_t low, int32_t high, ProgramFrame* frame);
#define COB_REG_SHIFT(name) \
  COBKRNM_API int64_t name(int32_t places, int32_t low, int32_t high, ProgramFrame* frame);
#define COB_REG_SHIFT_IN(name) COBKRNM_API void name(int32_t places, ProgramFrame* frame);
/* Words in slots: x (L2) into y (S), answering the new y; compares twice the value; shifts the
   word of their slot (7807: the bytes moved up keep their own zones, the vacated ones get none). */
COB_WORD_PAIR(_zK7801) COB_WORD_PAIR(_zK7802) COB_WORD_PAIR(_zK7803) COB_WORD_PAIR(_zK7804)
COB_WORD_PAIR(_zK7806) COB_WORD_PAIR(_zK7821) COB_WORD_PAIR(_zK7822) COB_WORD_PAIR(_zK7823)
COB_WORD_PAIR(_zK7824) COB_WORD_PAIR(_zK7826) COB_WORD_PAIR(_zK8001) COB_WORD_PAIR(_zK8002)
COB_WORD_PAIR(_zK8003) COB_WORD_PAIR(_zK8004) COB_WORD_PAIR(_zK8006)
COBKRNM_API int32_t _zK7805(int32_t y);
COBKRNM_API int32_t _zK7825(int32_t y);
COBKRNM_API int32_t _zK8005(int32_t y);
COB_WORD_SHIFT(_zK7807) COB_WORD_SHIFT(_zK7808) COB_WORD_SHIFT(_zK7809) COB_WORD_SHIFT(_zK7810)
COB_WORD_SHIFT(_zK7811) COB_WORD_SHIFT(_zK7812) COB_WORD_SHIFT(_zK7813) COB_WORD_SHIFT(_zK7828)
COB_WORD_SHIFT(_zK7830) COB_WORD_SHIFT(_zK7831) COB_WORD_SHIFT(_zK7832) COB_WORD_SHIFT(_zK7833)
COB_WORD_SHIFT(_zK8007) COB_WORD_SHIFT(_zK8008) COB_WORD_SHIFT(_zK8009) COB_WORD_SHIFT(_zK8010)
COB_WORD_SHIFT(_zK8011) COB_WORD_SHIFT(_zK8012) COB_WORD_SHIFT(_zK8013)
/* Registers: y (low, high) is put into R2 (W-16, high word at W-12), x is R1 (W-24); the new y
   stays in R2 and is answered as the pair (low word low). The compares (x06, x26) answer twice
   the value, -1 or +1 when the signs differ; 79: the difference of the high (else low) digit
   words; 81: -1 or +1. Shifts on R2 take y the same way; those on R1 (x07) and R3 (x09, x11,
   x13, x31, x33) work in that register. */
COB_REG_PAIR(_zK7901) COB_REG_PAIR(_zK7902) COB_REG_PAIR(_zK7903) COB_REG_PAIR(_zK7904)
COB_REG_PAIR(_zK7905) COB_REG_PAIR(_zK7921) COB_REG_PAIR(_zK7922) COB_REG_PAIR(_zK7923)
COB_REG_PAIR(_zK7924) COB_REG_PAIR(_zK7925) COB_REG_PAIR(_zK8101) COB_REG_PAIR(_zK8102)
COB_REG_PAIR(_zK8103) COB_REG_PAIR(_zK8104) COB_REG_PAIR(_zK8105)
COBKRNM_API int32_t _zK7906(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API int32_t _zK7926(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API int32_t _zK8106(int32_t low, int32_t high, ProgramFrame* frame);
COB_REG_SHIFT(_zK7908) COB_REG_SHIFT(_zK7910) COB_REG_SHIFT(_zK7912) COB_REG_SHIFT(_zK7928)
COB_REG_SHIFT(_zK7930) COB_REG_SHIFT(_zK7932) COB_REG_SHIFT(_zK8108) COB_REG_SHIFT(_zK8110)
COB_REG_SHIFT(_zK8112)
COB_REG_SHIFT_IN(_zK7907) COB_REG_SHIFT_IN(_zK7909) COB_REG_SHIFT_IN(_zK7911)
COB_REG_SHIFT_IN(_zK7913) COB_REG_SHIFT_IN(_zK7931) COB_REG_SHIFT_IN(_zK7933)
COB_REG_SHIFT_IN(_zK8107) COB_REG_SHIFT_IN(_zK8109) COB_REG_SHIFT_IN(_zK8111)
COB_REG_SHIFT_IN(_zK8113)
#undef COB_WORD_PAIR
#undef COB_WORD_SHIFT
#undef COB_REG_PAIR
#undef COB_REG_SHIFT
#undef COB_REG_SHIFT_IN

/* --- Decimal accumulator multiply, divide, sign, rescale and rounding -------------------------- */

/* A := A x B (_zK4201, _zK4202, _tMc4202): the exact product truncated to 39 digits. A := A / B
   (_zK4302, _tMc4302): the quotient truncated to 39 digits; _zK4301 down to the units, for DIVIDE
   ... REMAINDER. The divides answer 1 on a zero divisor (A then has status 0x08), else 0. A
   result beyond the exponent range has status 0x80 (overflow) or 0x40 (underflow). */
COBKRNM_API void _zK4201(ProgramFrame* frame);
COBKRNM_API void _zK4202(ProgramFrame* frame);
COBKRNM_API void _tMc4202(ProgramFrame* frame);
COBKRNM_API int32_t _zK4301(ProgramFrame* frame);
COBKRNM_API int32_t _zK4302(ProgramFrame* frame);
COBKRNM_API int32_t _tMc4302(ProgramFrame* frame);
/* _tMc4405: exchange A and B. _zK4406, _tMc4406: A := -A. _zK4407: A := |A|. */
COBKRNM_API void _tMc4405(ProgramFrame* frame);
COBKRNM_API void _zK4406(ProgramFrame* frame);
COBKRNM_API void _tMc4406(ProgramFrame* frame);
COBKRNM_API void _zK4407(ProgramFrame* frame);
/* ROUNDED: _zK3902/_tMc3902 save A and round it half up at the scale (_zK3901: scale 20);
   _zK3903/_tMc3903 restore the saved A for the next receiver. _zK3905/_tMc3905: A truncated to
   an intermediate item of 20 - length integer digits at scale length2, status 0x80 when integer
   digits were lost. _zK3910/_zK3911: A := A x 10^length or A / 10^length. */
COBKRNM_API void _zK3901(ProgramFrame* frame);
COBKRNM_API void _zK3902(int32_t scale, ProgramFrame* frame);
COBKRNM_API void _tMc3902(int32_t scale, ProgramFrame* frame);
COBKRNM_API void _zK3903(ProgramFrame* frame);
COBKRNM_API void _tMc3903(ProgramFrame* frame);
COBKRNM_API void _zK3905(int32_t length, int32_t length2, ProgramFrame* frame);
COBKRNM_API void _tMc3905(int32_t length, int32_t length2, ProgramFrame* frame);
COBKRNM_API void _zK3910(int32_t length, ProgramFrame* frame);
COBKRNM_API void _zK3911(int32_t length, ProgramFrame* frame);

/* --- 64-bit integer conversions ------------------------------------------------------------------ */

/* Display, sign-letter and packed items, each given by its end (one past its last byte), to and
   from the 64-bit work registers R1-R3 (see the work registers above). Values are reckoned modulo
   2^64: an item of more than 19 digits wraps before its sign is applied, and digits of a value
   beyond the item are dropped. Digits are the low nibbles of display bytes; embedded signs are
   negative for zones 7, B and D, separate signs for "-" and EBCDIC 0x60, packed sign nibbles for
   B and D. A value to write comes as the pair low, high (put into R2 first) or from R3. Writing
   to display answers a status word: 0 when every digit written is 0, else 0x10000, plus 0x20040
   when the value is negative; the separate signs put the sign byte written in its low byte. */
#define COB_INT64_TO_R1(name) \
  COBKRNM_API void name(const unsigned char* end, int32_t length, ProgramFrame* frame);
#define COB_INT64_TO_R2(name) \
  COBKRNM_API int64_t name(const unsigned char* end, int32_t length, ProgramFrame* frame);
#define COB_INT64_FROM_PAIR(type, name)                                                  \
  COBKRNM_API type name(unsigned char* end, int32_t digits, int32_t low, int32_t high, \
                        ProgramFrame* frame);
#define COB_INT64_FROM_R3(type, name) \
  COBKRNM_API type name(unsigned char* end, int32_t digits, ProgramFrame* frame);
/* Display of length digits, ASCII or EBCDIC, into R1 (5601-5605) or into R2, answered (5606-5610,
   5611-5615): unsigned, trailing embedded sign, trailing separate sign (the end after it),
   leading embedded, leading separate (before the first digit). */
COB_INT64_TO_R1(_zK5601) COB_INT64_TO_R1(_zK5602) COB_INT64_TO_R1(_zK5603)
COB_INT64_TO_R1(_zK5604) COB_INT64_TO_R1(_zK5605) COB_INT64_TO_R2(_zK5606)
COB_INT64_TO_R2(_zK5607) COB_INT64_TO_R2(_zK5608) COB_INT64_TO_R2(_zK5609)
COB_INT64_TO_R2(_zK5610) COB_INT64_TO_R2(_zK5611) COB_INT64_TO_R2(_zK5612)
COB_INT64_TO_R2(_zK5613) COB_INT64_TO_R2(_zK5614) COB_INT64_TO_R2(_zK5615)
/* The pair (even numbers) or R3 (odd) into display of digits digits, ASCII (5616-5625) or EBCDIC
   (5632-5641), by pairs: unsigned (the value taken as unsigned, no sign written), trailing
   embedded, trailing separate, leading embedded, leading separate. ASCII embedded signs add 0x40
   to the sign digit of a negative value; EBCDIC embedded signs make its zone D or C; separate
   signs are "-" or "+" (EBCDIC 0x60 or 0x4E). */
COB_INT64_FROM_PAIR(int32_t, _zK5616) COB_INT64_FROM_R3(int32_t, _zK5617)
COB_INT64_FROM_PAIR(int32_t, _zK5618) COB_INT64_FROM_R3(int32_t, _zK5619)
COB_INT64_FROM_PAIR(int32_t, _zK5620) COB_INT64_FROM_R3(int32_t, _zK5621)
COB_INT64_FROM_PAIR(int32_t, _zK5622) COB_INT64_FROM_R3(int32_t, _zK5623)
COB_INT64_FROM_PAIR(int32_t, _zK5624) COB_INT64_FROM_R3(int32_t, _zK5625)
COB_INT64_FROM_PAIR(int32_t, _zK5632) COB_INT64_FROM_R3(int32_t, _zK5633)
COB_INT64_FROM_PAIR(int32_t, _zK5634) COB_INT64_FROM_R3(int32_t, _zK5635)
COB_INT64_FROM_PAIR(int32_t, _zK5636) COB_INT64_FROM_R3(int32_t, _zK5637)
COB_INT64_FROM_PAIR(int32_t, _zK5638) COB_INT64_FROM_R3(int32_t, _zK5639)
COB_INT64_FROM_PAIR(int32_t, _zK5640) COB_INT64_FROM_R3(int32_t, _zK5641)
/* Display of length digits with a sign letter ("{", "A"-"I" positive, "}", "J"-"R" negative)
   last (5702 into R1; 5707, 5712 into R2) or first (5704; 5709, 5714); the pair or R3 into ASCII
   display with the letter last (5718, 5719) or first (5722, 5723), answering the letter. */
COB_INT64_TO_R1(_zK5702) COB_INT64_TO_R1(_zK5704) COB_INT64_TO_R2(_zK5707)
COB_INT64_TO_R2(_zK5709) COB_INT64_TO_R2(_zK5712) COB_INT64_TO_R2(_zK5714)
COB_INT64_FROM_PAIR(int32_t, _zK5718) COB_INT64_FROM_R3(int32_t, _zK5719)
COB_INT64_FROM_PAIR(int32_t, _zK5722) COB_INT64_FROM_R3(int32_t, _zK5723)
/* Packed of length bytes with a sign nibble (5801 into R1; 5802, 5803 into R2) or every nibble a
   digit, a nibble above 9 counting as its value (5808; 5809, 5810); the pair or R3 into packed of
   digits digits: unsigned under sign nibble F (5804, 5805), the magnitude under C or D (5806,
   5807), the magnitude without a sign nibble in (digits + 1) / 2 bytes (5811, 5812). */
COB_INT64_TO_R1(_zK5801) COB_INT64_TO_R2(_zK5802) COB_INT64_TO_R2(_zK5803)
COB_INT64_FROM_PAIR(void, _zK5804) COB_INT64_FROM_R3(void, _zK5805)
COB_INT64_FROM_PAIR(void, _zK5806) COB_INT64_FROM_R3(void, _zK5807)
COB_INT64_TO_R1(_zK5808) COB_INT64_TO_R2(_zK5809) COB_INT64_TO_R2(_zK5810)
COB_INT64_FROM_PAIR(void, _zK5811) COB_INT64_FROM_R3(void, _zK5812)
#undef COB_INT64_TO_R1
#undef COB_INT64_TO_R2
#undef COB_INT64_FROM_PAIR
#undef COB_INT64_FROM_R3

/* --- Numeric, alphanumeric and DBCS editing ------------------------------------------------------ */

/* An edit program is one byte per run of picture symbols (opcode in the high nibble, run length
   minus one in the low nibble); the first byte with high nibble 15 is a currency run followed by
   its NUL-terminated currency string. The edit flag word's low byte is the program's length in
   bytes; its other bits: 0x100 a zero value replaces the item (0x200 by "*", keeping "." and E),
   0x400 leading zeros become "*", 0x800 the currency sign floats, 0x1000 "+" floats, 0x2000 "-"
   floats, 0x8000 external floating point. Items and programs are given by their end unless the
   entry says start. The program's decimal point, separator, currency sign and CR/DB letters come
   from the frame's program header.

   _zK4602 (ASCII), _zK4604 (EBCDIC): accumulator A edited; lengths bits 0-5 the digit count,
   bits 6-15 the exponent digit count, bits 16-31 the flag word; scale as for a store. _zK4601 and
   _zK4603 the same with scale 20. _zKa801-_zKa804: A rounded, with the exponent flag, program and
   destination given by their start (a801/a802 ASCII, a803/a804 EBCDIC). */
#define COB_EDIT_ACC(name)                                                                      \
  COBKRNM_API void name(const unsigned char* program, unsigned char* target, int32_t lengths,   \
                        int32_t scale, ProgramFrame* frame);
#define COB_EDIT_ACC_INT(name)                                                                  \
  COBKRNM_API void name(const unsigned char* program, unsigned char* target, int32_t lengths,   \
                        ProgramFrame* frame);
COB_EDIT_ACC_INT(_zK4601) COB_EDIT_ACC(_zK4602) COB_EDIT_ACC_INT(_zK4603) COB_EDIT_ACC(_zK4604)
COB_EDIT_ACC(_tMc4602) COB_EDIT_ACC(_tMc4604)
COB_EDIT_ACC(_zKa801) COB_EDIT_ACC(_zKa802) COB_EDIT_ACC(_zKa803) COB_EDIT_ACC(_zKa804)
COB_EDIT_ACC(_tMca801) COB_EDIT_ACC(_tMca802) COB_EDIT_ACC(_tMca803) COB_EDIT_ACC(_tMca804)
/* A as the low half of lengths of unsigned digits (the sign lost) into the alphanumeric-edited
   item at its start through the program at its start of the high half's bytes: ASCII 4802,
   EBCDIC 4804; 4801 and 4803 with scale 20. */
COB_EDIT_ACC_INT(_zK4801) COB_EDIT_ACC(_zK4802) COB_EDIT_ACC_INT(_zK4803) COB_EDIT_ACC(_zK4804)
COB_EDIT_ACC(_tMc4802) COB_EDIT_ACC(_tMc4804)
/* The alphanumeric source (at its start, length bytes) into the alphanumeric-edited item at its
   start through the program of program_bytes bytes at its start; ASCII 4901/4902, EBCDIC
   4903/4904; 4902 and 4904 repeat the source when it runs out, the others pad with spaces. */
#define COB_EDIT_ALNUM(name)                                                                    \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length,     \
                        int32_t program_bytes, const unsigned char* program);
COB_EDIT_ALNUM(_zK4901) COB_EDIT_ALNUM(_zK4902) COB_EDIT_ALNUM(_zK4903) COB_EDIT_ALNUM(_zK4904)
COB_EDIT_ALNUM(_tMc4901) COB_EDIT_ALNUM(_tMc4902) COB_EDIT_ALNUM(_tMc4903)
COB_EDIT_ALNUM(_tMc4904)
/* The same into a DBCS-edited item through the program record's single-to-double-byte table:
   5001 pads with double-byte spaces, 5002 repeats the source, 5005 and 5006 the same taking the
   source two bytes at a time. */
#define COB_EDIT_DBCS(name)                                                                     \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length,     \
                        int32_t program_bytes, const unsigned char* program,                    \
                        ProgramFrame* frame);
COB_EDIT_DBCS(_zK5001) COB_EDIT_DBCS(_zK5002) COB_EDIT_DBCS(_zK5005) COB_EDIT_DBCS(_zK5006)
COB_EDIT_DBCS(_tMc5001) COB_EDIT_DBCS(_tMc5002) COB_EDIT_DBCS(_tMc5005) COB_EDIT_DBCS(_tMc5006)
/* A display (7001 ASCII, 7003 EBCDIC) or packed (7002, 7004) source of size digits or bytes,
   its last positions digits, edited through the program ending at program with the flag word. */
#define COB_EDIT_ITEM(name)                                                                     \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t positions,  \
                        int32_t flag_word, int32_t size, const unsigned char* program,          \
                        ProgramFrame* frame);
COB_EDIT_ITEM(_zK7001) COB_EDIT_ITEM(_zK7002) COB_EDIT_ITEM(_zK7003) COB_EDIT_ITEM(_zK7004)
COB_EDIT_ITEM(_tMc7001) COB_EDIT_ITEM(_tMc7002) COB_EDIT_ITEM(_tMc7003) COB_EDIT_ITEM(_tMc7004)
/* A signed 32-bit value edited (5501, 5502 ASCII; 5503, 5504 EBCDIC); lengths: the digit count
   in the low half, the flag word in the high half. */
#define COB_EDIT_INT32(name)                                                                    \
  COBKRNM_API void name(const unsigned char* program, unsigned char* target, int32_t lengths,   \
                        int32_t value, ProgramFrame* frame);
COB_EDIT_INT32(_zK5501) COB_EDIT_INT32(_zK5502) COB_EDIT_INT32(_zK5503) COB_EDIT_INT32(_zK5504)
/* A signed 64-bit value edited: 5901 (ASCII) and 5903 (EBCDIC) take it as low and high words,
   storing it into R2 and R3 of the work area; 5902 and 5904 take it from R3. */
COBKRNM_API void _zK5901(const unsigned char* program, unsigned char* target, int32_t lengths,
                         int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API void _zK5903(const unsigned char* program, unsigned char* target, int32_t lengths,
                         int32_t low, int32_t high, ProgramFrame* frame);
COB_EDIT_ACC_INT(_zK5902) COB_EDIT_ACC_INT(_zK5904)
#undef COB_EDIT_ACC
#undef COB_EDIT_ACC_INT
#undef COB_EDIT_ALNUM
#undef COB_EDIT_DBCS
#undef COB_EDIT_ITEM
#undef COB_EDIT_INT32

/* --- Decimal accumulator exponentiation -------------------------------------------------------- */

/* A := A ** B: _zK4501 and _tMc4501 in the decimal mode of compiled arithmetic (39 digits),
   _zK4503 in the intrinsics' decimal mode (32 digits, 99-digit range), _zK4505 in binary floating
   mode. Errors are left in A's status: 0x04 for 0 ** 0, 0 ** a negative exponent and a negative
   base ** a non-integer exponent, 0x80 a result too large, 0x40 one too small. */
COBKRNM_API void _zK4501(ProgramFrame* frame);
COBKRNM_API void _tMc4501(ProgramFrame* frame);
COBKRNM_API void _zK4503(ProgramFrame* frame);
COBKRNM_API void _zK4505(ProgramFrame* frame);

/* --- 64-bit work register into an accumulator ------------------------------------------------- */

/* The register's value times 10^(scale - 20) as a double in the binary floating form, correctly
   rounded (origin tag 8; status 0x80 for an infinity, 0x40 for a denormal or zero from a nonzero
   value): R1 into B, unsigned (_zKa102) or signed (_zKa106); the pair, put into R2, into A,
   unsigned (_zKa104) or signed (_zKa108). The entry one number lower takes scale 20. */
COBKRNM_API void _zKa101(ProgramFrame* frame);
COBKRNM_API void _zKa102(int32_t scale, ProgramFrame* frame);
COBKRNM_API void _zKa103(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API void _zKa104(int32_t scale, int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API void _zKa105(ProgramFrame* frame);
COBKRNM_API void _zKa106(int32_t scale, ProgramFrame* frame);
COBKRNM_API void _zKa107(int32_t low, int32_t high, ProgramFrame* frame);
COBKRNM_API void _zKa108(int32_t scale, int32_t low, int32_t high, ProgramFrame* frame);

/* --- Server support and the intermediate-code executor ---------------------------------------- */

/* Forwarded on first use: the ZKPM address conversions to "cobsvsm" (error 164 without it), the
   executor's entries to "cobicxm" (two arguments and none; error 164 without it). Arguments,
   stack and return pass unchanged. */
COBKRNM_API intptr_t _zKgZKPMgetlinear();
COBKRNM_API intptr_t _zKgZKPMgetnative();
COBKRNM_API intptr_t _zKiD7B5();
COBKRNM_API intptr_t _zKiD790(void);

/* --- Segmented programs ------------------------------------------------------------------------ */

/* Transfers of control between the segments of a segmented program. target: bits 24-31 the
   segment, bits 0-23 the offset of the code from the program's code base (work-area slot 0x38);
   the current segment is the work-area byte 0x68. The code is called with the frame and the entry
   answers what it answers. _zK9902: the segment is bits 24-30; entering a segment other than 0 and
   the current one clears each of the count perform cells that has bit 31 set; the segment becomes
   current. _zK9901: the same, then the former segment is current again. _zK9903: the whole top
   byte becomes current, no cell is cleared. */
COBKRNM_API int32_t _zK9901(ProgramFrame* frame, uint32_t target, uint32_t* cells, int32_t count);
COBKRNM_API int32_t _zK9902(ProgramFrame* frame, uint32_t target, uint32_t* cells, int32_t count);
COBKRNM_API int32_t _zK9903(ProgramFrame* frame, uint32_t target);
/* Brings segment of the frame's program back through the overlay operation of the entry it was
   loaded from (ctx null: the calling thread's context). A program loaded from a module, without a
   record, or whose entry has no overlay operation is run-time error 160. */
struct ThreadContext;
COBKRNM_API void ld_overlay_call(struct ThreadContext* ctx, ProgramFrame* frame, int segment);

/* --- File definitions of generated code ------------------------------------------------------- */

/* The file operation op (the second operation byte) on a file definition, for the calling
   program (cobextfh.h, fh_gen_call). */
COBKRNM_API int32_t _zKgFA(int op, unsigned char* definition);
/* The item address for an item index of a program's pointer table (x"AF", compact file
   definitions). Start-up installs the resolver of intermediate code, which asks the executor
   "cobicxm" (run-time error 164 without it); an emptied cell makes such items error 107 and x"AF"
   pass none. */
typedef void* (*cob_item_resolver_t)(ProgramFrame* frame, uint32_t index);
extern COBKRNM_API cob_item_resolver_t xe_item_resolver;

/* --- Floating point: COMP-1, COMP-2 and external floating point ------------------------------ */

/* Items are addressed by their end; the format (IEEE, or IBM hexadecimal under
   mainframe_floating_point unless the program's compile flags have 0x4000) is chosen per call.
   B (_zKa201) or A (_zKa202) into the binary floating form. */
COBKRNM_API void _zKa201(ProgramFrame* frame);
COBKRNM_API void _zKa202(ProgramFrame* frame);
/* B (_zKa301) or A (_zKa302, _zKa303) := the COMP-1 item ending at item. */
COBKRNM_API void _zKa301(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _zKa302(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _zKa303(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca301(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca302(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca303(const unsigned char* item, ProgramFrame* frame);
/* A into the COMP-1 item ending at item. */
COBKRNM_API void _zKa304(unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _zKa305(unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca304(unsigned char* item, ProgramFrame* frame);
/* B (_zKa401) or A (_zKa402, _zKa403) := the COMP-2 item ending at item. */
COBKRNM_API void _zKa401(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _zKa402(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _zKa403(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca401(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca402(const unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca403(const unsigned char* item, ProgramFrame* frame);
/* A into the COMP-2 item ending at item. */
COBKRNM_API void _zKa404(unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _zKa405(unsigned char* item, ProgramFrame* frame);
COBKRNM_API void _tMca404(unsigned char* item, ProgramFrame* frame);
/* B (_zKa501) or A (_zKa502) := the external floating-point digit string starting at item. */
COBKRNM_API void _zKa501(const unsigned char* item, int32_t length, ProgramFrame* frame);
COBKRNM_API void _zKa502(const unsigned char* item, int32_t length, ProgramFrame* frame);
COBKRNM_API void _tMca501(const unsigned char* item, int32_t length, ProgramFrame* frame);
COBKRNM_API void _tMca502(const unsigned char* item, int32_t length, ProgramFrame* frame);
/* Size tests: 1 (and bit 0 of W+0 set) when A does not fit a COMP-1 (_zKa901, _zKa902) or COMP-2
   (_zKb001, _zKb002) item, else 0. */
COBKRNM_API int32_t _zKa901(ProgramFrame* frame);
COBKRNM_API int32_t _zKa902(ProgramFrame* frame);
COBKRNM_API int32_t _tMca901(ProgramFrame* frame);
COBKRNM_API int32_t _zKb001(ProgramFrame* frame);
COBKRNM_API int32_t _zKb002(ProgramFrame* frame);
COBKRNM_API int32_t _tMcb001(ProgramFrame* frame);

/* --- De-editing and numeric text parsing ---------------------------------------------------- */

/* Accumulator A := the numeric-edited item ending at item, checked against its edit program
   ending at program (flags: the edit flag word, the program length in the low byte; scale: the
   item's scale code, 20 for _zK8301/_zK8303). 0 when the item is valid, else 1 (A then invalid,
   status 0x01). 8301/8302 ASCII, 8303/8304 EBCDIC. */
#define COB_DEEDIT(n)                                                                          \
  COBKRNM_API int32_t n(const unsigned char* item, int32_t flags, int32_t scale,               \
                        const unsigned char* program, ProgramFrame* frame);
#define COB_DEEDIT_INT(n)                                                                      \
  COBKRNM_API int32_t n(const unsigned char* item, int32_t flags, const unsigned char* program, \
                        ProgramFrame* frame);
COB_DEEDIT_INT(_zK8301) COB_DEEDIT(_zK8302) COB_DEEDIT_INT(_zK8303) COB_DEEDIT(_zK8304)
COB_DEEDIT(_tMc8302) COB_DEEDIT(_tMc8304)
/* The external floating-point item starting at item de-edited through the program starting at
   program into B (a601, a604) or A (the others); ASCII a601-a603, EBCDIC a604-a606. Results as
   _zK8302. */
COB_DEEDIT_INT(_zKa601) COB_DEEDIT_INT(_zKa602) COB_DEEDIT_INT(_zKa603)
COB_DEEDIT_INT(_zKa604) COB_DEEDIT_INT(_zKa605) COB_DEEDIT_INT(_zKa606)
COB_DEEDIT_INT(_tMca601) COB_DEEDIT_INT(_tMca603) COB_DEEDIT_INT(_tMca604) COB_DEEDIT_INT(_tMca606)
/* A := the item (start, length bytes) parsed as text: numeric-edited (4701 ASCII, 4703 EBCDIC)
   or external floating point (a701 ASCII, a702 EBCDIC). Answers the status bits: 0x01 invalid,
   0x40 exponent too small, 0x80 too many digits or exponent too large. */
#define COB_PARSE(n) \
  COBKRNM_API int32_t n(const unsigned char* item, int32_t length, ProgramFrame* frame);
COB_PARSE(_zK4701) COB_PARSE(_zK4703) COB_PARSE(_tMc4701) COB_PARSE(_tMc4703)
COB_PARSE(_zKa701) COB_PARSE(_zKa702) COB_PARSE(_tMca701) COB_PARSE(_tMca702)

/* --- Intrinsic functions: the call record and the NUMVAL family ------------------------------ */

/* The accumulator record of the support operations (24 bytes); opaque here. */
typedef struct DecimalAccumulator DecimalAccumulator;

/* The argument descriptor the compiler emits as static data beside each intrinsic-function call,
   little-endian: the item count (the result plus the arguments), 0, the flags word (bits 0-3
   nonzero: typed-item codes, else older codes mapped by xe_type_class; bits 4-9 the result's
   accumulator form, 0 chosen at run time; 0x4000 some argument has ALL subscripts; bits 16-31 the
   descriptor's size in bytes), then per item (item 0 the result) its length and type word; the
   dimension lists and attribute records the type words point to follow, by offset. */
typedef struct IntrinsicItemEntry {
  uint32_t length;
  uint32_t type;
} IntrinsicItemEntry;
typedef struct IntrinsicDescriptor {
  uint16_t count;
  uint16_t zero;
  uint32_t flags;
  IntrinsicItemEntry items[1]; /* count entries */
} IntrinsicDescriptor;
COBKRNM_ASSERT(sizeof(IntrinsicItemEntry) == 8, "item entry is 8 bytes");
COBKRNM_ASSERT(offsetof(IntrinsicDescriptor, flags) == 4, "flags at 4");
COBKRNM_ASSERT(offsetof(IntrinsicDescriptor, items) == 8, "item 0 at 8");

/* The record generated code builds on its stack for one intrinsic-function call and passes by
   address: the descriptor, the calling program's frame, then the items' addresses: items[0] the
   result (for a numeric result accumulator A itself), items[i] argument i (as many as the
   descriptor counts). */
typedef struct IntrinsicCallRecord {
  const IntrinsicDescriptor* descriptor;
  ProgramFrame* frame;
  void* items[1];
} IntrinsicCallRecord;
COBKRNM_ASSERT(offsetof(IntrinsicCallRecord, frame) == 8, "caller's frame at 8");
COBKRNM_ASSERT(offsetof(IntrinsicCallRecord, items) == 16, "result at 16, argument i at 16 + 8i");

/* The class word of an accumulator's value: 0x03 a value, 0x40 negative, 0x80 a fraction, the
   integer part's size (0x100 1-9 digits, 0x200 10-18, 0x400 19-38, 0x800 more), 0x10000000 an odd
   integer (0x30000000 one), the status byte in bits 16-23; a floating infinity 0x800000, a NaN
   0x8000. */
COBKRNM_API uint32_t if_acc_classify(const DecimalAccumulator* acc);

/* NUMVAL, NUMVAL-C, NUMVAL-F, NUMVAL-G, their TEST- forms and the two -IBM forms: argument 1 the
   text (alphanumeric or national), for the -C forms an optional argument 2 the currency string.
   Accumulator A gets the value in the call's result form, or for a TEST- form 0 when the text is
   valid, else the 1-based position of the first offending character (one past the end when the
   fault shows after the last), -1 for too many digits, -2 for an exponent too small. Each answers
   A's status byte (0x01 invalid text, 0x02 an unusable currency argument, 0x40, 0x80) in bits
   0-7, with bit 31 for a failed call (0x01, 0x02 or a refused argument). */
COBKRNM_API uint32_t CBL_FN_NUMVAL(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_TEST0NUMVAL(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_NUMVAL_IBM(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_NUMVAL0C(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_TEST0NUMVAL0C(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_NUMVAL0C_IBM(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_NUMVAL0F(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_TEST0NUMVAL0F(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_NUMVAL0G(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_TEST0NUMVAL0G(IntrinsicCallRecord* call);

/* --- National items and the locale compare ---------------------------------------------------- */

/* National items are UTF-16, big-endian when the calling program's header has compile flag 0x1000,
   else little-endian ("program order"); literals and "canonical" operands are big-endian. Items by
   their start, lengths in bytes; the national space is U+0020.
   Moves (source, target, source length, target length, frame): b201 copy, then national spaces;
   b203 JUSTIFIED RIGHT; b202 the canonical pattern repeated over the target; b217, b218 as b201,
   b203 from a canonical source; b205 (= b209) alphanumeric text converted from the locale's code
   set, then national spaces; b206 (= b210) converted, then repeated as b202; b207 (= b211)
   converted, then as b203; b213-b215 as b209-b211 from the host (EBCDIC) code set. A conversion
   failure raises the run-time error the conversion answers (105 no memory, 80 bad text).
   Compares answer how the second operand (padded with national spaces) stands to the first: b221
   both in program order, b225 canonical and program order, b226 program order and canonical,
   b227 both canonical; b222 the item at second against the canonical pattern at first repeated,
   b223 the canonical pattern at second repeated against the item at first. Entries answer twice
   the value (-1, 0, +1), twins the value. Class tests (item, length, frame) answer 0 when every
   character is a digit (b240), a letter (b241), a lower-case (b242) or an upper-case letter
   (b243), else 1; an empty item is in every class. */
#define COB_NATIONAL_MOVE(name)                                                               \
  COBKRNM_API void name(const unsigned char* source, unsigned char* target, int32_t length,   \
                        int32_t target_length, ProgramFrame* frame);
#define COB_NATIONAL_COMPARE(name)                                                            \
  COBKRNM_API int32_t name(const unsigned char* first, const unsigned char* second,           \
                           int32_t first_length, int32_t second_length, ProgramFrame* frame);
#define COB_NATIONAL_CLASS(name) \
  COBKRNM_API int32_t name(const unsigned char* item, int32_t length, ProgramFrame* frame);
#define COB_NATIONAL_ENTRIES(p)                                                                 \
  COB_NATIONAL_MOVE(p##b201) COB_NATIONAL_MOVE(p##b202) COB_NATIONAL_MOVE(p##b203)            \
  COB_NATIONAL_MOVE(p##b205) COB_NATIONAL_MOVE(p##b206) COB_NATIONAL_MOVE(p##b207)            \
  COB_NATIONAL_MOVE(p##b209) COB_NATIONAL_MOVE(p##b210) COB_NATIONAL_MOVE(p##b211)            \
  COB_NATIONAL_MOVE(p##b213) COB_NATIONAL_MOVE(p##b214) COB_NATIONAL_MOVE(p##b215)            \
  COB_NATIONAL_MOVE(p##b217) COB_NATIONAL_MOVE(p##b218)                                       \
  COB_NATIONAL_COMPARE(p##b221) COB_NATIONAL_COMPARE(p##b222) COB_NATIONAL_COMPARE(p##b223)   \
  COB_NATIONAL_COMPARE(p##b225) COB_NATIONAL_COMPARE(p##b226) COB_NATIONAL_COMPARE(p##b227)   \
  COB_NATIONAL_CLASS(p##b240) COB_NATIONAL_CLASS(p##b241) COB_NATIONAL_CLASS(p##b242)         \
  COB_NATIONAL_CLASS(p##b243)
COB_NATIONAL_ENTRIES(_zK)
COB_NATIONAL_ENTRIES(_tMc)
#undef COB_NATIONAL_ENTRIES
#undef COB_NATIONAL_MOVE
#undef COB_NATIONAL_COMPARE
#undef COB_NATIONAL_CLASS

/* Alphanumeric items compared by the locale's collation (programs compiled to collate by locale):
   how the second operand collates against the first, -1, 0 or +1 (entries twice that). Characters
   below the process's threshold (0 in a byte-wise locale; control characters, and in some
   locales spaces and punctuation, carry no weight) are left out. 7701 two items, trailing spaces
   not counted; 7702 an ALL literal (first) repeated over the item (second); 7703 the item (first)
   against an ALL literal (second). No memory for a copy of a long operand raises error 105. */
#define COB_LOCALE_COMPARE(name)                                                              \
  COBKRNM_API int32_t name(const unsigned char* first, const unsigned char* second,           \
                           int32_t first_length, int32_t second_length);
COB_LOCALE_COMPARE(_zK7701) COB_LOCALE_COMPARE(_zK7702) COB_LOCALE_COMPARE(_zK7703)
COB_LOCALE_COMPARE(_tMc7701) COB_LOCALE_COMPARE(_tMc7702) COB_LOCALE_COMPARE(_tMc7703)
#undef COB_LOCALE_COMPARE

/* x"A2": the profiler's call-by-number twin of CBL_PROF (cobprof.h): the event byte and the
   2-byte big-endian paragraph, both by reference. */
COBKRNM_API int32_t _zKiD7A2(const uint8_t* function, const uint8_t* paragraph);

/* --- Intrinsic functions: dates ---------------------------------------------------------------- */

/* Dates are counted in days of the proleptic Gregorian calendar; an integer date is that count +
   the offset - 584388 (1601-01-01 = 1 with offset 0, 9999-12-31 = 3067671). Numeric answers go
   to accumulator A at scale 0. Each routine answers A's status byte in bits 0-7 (0x02 an argument
   outside the function's domain, the result then 0 unless said), with bit 31 for a failed call
   (0x02, or a refused argument: A 0 and the argument's class). */
/* CURRENT-DATE: YYYYMMDDhhmmsscc and the offset from Greenwich (+hhmm or -hhmm) of the COBOL clock,
   21 characters into the result item, cut at its length or filled with spaces (EBCDIC characters
   in an EBCDIC program); the item is left as it was with 0x02 when the date service fails. */
COBKRNM_API uint32_t CBL_FN_CURRENT0DATE(IntrinsicCallRecord* call);
/* INTEGER-OF-DATE, INTEGER-OF-DAY: YYYYMMDD or YYYYDDD, a positive integer of at most 9 digits
   naming a date that exists, and an optional offset (no fraction, at most 9 digits, either sign)
   into the integer date, which must be positive. */
COBKRNM_API uint32_t CBL_FN_INTEGER0OF0DATE(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_INTEGER0OF0DAY(IntrinsicCallRecord* call);
/* DATE-OF-INTEGER, DAY-OF-INTEGER: an integer date (a positive integer of at most 9 digits) and
   an optional offset into YYYYMMDD or YYYYDDD; the day must lie in 0001-01-01..9999-12-31. */
COBKRNM_API uint32_t CBL_FN_DATE0OF0INTEGER(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_DAY0OF0INTEGER(IntrinsicCallRecord* call);
/* TEST-DATE-YYYYMMDD, TEST-DAY-YYYYDDD: a date and an optional offset into 0 valid, 1 year out of
   range, 2 month invalid (YYYYDDD: day invalid), 3 day invalid; -1 with 0x02 for a date with a
   fraction or an unusable offset. */
COBKRNM_API uint32_t CBL_FN_TEST0DATE0YYYYMMDD(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_TEST0DAY0YYYYDDD(IntrinsicCallRecord* call);
/* YEAR-TO-YYYY, DATE-TO-YYYYMMDD, DAY-TO-YYYYDDD: YY, YYMMDD or YYDDD (a non-negative integer of at
   most 9 digits) and an optional window (default 50) into the form with the latest four-digit
   year not after the current year + the window; a window with a fraction or of 10 digits or
   more, or a limit outside 1700..9999, is replaced by 50 with 0x02; a year part of 100 or more
   is answered unchanged with 0x02. */
COBKRNM_API uint32_t CBL_FN_YEAR0TO0YYYY(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_DATE0TO0YYYYMMDD(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_DAY0TO0YYYYDDD(IntrinsicCallRecord* call);

/* --- Intrinsic functions: characters ----------------------------------------------------------- */

/* Each writes the result item (item 0) itself, cut at its length and padded with the program's
   space (0x20, 0x40 in an EBCDIC program; U+0020 for national text), except ORD, whose integer goes
   to accumulator A. National text is UTF-16 in the program's byte order. Each answers A's status
   byte in bits 0-7, with bit 31 for a failed call (0x02, or a refused argument). */
/* REVERSE: x's bytes from its end into the result; REVERSE-DBCS the same in two-byte units, padded
   with the double-byte space (an odd result length cuts the last unit). */
COBKRNM_API uint32_t CBL_FN_REVERSE(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_REVERSE_DBCS(IntrinsicCallRecord* call);
/* UPPER-CASE, LOWER-CASE: x copied into the result, then the whole result converted. */
COBKRNM_API uint32_t CBL_FN_UPPER0CASE(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_LOWER0CASE(IntrinsicCallRecord* call);
/* CHAR: the character of ordinal position n (1 to 256) in the program's collating sequence into
   the result's first byte; CHAR2 and CHAR-NATIONAL look in the table's pair list first. An
   invalid n or no such character: the space with 0x02. */
COBKRNM_API uint32_t CBL_FN_CHAR(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_CHAR2(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_CHAR0NATIONAL(IntrinsicCallRecord* call);
/* ORD: the ordinal position (weight + 1) of an alphanumeric argument's first byte, or the first
   16-bit unit + 1 of any other, into A; 0 with 0x02 for an argument too short to hold one. */
COBKRNM_API uint32_t CBL_FN_ORD(IntrinsicCallRecord* call);
/* DISPLAY-OF: national text into alphanumeric; an optional alphanumeric replacement character or
   numeric CCSID (1208 UTF-8, others the host code set). NATIONAL-OF: alphanumeric text into
   national; an optional national fill character or numeric CCSID of the text. Both answer the
   length written (the fill not counted) when the call succeeded; a failed conversion raises its
   run-time error (105 no memory, 80 bad text). */
COBKRNM_API uint32_t CBL_FN_DISPLAY0OF(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_NATIONAL0OF(IntrinsicCallRecord* call);

/* --- Intrinsic functions: numbers ------------------------------------------------------------- */

/* Each leaves its result in accumulator A in the call's result form (for MAX and MIN of
   alphanumeric arguments: the winning text into the result item, cut at its length, answering the
   length written) and answers A's status byte in bits 0-7 (0x02 an argument outside the domain,
   0x08 MEAN without arguments, 0x80 too large), with bit 31 for a failed call (0x02, no memory, or
   a refused argument). LOG, LOG10, the circular functions and RANDOM answer in the floating form
   (a computed double, origin tag 16). */
/* ABS, SIGN (-1, 0 or 1), INTEGER (the greatest integer not above x), INTEGER-PART (x truncated
   toward zero), FRACTION-PART (x less its integer part). */
COBKRNM_API uint32_t CBL_FN_ABS(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_SIGN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_INTEGER(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_INTEGER0PART(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_FRACTION0PART(IntrinsicCallRecord* call);
/* Over every argument, ALL subscripts expanded: MAX, MIN (the first of equal values), ORD-MAX,
   ORD-MIN (its 1-based position), RANGE, MIDRANGE, MEDIAN (no memory: 0x80 and bit 31), SUM,
   MEAN, VARIANCE, STANDARD-DEVIATION. */
COBKRNM_API uint32_t CBL_FN_MAX(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_MIN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_ORD0MAX(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_ORD0MIN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_RANGE(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_MIDRANGE(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_MEDIAN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_SUM(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_MEAN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_VARIANCE(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_STANDARD0DEVIATION(IntrinsicCallRecord* call);
/* REM(a, b) = a - b x INTEGER-PART(a / b), MOD(a, b) = a - b x INTEGER(a / b); b = 0 (MOD: or b
   with a fraction) 0 with 0x02; MOD of an a with a fraction 0x02 with A holding a. */
COBKRNM_API uint32_t CBL_FN_REM(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_MOD(IntrinsicCallRecord* call);
/* SQRT (x < 0: 0 with 0x02), EXP, EXP10; LOG and LOG10 (x = 0: 0 with 0x02; x < 0: of -x with
   0x02); SIN, COS, TAN (|x| of 2^50 or more: as 0, with 0x80); ASIN, ACOS (|x| > 1: 0 with 0x02),
   ATAN. */
COBKRNM_API uint32_t CBL_FN_SQRT(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_EXP(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_EXP10(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_LOG(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_LOG10(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_SIN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_COS(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_TAN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_ASIN(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_ACOS(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_ATAN(IntrinsicCallRecord* call);
/* FACTORIAL(n): n negative or with a fraction 0 with 0x02; n above 10000 0 with 0x80; a product
   past the form's range stops with 0x80. */
COBKRNM_API uint32_t CBL_FN_FACTORIAL(IntrinsicCallRecord* call);
/* ANNUITY(rate, periods): rate < 0, or periods not a positive integer, 0 with 0x02.
   PRESENT-VALUE(rate, amount...): 1 + rate not positive, 0 with 0x02. */
COBKRNM_API uint32_t CBL_FN_ANNUITY(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_PRESENT0VALUE(IntrinsicCallRecord* call);
/* E and PI in the descriptor's result form (0: form 1): 39 digits (32 in a form of kind 2), or
   the nearest double. */
COBKRNM_API uint32_t CBL_FN_E(IntrinsicCallRecord* call);
COBKRNM_API uint32_t CBL_FN_PI(IntrinsicCallRecord* call);
/* RANDOM([seed]): the next number of the calling thread's sequence in [0, 1); a seed (a
   non-negative integer) restarts it; a negative seed or one with a fraction: 0 with 0x02, the
   sequence unchanged. */
COBKRNM_API uint32_t CBL_FN_RANDOM(IntrinsicCallRecord* call);

/* --- The binding layer ------------------------------------------------------------------------ */

/* 1 when the loader knows the module of handle (or is loading a module), else 0. */
COBKRNM_API int zK_ld_dynlnk_lib_check(void* handle);
/* Registers the module with the loader once (the binding layer passes flags 1): reads its
   _zKdllinfo, runs its initialisers and stores the loader's record in its module cell. Answers
   0. */
COBKRNM_API int zK_ld_dynlnk_lib_init(void* handle, uint32_t flags);
/* The module is unloaded: the loader lets it go (ending non-zero: the process ends, and the run
   time tidies first). Answers 0. */
COBKRNM_API int zK_ld_dynlnk_lib_deinit(void* handle, int ending);
/* zK_ld_dynlnk_lib_deinit(handle, 0). */
COBKRNM_API int zK_ld_dynlnk_lib_term(void* handle);
/* Answers 1: the run-time library stays loaded when a module goes. */
COBKRNM_API int zK_ld_dynlnk_check_active(void);
/* What zK_ld_dynlnk_lib_init does. */
COBKRNM_API int _zKdllinit(void* handle, uint32_t flags);
/* What zK_ld_dynlnk_lib_deinit does. */
COBKRNM_API int _zKdllterm(void* handle, int ending);
/* Registers the entries of the module's entry-name table (cobmodule.h) once; the table's first
   byte is 0 after. */
COBKRNM_API void zK_ld_load_ldnames(unsigned char* table);
/* The lock the binding layers hold around their whole registration. */
COBKRNM_API void zK_ld_load_ldnames_lock(void);
/* Releases it. */
COBKRNM_API void zK_ld_load_ldnames_unlock(void);
/* The address of entry for an optional module: exported by a loaded module (other than at the
   caller's own address self), else by module, loaded for it (flag 1: through the program search),
   else the program entry of that name; stored in *cell when cell is not null. A name found nowhere
   raises its load error. */
COBKRNM_API void* _zKdynload(const char* module, const char* entry, const void* self, void** cell,
                             uint32_t flags);

/* Generated code of other systems: the address of zK_pp_error, and the thunks of 16-bit code,
   each of which raises run-time error 107. */
COBKRNM_API void* zK_pp_error_addr(void);
COBKRNM_API void _zKg3216stack(void);
COBKRNM_API void _zKg3216ret(void);
COBKRNM_API void _zKseltoflat(void);
COBKRNM_API void _zKflattosel(void);

/* CALL x"91": the operating-system and run-time service of the function number in *function, on
   the parameter block; *result carries options in and the answer out (0 success). A function
   not provided writes "cli: function N not implemented" to the error stream: result 1. */
COBKRNM_API int32_t _zKiD791(uint8_t* result, uint8_t* function, uint8_t* parameter);

/* --- Screen sections: the ADIS bridge ---------------------------------------------------------- */

/* A screen-section request of the calling program to "ADIS" with the 16-bit value (low bits of
   value): the data address is its register block's; answers what "ADIS" answers. */
COBKRNM_API int32_t _zKgFB(void* parameter, int32_t value);
/* Stores a cursor position (count 4 or 6 ASCII digits) for the calling program's next request. */
COBKRNM_API void _zKgFC(const uint8_t* digits, int32_t count);
/* A screen-section request with the data address given, passing frame's ADIS item address and its
   program's ADIS user word. */
COBKRNM_API int32_t _zKg2FB(ProgramFrame* frame, void* parameter, int32_t value, void* data);

/* --- Byte, bit and string call-by-number routines ------------------------------------------- */

/* Parameters come by reference; two-byte numbers are big-endian, positions count from 1. None
   checks its parameters beyond what is said. Each answers 0. */

/* CALL x"89": does nothing, whatever the parameters. */
COBKRNM_API int32_t _zKiD789(void);
/* CALL x"8B": run-time error 164. */
COBKRNM_API void _zKiD78B(void) __attribute__((noreturn));
/* CALL x"A1": double-byte functions on value (2 bytes). 1: value[0] becomes 0 unless the code page
   is double-byte and value[0] is a lead byte. 2: value receives entry value[0] of the calling
   program's single-to-double-byte table (the built-in one without a program or table). 3: the
   program's table becomes the built-in one (entry 0 two NULs, 127 and 255 two 0xFF bytes, every
   other two spaces), then as 2. Another function is run-time error 164. */
COBKRNM_API int32_t _zKiD7A1(const uint8_t* function, uint8_t* value);
/* CALL x"AD": function 1 waits value (2 bytes) x 100 milliseconds holding the calling thread's
   lock record, so that no thread sharing it writes to the screen meanwhile; 2 and 3 do nothing;
   another function is run-time error 164. */
COBKRNM_API int32_t _zKiD7AD(const uint8_t* function, const uint8_t* value);
/* CALL x"BC": searches field for text (length bytes) from *position: forward (direction 0) while
   the position is below limit, else backward while it is above; *position ends at the first
   match, or at limit. */
COBKRNM_API int32_t _zKiD7BC(const uint8_t* length, const uint8_t* text, const uint8_t* field,
                             uint8_t* position, const uint8_t* limit, const uint8_t* direction);
/* CALL x"BD": skips the bytes of field equal to *character from *position, forward (direction 0)
   while the position is below limit, else backward while above; *character receives the byte at
   the final position. */
COBKRNM_API int32_t _zKiD7BD(uint8_t* character, const uint8_t* field, uint8_t* position,
                             const uint8_t* limit, const uint8_t* direction);
/* CALL x"C0": moves *source_length bytes of source from source_position to target at
   target_position, at most *target_length; the rest of the target's length is spaces. */
COBKRNM_API int32_t _zKiD7C0(const uint8_t* source, const uint8_t* source_position,
                             const uint8_t* source_length, uint8_t* target,
                             const uint8_t* target_position, const uint8_t* target_length);
/* CALL x"C1": *byte shifted left by *count AND 31; bits shifted out are lost. */
COBKRNM_API int32_t _zKiD7C1(uint8_t* byte, const uint8_t* count);
/* CALL x"C2": *byte shifted right (unsigned) by *count AND 31. */
COBKRNM_API int32_t _zKiD7C2(uint8_t* byte, const uint8_t* count);
/* CALL x"C4": *byte rotated right: the low 8 bits of (*byte x 257) >> (*count AND 31). */
COBKRNM_API int32_t _zKiD7C4(uint8_t* byte, const uint8_t* count);
/* CALL x"C5": skips the spaces of field from *position (1 byte); *character receives the first
   other byte and *position its position. The caller makes sure that such a byte follows. */
COBKRNM_API int32_t _zKiD7C5(uint8_t* character, const uint8_t* field, uint8_t* position);
/* CALL x"C7": *count 0: *count becomes the class of field's first byte: 0 control or
   unprintable, 1 other printable, 2 letter (a lower-case one is upper-cased in the field and
   *flag becomes 1), 3 digit. *count n: 9 when one of the n bytes is none of the following, else
   9 plus the mask of those found: 1 ASCII, 2 printable non-ASCII single byte, 4 double-byte
   character (a lead byte as the last byte too), 8 half-width two-byte character. */
COBKRNM_API int32_t _zKiD7C7(uint8_t* flag, uint8_t* count, uint8_t* field);
/* CALL x"DE": in field (length 2 bytes) each unprintable single byte, invalid byte and byte of an
   unprintable multi-byte character becomes "^". */
COBKRNM_API int32_t _zKiD7DE(uint8_t* field, const uint8_t* length);
/* CALL x"F1": scans the name of letters, digits and "-" at *position of field into buffer, upper
   case; *flag becomes 1 when a lower-case letter was converted (else it is left), *terminator
   receives the byte after the name, *count its length, and *position advances by it. */
COBKRNM_API int32_t _zKiD7F1(uint8_t* flag, uint8_t* terminator, uint8_t* count,
                             uint8_t* position, const uint8_t* field, uint8_t* buffer);
/* CALL x"F4": *byte gets the low bit of bits[0] as bit 7 down to that of bits[7] as bit 0. */
COBKRNM_API int32_t _zKiD7F4(uint8_t* byte, const uint8_t* bits);
/* CALL x"F5": bits[0] to bits[7] receive 0 or 1 for bits 7 down to 0 of *byte. */
COBKRNM_API int32_t _zKiD7F5(const uint8_t* byte, uint8_t* bits);
/* CALL x"F6": bit fields and logical operations by function. 0: operand 2's first control[1]
   bytes, the low control[2 + i] bits of each, concatenated (first most significant) and stored
   right-aligned in operand 1's first control[0] bytes. 1: operand 1 as a bit string, most
   significant bit first, into operand 2's bytes, control[2 + i] bits right-aligned in byte i.
   2: operand 2 receives control[1] hexadecimal digits of operand 1's first control[0] bytes,
   right-aligned. 3, 4, 5: operand 2's first control[0] bytes XOR, AND, OR operand 1's. 6: a "-"
   in operand 2's first byte sets bit 0x40 of operand 1's; with control[0] 1 that byte then
   becomes its sign letter. Another function is run-time error 164. */
COBKRNM_API int32_t _zKiD7F6(const uint8_t* function, uint8_t* operand1, uint8_t* operand2,
                             const uint8_t* control);
/* CALL x"FB": *count becomes the number of leading decimal digits among field's first *count
   bytes. */
COBKRNM_API int32_t _zKiD7FB(uint8_t* count, const uint8_t* field);

#ifdef __cplusplus
}
#endif

#endif
