/* The items the kit's fake application programs pass on when they call the program their setting
   "CALL" names: a test sets them for its thread, so that a program of a known kind (with or
   without addressing-mode bits, or without a program header) calls an IMS interface with real
   parameters. Kept per thread by the script library, so two threads' programs call with their own
   items. */
#ifndef IMSAPPITEMS_H
#define IMSAPPITEMS_H

#include <stdint.h>

#include "imsscript.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most items a fake program passes on. */
#define IMS_APP_MAX_ITEMS 8

/* Sets the calling thread's items: count addresses of the given sizes (count 0 or a null
   addresses: none, the default; more than IMS_APP_MAX_ITEMS are cut). The items must stay valid
   while the programs run. */
IMS_SCRIPT_API void ims_app_items(void* const* addresses, const uint32_t* sizes, int count);
/* Copies the calling thread's items (at most IMS_APP_MAX_ITEMS) and answers their count. */
IMS_SCRIPT_API int ims_app_items_get(void** addresses, uint32_t* sizes);

#ifdef __cplusplus
}
#endif

#endif
