/* The scripts of the IMS-side stand-ins: what each answers, kept by a small shared library that
   the stand-ins and the tests driving them both link, so that the scripts outlive a CANCEL of a
   stand-in. Per stand-in and request word a queue of answers; an answer is a result and byte
   patches (item, offset, bytes), applied within the width the stand-in gives the item. A call
   that finds its queue empty takes the stand-in's own default answer. Beside the queues: per
   stand-in a recording switch (on unless switched off) and named settings that last until
   cleared (a mapping switch, a directory). Also the recording trace hooks that a test installs in
   the control-block manager's region block. Every function takes the store's lock; no function
   holds it while it calls out. */
#ifndef IMSSCRIPT_H
#define IMSSCRIPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMS_SCRIPT_API __attribute__((visibility("default")))

/* Queues the next answer of standin to request (the stand-in's request word, "" for a stand-in
   without one): its result. */
IMS_SCRIPT_API void ims_script(const char* standin, const char* request, int32_t result);
/* Adds to the last answer queued for standin and request (queuing one of result 0 when none is)
   n bytes to write into item (0 first) at offset. */
IMS_SCRIPT_API void ims_script_bytes(const char* standin, const char* request, int item,
                                     uint32_t offset, const void* bytes, size_t n);
/* Whether an answer is queued for standin and request; if so, *result gets its result. */
IMS_SCRIPT_API int ims_script_peek(const char* standin, const char* request, int32_t* result);
/* Takes the next answer queued for standin and request: 0 when none is. Otherwise applies its
   patches to the count items, each cut to the first widths[item] bytes of its item, sets *result
   and answers 1. */
IMS_SCRIPT_API int ims_script_take(const char* standin, const char* request, void* const* items,
                                   const uint32_t* widths, int count, int32_t* result);

/* Switches the recording of standin's calls on (the default) or off (benchmarks). */
IMS_SCRIPT_API void ims_script_record(const char* standin, int on);
IMS_SCRIPT_API int ims_script_recording(const char* standin);
/* The same, answered from *memo, a word the caller keeps for standin (0 at first), while no
   recording switch has changed since the memo was written. */
IMS_SCRIPT_API int ims_script_recording_memo(const char* standin, uint64_t* memo);

/* Sets standin's setting key to n bytes. */
IMS_SCRIPT_API void ims_setting_put(const char* standin, const char* key, const void* bytes,
                                    size_t n);
/* Copies standin's setting key into out (at most capacity bytes) and answers its length, or -1
   when the setting is not there (out untouched). */
IMS_SCRIPT_API long ims_setting_get(const char* standin, const char* key, void* out,
                                    size_t capacity);

/* Empties every queue and setting and switches recording back on for every stand-in. */
IMS_SCRIPT_API void ims_script_clear(void);

/* The recording trace hooks. Each records a call of program "IMSHOOK" whose first item is the
   hook's word ("BEFORE", "AFTER" or "DATA"), then the 3-byte event, then for AFTER the 8 result
   bytes, for DATA the 4-byte native length and that many data bytes (at most 8); and answers the head of
   the queue of stand-in "IMSHOOK" under the hook's word, else 0. */
IMS_SCRIPT_API int32_t ims_hook_before(const uint8_t* event);
IMS_SCRIPT_API int32_t ims_hook_after(const uint8_t* event, const uint8_t* result);
IMS_SCRIPT_API int32_t ims_hook_data(const uint8_t* event, const uint32_t* length,
                                     const uint8_t* data);

#ifdef __cplusplus
}
#endif

#endif
