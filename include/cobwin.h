/* The windowed-program entries and the PC_WIN routines. A Linux process is a console program:
   the windowed entries keep the four start-up values and run the program as the main entry does,
   and the routines answer from those values, or from the process when none were kept. */
#ifndef COBWIN_H
#define COBWIN_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The start-up values of a windowed program; all null (0) until set. */
typedef struct PcWinData {
  void* instance; /* the executable's module handle */
  void* previous; /* the previous instance (always null on Linux) */
  char* tail;     /* the command tail: the command line after the program word */
  int32_t show;   /* the show flag */
} PcWinData;
COBKRNM_ASSERT(offsetof(PcWinData, previous) == 8 && offsetof(PcWinData, tail) == 16 &&
                   offsetof(PcWinData, show) == 24,
               "PcWinData");
extern COBKRNM_API PcWinData pc_win_data;

/* A printer-redirection procedure: gets the 4-byte handle of a printer just opened. */
typedef int32_t (*PcPrinterRedirectProc)(uint32_t printer);
/* The registered printer-redirection procedure; null until registered. */
extern COBKRNM_API PcPrinterRedirectProc pc_printer_redirect_proc;
/* Calls the registered printer-redirection procedure, if any, with printer; answers 0. */
COBKRNM_API int32_t pc_printer_redirect_call(uint32_t printer);

/* The windowed main entries: keep instance (null: the executable's handle), previous, tail and
   show, then run program as _zKgmain2 does with config and config_length. */
COBKRNM_API void _zKgWinMain2(void* instance, void* previous, char* tail, int32_t show,
                              const void* program, const void* config, size_t config_length)
    __attribute__((noreturn));
/* The same without a configuration. */
COBKRNM_API void _zKgWinMain(void* instance, void* previous, char* tail, int32_t show,
                             const void* program) __attribute__((noreturn));

/* Copies the instance, previous instance, command tail and show flag out: 0. */
COBKRNM_API int32_t PC_WIN_INIT(void** instance, void** previous, char** tail, int32_t* show);
/* The instance handle. */
COBKRNM_API void* PC_WIN_INSTANCE(void);
/* Gives up the processor for 1 millisecond: 0. */
COBKRNM_API int32_t PC_WIN_YIELD(void);
/* Does nothing: 0. */
COBKRNM_API int32_t PC_WIN_ABOUT(void);
/* Starts the terminal and stores its window's handle (null: a terminal has none): 0. */
COBKRNM_API int32_t PC_WIN_HANDLE(void** handle);
/* Converts length bytes (0: up to the source's NUL) from the OEM to the ANSI code page into
   destination: 0, or 1 with nothing written when length exceeds size. */
COBKRNM_API int32_t PC_WIN_OEM_TO_CHAR(const char* source, char* destination, int32_t length,
                                       int32_t size);
/* The same from the ANSI to the OEM code page. */
COBKRNM_API int32_t PC_WIN_CHAR_TO_OEM(const char* source, char* destination, int32_t length,
                                       int32_t size);
/* Sets the character-set mode to charset when it is 0 (ANSI) or 1 (OEM); answers the mode before. */
COBKRNM_API int32_t PC_WIN_SET_CHARSET(int32_t charset);
/* Registers procedure as the printer-redirection procedure unless it is null; answers it. */
COBKRNM_API PcPrinterRedirectProc PC_PRINTER_REDIRECTION_PROC(int32_t unused,
                                                             PcPrinterRedirectProc procedure);

#ifdef __cplusplus
}
#endif

#endif
