/*
 * Defines the single callback cell that db_notify loads, initially null.
 */
#include "rts/loader/dbnotify.h"

std::atomic<DbCallback> db_callback{nullptr};
