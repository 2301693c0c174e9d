/* ACCEPT and DISPLAY entries of generated code: each takes the address and the length of one
   alphanumeric field, by value, and either fills the field (left-justified, space-filled) or sends
   its text somewhere. Counts and status bytes (0, or 128 for no such argument or variable) are the
   32-bit result; the other entries answer 0. Console traffic goes to the calling thread's current
   terminal record under its lock record's lock: standard input and output until the screen is
   started, the screen image after. Only ACCEPT from the console and the pause start the screen.
   Run-time errors: 105 no memory, 181 an environment name with text past its 255th byte, 184 the
   printer cannot be opened or written. */
#ifndef COBGENACC_H
#define COBGENACC_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

COBKRNM_API int32_t _zKgF800(char* field, int32_t length); /* ACCEPT from the console */
COBKRNM_API int32_t _zKgF801(char* field, int32_t length); /* ACCEPT date YYMMDD */
COBKRNM_API int32_t _zKgF802(char* field, int32_t length); /* ACCEPT time HHMMSShh */
COBKRNM_API int32_t _zKgF803(char* field, int32_t length); /* ACCEPT day YYDDD */
/* Pause: shows the text and reads one key; at end of input prints run-time system message 27 and
   ends the run unit with 0. */
COBKRNM_API int32_t _zKgF804(char* field, int32_t length);
COBKRNM_API int32_t _zKgF805(char* field, int32_t length); /* DISPLAY with a line end */
COBKRNM_API int32_t _zKgF806(char* field, int32_t length); /* DISPLAY without a line end */
COBKRNM_API int32_t _zKgF807(char* field, int32_t length); /* ACCEPT date MM/DD/YY */
COBKRNM_API int32_t _zKgF808(char* field, int32_t length); /* ACCEPT day of week, 1 Monday */
COBKRNM_API int32_t _zKgF809(char* field, int32_t length); /* ACCEPT from the command line */
COBKRNM_API int32_t _zKgF80A(char* field, int32_t length); /* DISPLAY upon the command line */
COBKRNM_API int32_t _zKgF80B(char* field, int32_t length); /* "0" and spaces */
COBKRNM_API int32_t _zKgF80C(char* field, int32_t length); /* all spaces */
/* Print a line, or text without a line end: appended to the destination COBPRINTER names, else
   to "lpt1", the first printer. */
COBKRNM_API int32_t _zKgF80D(char* field, int32_t length);
COBKRNM_API int32_t _zKgF80E(char* field, int32_t length);
COBKRNM_API int32_t _zKgF80F(char* field, int32_t length); /* ACCEPT the argument count */
/* ACCEPT the current argument (the first at first), then the next one is current. */
COBKRNM_API int32_t _zKgF810(char* field, int32_t length);
COBKRNM_API int32_t _zKgF811(char* field, int32_t length); /* ACCEPT an environment value */
/* DISPLAY upon the argument number: the field's last 4 bytes at most, as digits. */
COBKRNM_API int32_t _zKgF812(char* field, int32_t length);
/* DISPLAY upon the environment name: 255 bytes at most; the name ends at its first space. */
COBKRNM_API int32_t _zKgF813(char* field, int32_t length);
COBKRNM_API int32_t _zKgF814(char* field, int32_t length); /* DISPLAY upon the environment value */
COBKRNM_API int32_t _zKgF815(char* field, int32_t length); /* text and a line end to stderr */
COBKRNM_API int32_t _zKgF816(char* field, int32_t length); /* ACCEPT date YYYYMMDD */
COBKRNM_API int32_t _zKgF817(char* field, int32_t length); /* ACCEPT day YYYYDDD */
COBKRNM_API int32_t _zKgF818(char* field, int32_t length); /* text to stderr */
COBKRNM_API int32_t _zKgF819(char* field, int32_t length); /* DISPLAY through the display hook */
COBKRNM_API int32_t _zKgF81A(char* field, int32_t length); /* DISPLAY without a line end, hooked */
COBKRNM_API int32_t _zKgF81B(char* field, int32_t length); /* ACCEPT through the accept hook */

/* Procedures an outside module may install to take over console ACCEPT and DISPLAY; nothing in the
   run time fills them. The display hook takes (text, length): a line together with the text kept
   from the DISPLAYs without a line end before it, called with the console lock held. The accept
   hook takes (field, length), is called without that lock, and its result becomes the entry's.
   The cells are read under the screen-context monitor, which is released before the call. */
typedef int32_t (*CobDisplayHook)(const char* text, int32_t length);
typedef int32_t (*CobAcceptHook)(char* field, int32_t length);
extern COBKRNM_API CobDisplayHook xe_display_hook;
extern COBKRNM_API CobAcceptHook xe_accept_hook;

#ifdef __cplusplus
}
#endif

#endif
