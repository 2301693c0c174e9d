/* The stand-ins' recorder: one log of calls and one script of results per process, kept by a
   small shared library that stand-in programs and the tests that drive them both link, so that
   they share it. A stand-in records each call (its program name, the number of items it saw and
   the bytes of each item) and answers what the script holds for its program; a test scripts
   before a call and reads the log after it. Every function takes the recorder's lock; the
   pointers it returns stay valid until the log is cleared. */
#ifndef ZKRECORD_H
#define ZKRECORD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZK_RECORD_API __attribute__((visibility("default")))

/* Queues result as the answer of program's next call not yet answered. */
ZK_RECORD_API void zk_record_script(const char* program, int32_t result);
/* The answer once the queue of program is empty (0 unless set). */
ZK_RECORD_API void zk_record_default(const char* program, int32_t result);
/* What program answers now: the head of its queue (taken), else its default. */
ZK_RECORD_API int32_t zk_record_answer(const char* program);

/* Starts the record of a call of program that saw items items. */
ZK_RECORD_API void zk_record_call(const char* program, int32_t items);
/* Appends the bytes of one item to the record of the call this thread started last (of the
   last call when this thread started none since the log was last cleared). */
ZK_RECORD_API void zk_record_item(const void* bytes, size_t length);

/* The log: the number of calls, and of one call its program, the items it saw, the items
   recorded and the bytes of item k (null past the last). */
ZK_RECORD_API size_t zk_record_calls(void);
ZK_RECORD_API const char* zk_record_program(size_t call);
ZK_RECORD_API int32_t zk_record_seen(size_t call);
ZK_RECORD_API size_t zk_record_items(size_t call);
ZK_RECORD_API const unsigned char* zk_record_bytes(size_t call, size_t item, size_t* length);

/* Empties the log and the script. */
ZK_RECORD_API void zk_record_clear(void);

#ifdef __cplusplus
}
#endif

#endif
