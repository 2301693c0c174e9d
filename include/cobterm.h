/* The screen handler's records, shared with the console module: the terminal record of one screen,
   its screen images, the key look-ahead, the two operation tables, a screen context and the
   per-thread screen block; and the screen routines callers outside the run time use.

   The console module receives a record's address once, stores its ConsoleDeviceOps table in it
   and from then on is called through that table with the calling thread's context first; it finds
   the record the call is for with cob_screen_record. Every offset below is part of that interface.
   Addresses are native pointers; numbers keep their width. */
#ifndef COBTERM_H
#define COBTERM_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ThreadContext;
struct Monitor;
struct TerminalRecord;

/* One key word delivered a byte at a time: high byte the character, low byte the scan code. */
typedef struct KeyLookahead {
  uint16_t key;     /* as console operation 20 returned it */
  uint8_t count;    /* bytes still to deliver: 0 empty, 2 a word waits, 1 its scan code is next */
  uint8_t reserved[29];
} KeyLookahead;
COBKRNM_ASSERT(sizeof(KeyLookahead) == 32, "KeyLookahead is 32 bytes");

/* The image of one screen: a header, then the attribute words, the characters and, in a
   double-byte code page, a second byte plane, each holding at least 7920 cells. */
typedef struct ScreenImage {
  uint32_t* attributes;     /* 0x00 one attribute word per cell */
  uint8_t* characters;      /* 0x08 one byte per cell */
  uint8_t cursor_row;       /* 0x10 */
  uint8_t cursor_column;    /* 0x11 */
  uint8_t no_output;        /* 0x12 non-zero: the device is not updated */
  uint8_t zero;             /* 0x13 */
  uint32_t columns;         /* 0x14 */
  uint32_t lines;           /* 0x18 */
  uint32_t mouse;           /* 0x1C mouse handle, 0 none (the console module's number) */
  uint8_t scroll_top;       /* 0x20 scroll region, lines */
  uint8_t scroll_bottom;    /* 0x21 */
  uint8_t cursor_shown;     /* 0x22 1 shown */
  uint8_t reserved_23;
  uint8_t* second_plane;    /* 0x28 null in a single-byte code page */
  void* attribute_table;    /* 0x30 the image's private attribute table, or null */
} ScreenImage;
COBKRNM_ASSERT(offsetof(ScreenImage, cursor_row) == 0x10 && offsetof(ScreenImage, columns) == 0x14 &&
                   offsetof(ScreenImage, mouse) == 0x1C && offsetof(ScreenImage, scroll_top) == 0x20 &&
                   offsetof(ScreenImage, second_plane) == 0x28 &&
                   offsetof(ScreenImage, attribute_table) == 0x30 && sizeof(ScreenImage) == 56,
               "ScreenImage header layout");

/* The terminal operations of a record: a kind word (1 character-stream tty, 2 raw terminal) and
   38 slots numbered from 1. ctx is the calling thread's context; results are 32-bit. */
typedef struct TerminalOps {
  int32_t kind;
  void (*resume)(struct ThreadContext* ctx);                                     /* 1 */
  void (*suspend)(struct ThreadContext* ctx);                                    /* 2 */
  int32_t (*read_line)(struct ThreadContext* ctx, char* buffer, int32_t length);  /* 3 */
  int32_t (*write)(struct ThreadContext* ctx, const char* text, int32_t length);  /* 4 */
  int32_t (*read_key)(struct ThreadContext* ctx);                                /* 5 */
  int32_t (*read_key_timed)(struct ThreadContext* ctx, int32_t timeout);         /* 6 */
  void (*write_char)(struct ThreadContext* ctx, int32_t character);              /* 7 */
  int32_t (*key_waiting)(struct ThreadContext* ctx);                             /* 8 */
  void (*beep)(struct ThreadContext* ctx);                                       /* 9 */
  int32_t (*wait_key)(struct ThreadContext* ctx, int32_t timeout);               /* 10 */
  int32_t (*columns)(struct ThreadContext* ctx);                                 /* 11 */
  int32_t (*lines)(struct ThreadContext* ctx);                                   /* 12 */
  int32_t (*update)(struct ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters,
                    uint32_t* attributes, int32_t column, int32_t row, int32_t mode); /* 13 */
  int32_t (*scroll_up)(struct ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count); /* 14 */
  int32_t (*scroll_down)(struct ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count); /* 15 */
  int32_t (*pass17)(struct ThreadContext* ctx);                                  /* 16 */
  int32_t (*pass18)(struct ThreadContext* ctx);                                  /* 17 */
  int32_t (*pass19)(struct ThreadContext* ctx);                                  /* 18 */
  int32_t (*reserved19)(struct ThreadContext* ctx);                              /* 19 */
  int32_t (*reserved20)(struct ThreadContext* ctx);                              /* 20 */
  int32_t (*after_system)(struct ThreadContext* ctx);                            /* 21 */
  intptr_t (*attribute_slot[9])(struct ThreadContext* ctx, void* a, void* b, void* c, void* d); /* 22-30 */
  int32_t (*colour_count)(int32_t* count);                                       /* 31 */
  intptr_t (*attribute_slot2[7])(struct ThreadContext* ctx, void* a, void* b, void* c, void* d); /* 32-38 */
} TerminalOps;
COBKRNM_ASSERT(offsetof(TerminalOps, resume) == 8 && offsetof(TerminalOps, update) == 8 + 12 * 8 &&
                   offsetof(TerminalOps, colour_count) == 8 + 30 * 8 && sizeof(TerminalOps) == 8 + 38 * 8,
               "TerminalOps: kind, then slots 1-38");

/* The console module's operations for a record, slots numbered from 0. A "parameter" is passed on
   as the calling routine received it. */
typedef struct ConsoleDeviceOps {
  const uint8_t* (*line_draw)(void);                                             /* 0 */
  const uint8_t* (*line_pairs)(void);                                            /* 1 */
  const uint8_t* (*graphics)(void);                                              /* 2 */
  const uint8_t* (*graphics2)(void);                                             /* 3 */
  const void* (*draw_chars)(int32_t* count);                                     /* 4 */
  int32_t (*open)(struct ThreadContext* ctx, uint32_t* size);  /* 5: columns, lines stored */
  void (*close)(struct ThreadContext* ctx);                                      /* 6 */
  void (*resume)(struct ThreadContext* ctx);                                     /* 7 */
  void (*suspend)(struct ThreadContext* ctx);                                    /* 8 */
  void (*show)(struct ThreadContext* ctx, int32_t first, int32_t count, const uint8_t* characters,
               const uint32_t* attributes, int32_t column, int32_t row, int32_t mode); /* 9 */
  int32_t (*scroll_up)(struct ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count); /* 10 */
  int32_t (*scroll_down)(struct ThreadContext* ctx, int32_t top, int32_t bottom, int32_t count); /* 11 */
  void (*beep)(struct ThreadContext* ctx);                                       /* 12 */
  void (*op13)(struct ThreadContext* ctx, void* block);                          /* 13 */
  void (*op14)(struct ThreadContext* ctx, void* block);                          /* 14 */
  void (*op15)(struct ThreadContext* ctx, void* block);                          /* 15 */
  void (*adis)(struct ThreadContext* ctx, int32_t word);                         /* 16 */
  void (*op17)(struct ThreadContext* ctx);                                       /* 17 */
  void (*op18)(struct ThreadContext* ctx);                                       /* 18 */
  void (*op19)(struct ThreadContext* ctx);                                       /* 19 */
  int32_t (*read_key)(struct ThreadContext* ctx, int32_t timeout);               /* 20: -1 none */
  void (*kbd_state)(struct ThreadContext* ctx, uint16_t* state);                 /* 21 */
  int32_t (*colour_count)(int32_t* count);                                       /* 22 */
  int32_t (*colour_value)(int32_t colour, uint16_t* rgb);                        /* 23 */
  void* unused24;                                                                /* 24 */
  int32_t (*key_translate)(struct ThreadContext* ctx, int32_t key);              /* 25 */
  int32_t (*kbd_table)(struct ThreadContext* ctx);                               /* 26 */
  void (*cells)(struct ThreadContext* ctx, int32_t first, int32_t count, uint8_t* characters,
                uint32_t* attributes, int32_t mode);  /* 27: 1 characters, 2 attributes, 3 both */
  intptr_t (*mouse[13])(void* a, void* b, void* c, void* d);                     /* 28-40 */
  void (*restore_now)(void* parameter);  /* 41: put the device back, async-signal-safe */
  intptr_t (*op42)(void* parameter);                                             /* 42 */
  int32_t (*get_flags)(void* p1);                                                /* 43 */
  int32_t (*get_title)(void* p1, void* p2);                                      /* 44 */
  int32_t (*msg_box)(void* p1, void* p2, void* p3, void* p4);                    /* 45 */
  int32_t (*set_flags)(void* p1, void* p2);                                      /* 46 */
  int32_t (*set_focus)(void);                                                    /* 47 */
  int32_t (*set_title)(void* p1);                                                /* 48 */
  int32_t (*show_window)(void* p1);                                              /* 49 */
  int32_t (*vio_get_mode)(void* p1, void* p2);                                   /* 50 */
  int32_t (*vio_set_mode)(void* p1, void* p2);                                   /* 51 */
} ConsoleDeviceOps;
COBKRNM_ASSERT(offsetof(ConsoleDeviceOps, open) == 5 * 8 && offsetof(ConsoleDeviceOps, cells) == 27 * 8 &&
                   offsetof(ConsoleDeviceOps, restore_now) == 41 * 8 &&
                   offsetof(ConsoleDeviceOps, set_title) == 48 * 8 && sizeof(ConsoleDeviceOps) == 52 * 8,
               "ConsoleDeviceOps: 52 slots");

/* One screen. Fields the console module provides (selector, console data, screen size, colour
   flags and figures, own default attribute, initial cursor) are set by the time its open
   (operation 5) returns; the run time reads them only after it. */
typedef struct TerminalRecord {
  struct Monitor* lock;          /* 0x00 guards the screen calls of the threads using the record */
  uint32_t mode;                 /* 0x08 bit 0: character-stream tty */
  uint32_t selector;             /* 0x0C built-in attribute table each new image copies */
  void* console_data;            /* 0x10 the console module's own per-record state */
  uint32_t screen_lines;         /* 0x18 size given to each new image */
  uint32_t screen_columns;       /* 0x1C */
  ScreenImage* current;          /* 0x20 */
  ScreenImage* primary;          /* 0x28 made at start */
  ScreenImage* second;           /* 0x30 freed at close when present */
  uint8_t write_mode;            /* 0x38 bit 0: writing characters keeps the attributes */
  uint8_t reserved_39[3];
  uint32_t default_attribute;    /* 0x3C given to the cells written */
  uint8_t* characters;           /* 0x40 of the current image */
  uint32_t* attributes;          /* 0x48 of the current image */
  uint32_t colour_greatest;      /* 0x50 the greatest of the three colour figures */
  uint32_t device_colours;       /* 0x54 */
  uint32_t colour_flags;         /* 0x58 bit 0: an inexact colour gets a new cell */
  uint32_t colour_figures[3];    /* 0x5C */
  void* colour_names;            /* 0x68 head of the colour-name list */
  uint32_t colour_name_longest;  /* 0x70 */
  uint32_t reserved_74;
  const void* draw_data;         /* 0x78 from console operation 4 */
  uint32_t draw_charset;         /* 0x80 */
  uint32_t reserved_84;
  char* colour_name_buffer;      /* 0x88 */
  KeyLookahead* own_lookahead;   /* 0x90 */
  KeyLookahead* lookahead;       /* 0x98 the look-ahead in use */
  const TerminalOps* ops;        /* 0xA0 */
  ScreenImage** open_marker;     /* 0xA8 while open: &current; null when closed */
  uint16_t capabilities;         /* 0xB0 bit 0: colour terminal */
  uint8_t open_count;            /* 0xB2 */
  uint8_t reserved_b3;
  uint32_t cells;                /* 0xB4 of the current image */
  uint32_t columns;              /* 0xB8 of the current image: the console open fills both first */
  uint32_t lines;                /* 0xBC */
  uint16_t reserved_c0;
  uint8_t own_attribute;         /* 0xC2 the terminal's own default attribute */
  uint8_t reserved_c3;
  uint8_t initial_column;        /* 0xC4 */
  uint8_t initial_row;           /* 0xC5 */
  uint8_t reserved_c6[2];
  const ConsoleDeviceOps* console; /* 0xC8 stored by the console module */
  const TerminalOps* saved_ops;  /* 0xD0 keyboard providers: the unwrapped tables */
  const ConsoleDeviceOps* saved_console; /* 0xD8 */
  void* provider_base;           /* 0xE0 */
  void* provider_top;            /* 0xE8 */
  uint64_t provider_flags;       /* 0xF0 bit 0 while a provider program runs */
} TerminalRecord;
COBKRNM_ASSERT(offsetof(TerminalRecord, console_data) == 0x10 && offsetof(TerminalRecord, current) == 0x20 &&
                   offsetof(TerminalRecord, write_mode) == 0x38 && offsetof(TerminalRecord, own_lookahead) == 0x90 &&
                   offsetof(TerminalRecord, ops) == 0xA0 && offsetof(TerminalRecord, open_count) == 0xB2 &&
                   offsetof(TerminalRecord, columns) == 0xB8 && offsetof(TerminalRecord, lines) == 0xBC &&
                   offsetof(TerminalRecord, initial_column) == 0xC4 &&
                   offsetof(TerminalRecord, console) == 0xC8 && sizeof(TerminalRecord) == 248,
               "TerminalRecord layout");

/* A screen context: its record, then the node on the process's list. The handle programs get is
   the node's address. */
typedef struct ScreenContextNode {
  struct ScreenContextNode* next;
  TerminalRecord* record;
  uint32_t flags;         /* create flags: bit 0 keeps the context after its last detach */
  uint32_t attach_count;
} ScreenContextNode;
typedef struct ScreenContext {
  TerminalRecord record;
  ScreenContextNode node;
} ScreenContext;
COBKRNM_ASSERT(offsetof(ScreenContext, node) == 248 && sizeof(ScreenContext) == 272, "ScreenContext layout");

/* A thread's screen block, in slot 7 of its thread context. */
typedef struct ScreenThreadBlock {
  void* zero[3];
  TerminalRecord* lock_record;  /* whose lock guards this thread's screen calls */
  TerminalRecord* current;      /* the record the thread's screen traffic goes to */
  char* buffer;                 /* the ACCEPT/DISPLAY output buffer, freed at thread end */
  uint32_t fill;
  uint32_t capacity;
} ScreenThreadBlock;
COBKRNM_ASSERT(offsetof(ScreenThreadBlock, current) == 32 && sizeof(ScreenThreadBlock) == 56,
               "ScreenThreadBlock layout");

/* The calling thread's current record, from its context (null when the thread has no block). */
static inline TerminalRecord* cob_screen_record(struct ThreadContext* ctx) {
  ScreenThreadBlock* block = ((ScreenThreadBlock* const*)(const void*)ctx)[7];
  return block ? block->current : NULL;
}

/* The character-stream tty table. */
extern COBKRNM_API const TerminalOps sh_tty_ops;
/* The raw terminal table; the attribute services install slots 22-30 and 32-38 at start-up. */
extern COBKRNM_API TerminalOps op_rawtty_ops;

/* Starts the calling thread's current record unless it is open (console bound and opened, image
   made). Run-time error 197 in a subsystem or server run, 164 without a console module. */
COBKRNM_API void sh_terminal_start(void);
/* Gives record and image a new size, cursor at 0, 0; refused (nothing changes) for a null image
   or more cells than the image holds. */
COBKRNM_API void sh_set_size(TerminalRecord* record, ScreenImage* image, int32_t columns, int32_t lines);
/* Terminal operations 3, 4 and 5 of the caller's current record: read a line, write text, read
   one key waiting. */
COBKRNM_API int32_t sh_route_read_line(struct ThreadContext* ctx, char* buffer, int32_t length);
COBKRNM_API int32_t sh_route_write(struct ThreadContext* ctx, const char* text, int32_t length);
COBKRNM_API int32_t sh_route_read_key(struct ThreadContext* ctx);
/* Tells a debugger that asked for screen events of a key (read non-zero) or display event. */
COBKRNM_API void sh_event_notify(struct ThreadContext* ctx, int32_t read);

/* Screen contexts: status 0, or 1000 no memory, 1001 null handle, 1006 not the caller's current
   context, 1009 bad flags, 1010 still attached, 1011 unknown handle, 1013 no console windows. */
/* Creates a context; answers 1013 in a console program, which every Linux process is. */
COBKRNM_API int32_t CBL_SCR_CONTEXT_CREATE(int32_t flags, void** handle);
/* Makes the context (null: the default screen) the caller's current screen. */
COBKRNM_API int32_t CBL_SCR_CONTEXT_ATTACH(int32_t flags, void* handle);
/* Returns the caller to the default screen; the last detach removes the context unless kept. */
COBKRNM_API int32_t CBL_SCR_CONTEXT_DETACH(int32_t flags, void* handle);
/* Removes a context nobody is attached to. */
COBKRNM_API int32_t CBL_SCR_CONTEXT_DESTROY(int32_t flags, void* handle);
/* Stores the caller's current context (null: the default screen). */
COBKRNM_API int32_t CBL_SCR_CONTEXT_GET(int32_t flags, void** handle);

/* The console window calls: parameters reach the console module unchanged, its answer returns. */
/* Console window flags. */
COBKRNM_API int32_t DWGetFlags(void* p1);
/* Console window title. */
COBKRNM_API int32_t DWGetTitle(void* p1, void* p2);
/* A message box. */
COBKRNM_API int32_t DWMsgBox(void* p1, void* p2, void* p3, void* p4);
/* Sets console window flags. */
COBKRNM_API int32_t DWSetFlags(void* p1, void* p2);
/* Focus to the console window. */
COBKRNM_API int32_t DWSetFocus(void);
/* Sets the console window title. */
COBKRNM_API int32_t DWSetTitle(void* p1);
/* Shows or hides the console window. */
COBKRNM_API int32_t DWShow(void* p1);
/* The console's video mode. */
COBKRNM_API int32_t DWVioGetMode(void* p1, void* p2);
/* Sets the console's video mode. */
COBKRNM_API int32_t DWVioSetMode(void* p1, void* p2);

/* --- Attributes and colours ---------------------------------------------------------------------
   An attribute word: bits 0-7 flags (0x01 bold, 0x02 underline, 0x04 reverse, 0x08 blink, others
   passed through); background blue 8-10, green 11-13, red 14-16 (each 0-7), bit 19 background
   given; foreground blue 20-22, green 23-25, red 26-28, bit 31 foreground given. */

/* The colours of a device: cells of red, green and blue on a 0-255 scale, and a bitmap of the cells
   in use (bit n % 8 of byte n / 8). */
typedef struct ColourMap {
  uint32_t count;
  uint32_t reserved;
  uint16_t* red;
  uint16_t* green;
  uint16_t* blue;
  uint8_t* used; /* count / 8 + 1 bytes */
} ColourMap;
COBKRNM_ASSERT(offsetof(ColourMap, red) == 8 && offsetof(ColourMap, used) == 32 && sizeof(ColourMap) == 40,
               "ColourMap layout");

/* An image's attribute table: the words of the 256 attribute indices. A private copy carries its
   256 use counts (0 free, -1 set by CBL_SCR_SET_ATTRIBUTES, n allocated n times) behind it. */
typedef struct AttributeTable {
  ColourMap* first;      /* 0 */
  ColourMap* second;     /* 8 none unless copied with one */
  ColourMap* in_use;     /* 16 */
  int16_t* use_counts;   /* 24 private copies; null otherwise */
  uint32_t words[256];   /* 32 */
  uint32_t flags;        /* 1056 0x01 shared built-in copy, 0x08 system attributes loaded, 0x40
                            allocatable, 0x80 colour maps due, 0x100 double-byte rebuild */
  uint16_t saves;        /* 1060 CBL_SCR_SAVE_ATTRIBUTES held */
  uint16_t free_count;   /* 1062 */
  uint8_t system[16];    /* 1064 the indices of system attributes 1-16 */
} AttributeTable;
COBKRNM_ASSERT(offsetof(AttributeTable, second) == 8 && offsetof(AttributeTable, in_use) == 16 &&
                   offsetof(AttributeTable, use_counts) == 24 && offsetof(AttributeTable, words) == 32 &&
                   offsetof(AttributeTable, flags) == 1056 && offsetof(AttributeTable, saves) == 1060 &&
                   offsetof(AttributeTable, free_count) == 1062 && offsetof(AttributeTable, system) == 1064 &&
                   sizeof(AttributeTable) == 1080,
               "AttributeTable layout");

/* One colour name of a record's list, sorted by name; components on a 0-255 scale. */
typedef struct ColourNameNode {
  struct ColourNameNode* next;
  struct ColourNameNode* previous;
  char* name; /* lower case */
  uint16_t red;
  uint16_t green;
  uint16_t blue;
  uint16_t reserved;
} ColourNameNode;
COBKRNM_ASSERT(offsetof(ColourNameNode, red) == 24 && sizeof(ColourNameNode) == 32, "ColourNameNode layout");

/* The built-in tables: PC pass-through (0), PC monochrome (1) and PC colour (2). */
extern COBKRNM_API const AttributeTable sh_attr_pc_passthrough;
extern COBKRNM_API const AttributeTable sh_attr_pc_mono;
extern COBKRNM_API const AttributeTable sh_attr_pc_colour;
/* A heap copy of built-in table 0, 1 or 2; null for another selector or without memory. */
COBKRNM_API AttributeTable* sh_attr_table_copy(int32_t selector);
/* Copies the 16 system-attribute indices of the caller's screen out, loading them on first use. */
COBKRNM_API void sh_colours_get(uint8_t* area);

/* The attribute routines. Numbers in records are big-endian; a colour name is a length byte and
   its text; an RGB record is three 16-bit numbers whose high byte is the 0-255 component. */
/* Kind (1 monochrome, 2 colour), colour count, 0, greatest colour figure: 5 bytes; 0. */
COBKRNM_API int32_t CBL_SCR_GET_ATTR_INFO(uint8_t* information);
/* Nearest colour cells of 6-byte RGB records into 4-byte cell numbers; 4 when one is not exact. */
COBKRNM_API int32_t CBL_SCR_ALLOCATE_COLOR(const uint8_t* count, uint8_t* rgb, uint8_t* cells, void* unused);
/* The 8-byte RGB records of the cells named; 2 for a cell outside the colour map. */
COBKRNM_API int32_t CBL_SCR_QUERY_COLORMAP(const uint8_t* count, const uint8_t* cells, uint8_t* rgb);
/* Virtual colour maps are not offered: 5. */
COBKRNM_API int32_t CBL_SCR_CREATE_VC(void);
/* Virtual colour maps are not offered: 5. */
COBKRNM_API int32_t CBL_SCR_ALLOCATE_VC_COLOR(void* p1, void* p2, void* p3);
/* Virtual colour maps are not offered: 7. */
COBKRNM_API int32_t CBL_SCR_DESTROY_VC(void);
/* Sets indices from 12-byte records (two cell numbers, flag byte); 2 bad cell, 8 index allocated. */
COBKRNM_API int32_t CBL_SCR_SET_ATTRIBUTES(const uint8_t* count, const uint8_t* indices, const uint8_t* records);
/* The 12-byte records of indices (cell numbers -1 when no cell holds the colour); 0. */
COBKRNM_API int32_t CBL_SCR_GET_ATTRIBUTES(const uint8_t* count, const uint8_t* indices, uint8_t* records);
/* The 6-byte RGB record of a colour name or "#" and 3, 6, 9 or 12 hex digits; 1 not found. */
COBKRNM_API int32_t CBL_SCR_NAME_TO_RGB(const uint8_t* name, uint8_t* rgb);
/* The PC colour (or, without device colours, monochrome) table for the screen; 2 without memory. */
COBKRNM_API int32_t CBL_SCR_SET_PC_ATTRIBUTES(void);
/* Keeps the screen's table and stores its number in the 8-byte handle field; 0. */
COBKRNM_API int32_t CBL_SCR_SAVE_ATTRIBUTES(void* handle);
/* Puts back the table the handle field's number names (none: nothing) and clears the field; 0. */
COBKRNM_API int32_t CBL_SCR_RESTORE_ATTRIBUTES(void* handle);
/* The index of an attribute of those colours and flags, allocated when the table has room. */
COBKRNM_API int32_t CBL_SCR_ALLOCATE_ATTR(const uint8_t* foreground, const uint8_t* background, uint8_t flags);
/* Frees one allocation of an index; 0. */
COBKRNM_API int32_t CBL_SCR_FREE_ATTR(uint8_t index);
/* Frees one allocation of each of count indices; 0. */
COBKRNM_API int32_t CBL_SCR_FREE_ATTRS(const uint8_t* indices, uint16_t count);
/* The nearest colour names (length byte and text, 8 bytes each) and the flag byte of an index; 0. */
COBKRNM_API int32_t CBL_SCR_GET_ATTR_DETAILS(uint8_t index, uint8_t* foreground, uint8_t* background,
                                             uint8_t* flags);

/* --- Cursor, drawing characters, screen cells, keyboard and mouse ---------------------------------
   A screen position is two bytes, row then column, from 0; a length is a 16-bit big-endian number
   of cells; characters and attribute-table indices are one byte per cell. Results are return
   codes: 0 done, -1 a position outside the screen or an empty run, 105 no temporary block. */

/* Reads one key byte, waiting (an extended key gives 0, then its scan code); -1 when no key. */
COBKRNM_API int32_t CBL_READ_KBD_CHAR(uint8_t* character);
/* 1 in the status byte when a key is waiting, else 0; 0. */
COBKRNM_API int32_t CBL_GET_KBD_STATUS(uint8_t* status);
/* Every cell gets the character and the attribute index's word; the cursor stays; 0. */
COBKRNM_API int32_t CBL_CLEAR_SCR(const uint8_t* character, const uint8_t* attribute);
/* The screen's lines and columns, one byte each; 0. */
COBKRNM_API int32_t CBL_GET_SCR_SIZE(uint8_t* lines, uint8_t* columns);
/* The cursor position; 255, 255 while the cursor is hidden; 0. */
COBKRNM_API int32_t CBL_GET_CSR_POS(uint8_t* position);
/* Moves and shows the cursor; 255, 255 hides it; -1 for another position off the screen. */
COBKRNM_API int32_t CBL_SET_CSR_POS(const uint8_t* position);
/* Characters of the screen from the position; the length comes back cut to the screen. */
COBKRNM_API int32_t CBL_READ_SCR_CHARS(const uint8_t* position, uint8_t* characters, uint8_t* length);
/* Attribute indices of the screen from the position; the length comes back cut to the screen. */
COBKRNM_API int32_t CBL_READ_SCR_ATTRS(const uint8_t* position, uint8_t* attributes, uint8_t* length);
/* Writes characters; their cells get the default attribute unless the program keeps attributes. */
COBKRNM_API int32_t CBL_WRITE_SCR_CHARS(const uint8_t* position, const uint8_t* characters, const uint8_t* length);
/* Writes attribute indices. */
COBKRNM_API int32_t CBL_WRITE_SCR_ATTRS(const uint8_t* position, const uint8_t* attributes, const uint8_t* length);
/* Reads attribute indices and characters; the length comes back cut to the screen. */
COBKRNM_API int32_t CBL_READ_SCR_CHATTRS(const uint8_t* position, uint8_t* characters, uint8_t* attributes,
                                         uint8_t* length);
/* Writes characters and attribute indices. */
COBKRNM_API int32_t CBL_WRITE_SCR_CHATTRS(const uint8_t* position, const uint8_t* characters,
                                          const uint8_t* attributes, const uint8_t* length);
/* Writes characters, every cell with the one attribute index. */
COBKRNM_API int32_t CBL_WRITE_SCR_CHARS_ATTR(const uint8_t* position, const uint8_t* characters,
                                             const uint8_t* length, const uint8_t* attribute);
/* Exchanges the screen's characters and attribute indices with the buffers'. */
COBKRNM_API int32_t CBL_SWAP_SCR_CHATTRS(const uint8_t* position, uint8_t* characters, uint8_t* attributes,
                                         const uint8_t* length);
/* Writes text as a teletype does at the cursor; -1 when the write failed. */
COBKRNM_API int32_t CBL_WRITE_SCR_TTY(const char* text, const uint8_t* length);
/* Writes the character length times. */
COBKRNM_API int32_t CBL_WRITE_SCR_N_CHAR(const uint8_t* position, const uint8_t* character, const uint8_t* length);
/* Writes the attribute index length times. */
COBKRNM_API int32_t CBL_WRITE_SCR_N_ATTR(const uint8_t* position, const uint8_t* attribute, const uint8_t* length);
/* Writes the character and the attribute index length times. */
COBKRNM_API int32_t CBL_WRITE_SCR_N_CHATTR(const uint8_t* position, const uint8_t* character,
                                           const uint8_t* attribute, const uint8_t* length);
/* Saves lines first..last (from 1; 0 stands for the last line): a save number, 0 when refused. */
COBKRNM_API int32_t CBL_SCR_SAVE(void* reserved, int32_t first, int32_t last);
/* Puts a save back within the current screen and forgets it; 0 or an unknown number does nothing. */
COBKRNM_API int32_t CBL_SCR_RESTORE(void* reserved, uint32_t save);
/* The screen's lines, the terminal started first. */
COBKRNM_API int32_t coblines(void);
/* The screen's columns, the terminal started first. */
COBKRNM_API int32_t cobcols(void);

/* Drawing characters: a 16-bit big-endian room, then the characters; the count given replaces it. */
COBKRNM_API int32_t CBL_GET_SCR_DRAW_CHARS(uint8_t* buffer);
/* Function 0 the 256-byte line-drawing table, 1 the 512-byte pair table, 2 the entry and 3 the
   pair (second byte first) buffer byte 0 names, into the buffer from byte 1; byte 0 becomes 6; 0. */
COBKRNM_API int32_t CBL_GET_SCR_LINE_DRAW(const uint8_t* function, uint8_t* buffer);
/* Byte 0 the table (0, 1 or 2), bytes 1-2 the big-endian count; up to 30 characters from byte 3;
   1 when more than 30 were asked for, else 0. */
COBKRNM_API int32_t CBL_GET_SCR_GRAPHICS(uint8_t* buffer);

/* The mouse routines: the terminal started, the parameters passed to the console module as they
   are; its answer returns. The first parameter is the mouse handle. */
/* The events the mouse reports. */
COBKRNM_API int32_t CBL_GET_MOUSE_MASK(void* handle, void* mask);
/* Where the mouse is. */
COBKRNM_API int32_t CBL_GET_MOUSE_POSITION(void* handle, void* position);
/* How many events wait. */
COBKRNM_API int32_t CBL_GET_MOUSE_STATUS(void* handle, void* status);
/* Hides the mouse pointer. */
COBKRNM_API int32_t CBL_HIDE_MOUSE(void* handle);
/* Starts the mouse and gives its handle and buttons. */
COBKRNM_API int32_t CBL_INIT_MOUSE(void* handle, void* buttons);
/* The next mouse event. */
COBKRNM_API int32_t CBL_READ_MOUSE_EVENT(void* handle, void* event, void* wait);
/* Chooses the events the mouse reports. */
COBKRNM_API int32_t CBL_SET_MOUSE_MASK(void* handle, void* mask);
/* Moves the mouse pointer. */
COBKRNM_API int32_t CBL_SET_MOUSE_POSITION(void* handle, void* position);
/* Shows the mouse pointer. */
COBKRNM_API int32_t CBL_SHOW_MOUSE(void* handle);
/* Ends the use of the mouse. */
COBKRNM_API int32_t CBL_TERM_MOUSE(void* handle);
/* The mouse pointer's shape. */
COBKRNM_API int32_t PC_GET_MOUSE_SHAPE(void* handle, void* reserved, void* shape);
/* An area where the pointer is hidden. */
COBKRNM_API int32_t PC_SET_MOUSE_HIDE_AREA(void* handle, void* area);
/* Sets the mouse pointer's shape. */
COBKRNM_API int32_t PC_SET_MOUSE_SHAPE(void* handle, void* reserved, void* shape);

/* --- Keyboard providers ---------------------------------------------------------------------------
   A program runs another and answers its key reads: it is called by its name with a request byte 0
   and a two-byte key block whose second byte asks 0 read a key, 1 is a key waiting, 2 keyboard
   state, and answers character and scan code (255, 255 or the block unchanged: no key). */

/* Runs the program named (length byte, then the name) with the caller as its keyboard provider,
   storing the run's handle (4 bytes) first: 0, or the run-time error that ended the run (198 when
   the program is not found). ctx may be null: the caller's. */
COBKRNM_API int32_t sh_session_run(struct ThreadContext* ctx, const uint8_t* name, uint8_t* handle);
/* x"B1": from the provider of the run whose handle is given, the provider below answers key block
   byte 1: 0/16 read, 1/17 peek (255, 255 when none), 2/18 keyboard state; the flag (0 on entry)
   becomes 1 when the block holds the answer. */
COBKRNM_API int32_t _zKiD7B1(uint8_t* flag, uint8_t* key_block, const uint8_t* handle);
/* Character and scan code of the next key from the caller's provider: 0, or 1 when none. */
COBKRNM_API int32_t PC_READ_KBD_SCAN(uint8_t* key_block);
/* Passes the two values to the console window's input method (nothing to do without one). */
COBKRNM_API void zK_enable_ime(uintptr_t wparam, intptr_t lparam);

/* --- The ADIS bridge and its screen-support routines -------------------------------------------
   Screen-section ACCEPT and DISPLAY are carried out by the COBOL program "ADIS", called with five
   arguments (parameter address, data address, ADIS item address, the block below, ADIS user word)
   while the thread holds its lock record's lock, between console operations 16 with 0 and 1. */

/* The block handed to "ADIS": one per thread, rebuilt before each request. Byte offsets are the
   interface with "ADIS". */
typedef struct AdisParameterBlock {
  uint8_t request;          /* 0: 0 a screen request, 10 a function call */
  uint8_t zero_1;           /* 1 */
  uint8_t reserved_2[2];    /* 2 not written by the bridge */
  uint8_t value[2];         /* 4 the request's value, big-endian */
  uint8_t zero_6;           /* 6 */
  uint8_t has_user_word;    /* 7 1 when the program's ADIS user word is not 0 */
  uint8_t currency_sign;    /* 8 */
  uint8_t decimal_point;    /* 9 */
  uint8_t separator;        /* 10 */
  uint8_t header_bits;      /* 11 program header bits 0x0C */
  uint8_t no_item[2];       /* 12 0xFF, 0xFF when the ADIS item address is 0 */
  uint8_t cursor_line[3];   /* 14 ASCII digits when a position was set since the last request */
  uint8_t cursor_column[3]; /* 17 */
  uint8_t status[3];        /* 20 left by "ADIS"; x"AE" hands them back */
  uint8_t compile_bits;     /* 23 compile-flag bits 0x83 */
} AdisParameterBlock;
COBKRNM_ASSERT(offsetof(AdisParameterBlock, value) == 4 && offsetof(AdisParameterBlock, has_user_word) == 7 &&
                   offsetof(AdisParameterBlock, header_bits) == 11 &&
                   offsetof(AdisParameterBlock, no_item) == 12 && offsetof(AdisParameterBlock, cursor_line) == 14 &&
                   offsetof(AdisParameterBlock, cursor_column) == 17 &&
                   offsetof(AdisParameterBlock, status) == 20 && offsetof(AdisParameterBlock, compile_bits) == 23 &&
                   sizeof(AdisParameterBlock) == 24,
               "AdisParameterBlock layout");

/* x"AF": a function call to "ADIS" with p1, p2 passed on; answers what "ADIS" answers. A program
   without kind bits first gets its ADIS item address through xe_item_resolver (cobgen.h), none
   for item number 0xFFFF. */
COBKRNM_API int32_t _zKiD7AF(void* p1, void* p2);
/* The same as x"AF", by name. */
COBKRNM_API int32_t _ADISFN(void* p1, void* p2);
/* Stores a cursor position for the next request of ctx's program: count 6 digits are line and
   column of three each; any other count takes four, two each. */
COBKRNM_API void cx_adis_set_cursor(struct ThreadContext* ctx, const uint8_t* digits, int32_t count);
/* x"AE": status bytes 20-22 of the thread's block into field; 0. */
COBKRNM_API int32_t _zKiD7AE(uint8_t* field);
/* x"AB": the program's ADIS user word becomes address when the flag byte is not 0, else 0; 0. */
COBKRNM_API int32_t _zKiD7AB(const uint8_t* flag, void* address);
/* x"B9": address + offset - 1 (offset 2 bytes big-endian, from 1) becomes the data address of the
   program's register block (descriptor low nibble 0) or its second address. Descriptor kinds (high
   nibble) 0, 10 and 11 only: others are run-time error 164; 0. */
COBKRNM_API int32_t _zKiD7B9(const uint8_t* descriptor, uint8_t* address, const uint8_t* offset);
/* x"B3": the program's currency sign, decimal point and thousands separator from field; 0. */
COBKRNM_API int32_t _zKiD7B3(const uint8_t* field);
/* x"E6": places the cursor at row position[0], column position[1] (255, 255 hides it); 0. */
COBKRNM_API int32_t _zKiD7E6(void* ignored, const uint8_t* position);
/* x"AA": entry index (2 bytes big-endian) of a 2-bit array, four to a byte from the high bits.
   A value 0-3 is stored, a greater one reads; the value byte gets the entry, also the result. */
COBKRNM_API int32_t _zKiD7AA(uint8_t* value, uint8_t* array, const uint8_t* index);
/* x"BA": expands a compact edit-picture descriptor into output and fills the 8-byte summary;
   answers the count of positions after the decimal point. A class 0xF0 element is run-time error
   181; a class 0x80 or 0xB0 element with a repeat nibble of 0 writes no copy. */
COBKRNM_API int32_t _zKiD7BA(const uint8_t* descriptor, uint8_t* output, uint8_t* summary);

/* --- Screen and keyboard call-by-number routines --------------------------------------------------
   Parameters by reference; numbers in blocks are big-endian, positions in blocks count from 1. A
   cell block is three 2-byte numbers: cell count, first screen cell, first buffer byte. */

/* x"81": as CBL_READ_KBD_CHAR. */
COBKRNM_API int32_t _zKiD781(uint8_t* key);
/* x"83": as CBL_READ_KBD_CHAR. */
COBKRNM_API int32_t _zKiD783(uint8_t* key);
/* x"82": writes one character at the cursor as a teletype does; 0. */
COBKRNM_API int32_t _zKiD782(const uint8_t* character);
/* x"D7": as x"82". */
COBKRNM_API int32_t _zKiD7D7(const uint8_t* character);
/* x"D9": as CBL_GET_KBD_STATUS. */
COBKRNM_API int32_t _zKiD7D9(uint8_t* status);
/* x"E5": sounds the bell; 0. */
COBKRNM_API int32_t _zKiD7E5(void);
/* x"D8": one key byte, waiting, translated by the console's key table; -1 (key unchanged) when no
   key comes, else 0. */
COBKRNM_API int32_t _zKiD7D8(uint8_t* key);
/* x"B7": a screen transfer of the given type (as the COBOL screen routines make) over the cell
   block's run; 0, or -1 for a run outside the screen. An unknown type is run-time error 164. */
COBKRNM_API int32_t _zKiD7B7(const uint8_t* type, const uint8_t* block, uint8_t* buffer);
/* x"B8": characters and attribute indices of the cell block's run (the buffer position applies to
   both buffers): type 0 read, 1 write, 2 exchange; others run-time error 164; 0. */
COBKRNM_API int32_t _zKiD7B8(const uint8_t* type, const uint8_t* block, uint8_t* characters,
                            uint8_t* attributes);
/* x"E3": the last line and last column of the screen in use, from 0; 0. */
COBKRNM_API int32_t _zKiD7E3(uint8_t* last_line, uint8_t* last_column);
/* x"B2": the screen in use becomes lines 0 to last line and columns 0 to last column, the scroll
   region's bottom the last line; nothing when that exceeds the screen; 0. */
COBKRNM_API int32_t _zKiD7B2(const uint8_t* last_line, const uint8_t* last_column);
/* x"E4": clears the screen to spaces with the program's attribute (system attribute 11 when the
   program keeps attributes); the cursor stays; 0. */
COBKRNM_API int32_t _zKiD7E4(void);
/* x"A7": screen function 0-25 or 27 with its parameter block; 26 and above 27 are run-time error
   164; 0. */
COBKRNM_API int32_t _zKiD7A7(const uint8_t* function, uint8_t* block);

/* --- Break key, keyboard settings and key-sequence tables (x"B0", x"B4") -----------------------
   Numbers in parameters are big-endian unless said. */

/* x"B0": function 0 the parameter is the program's function-key list (keyboard settings); 2 the
   2-byte keyboard state; 4 break routing 1-3 (4 adds "interrupt even with switch i"); 5 the
   routing; 6 1 once after a break key, else 0; 12 bits 0, 1 and 7 of the program's header flags;
   14 1 enters, 2 leaves a critical section of the program's own. Without a program only 4, 5, 6
   and 14 act; other functions do nothing; 0. */
COBKRNM_API int32_t _zKiD7B0(const uint8_t* function, uint8_t* parameter);
/* x"B4": matches the input bytes against the table of sequences from the table position (2 bytes,
   from 1) on; the code item (1 byte, or 2 with a table that starts 255, 255) gives the first base
   code and gets the matching entry's code, 254 for no match or 255 when more input is needed; a
   match also stores the position after its entry; 0. */
COBKRNM_API int32_t _zKiD7B4(uint8_t* code, const uint8_t* input, const uint8_t* input_length,
                             const uint8_t* table, uint8_t* table_position);

#ifdef __cplusplus
}
#endif

#endif
