/* The date and time a COBOL program sees, and the COBOL clock: a date and time that replace the
   real clock's, fixed or advancing with it. */
#ifndef COBTIME_H
#define COBTIME_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of CBL_GET_DATETIME and CBL_SET_DATETIME (native words). */
typedef struct CblDateTime {
  int32_t year; /* four digits */
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t hundredths;
} CblDateTime;
COBKRNM_ASSERT(offsetof(CblDateTime, hundredths) == 24 && sizeof(CblDateTime) == 28, "date-time");

/* Flags of the COBOL clock. */
enum {
  CBL_DATETIME_DATE = 0x01,         /* the date is replaced */
  CBL_DATETIME_TIME = 0x02,         /* the time is replaced */
  CBL_DATETIME_DATE_DYNAMIC = 0x04, /* the replaced date advances with the real clock */
  CBL_DATETIME_TIME_DYNAMIC = 0x08  /* the replaced time advances with the real clock */
};

/* The COBOL clock's flags in *flags and its date and time in record (the parts not replaced are
   0): 0. */
COBKRNM_API int CBL_GET_DATETIME(uint32_t* flags, CblDateTime* record);
/* Sets the COBOL clock from record as flags say; a part whose flag is clear stops being replaced.
   0; 181 for flags above 15, a bad time or a bad date (year 1900-9999), with nothing changed. */
COBKRNM_API int CBL_SET_DATETIME(uint32_t flags, const CblDateTime* record);
/* Writes the current date and time of the COBOL clock as text of a type into buffer (at most 22
   bytes with the NUL): 1 YYMMDD, 2 HHMMSShh, 3 YYDDD, 7 MM/DD/YY, 8 day of week (Monday 1),
   22 YYYYMMDD, 23 YYYYDDD, 256 YYYYMMDDHHMMSShh then the offset from Greenwich as +HHMM or -HHMM
   ("00000" when unknown); other types write nothing. Answers 1, 0 for a null buffer; type 257
   writes nothing and answers the year. */
COBKRNM_API int rt_datetime_format(int32_t type, char* buffer, ...);
/* rt_datetime_format into a local buffer, of which at most size - 1 characters and a NUL go to
   buffer; answers the formatter's result. */
COBKRNM_API int cobgetdatetime(int32_t type, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
