// The mouse routines. See shmouse.h.
#include "rts/screen/shmouse.h"

#include "cobterm.h"
#include "rts/core/rterror.h"
#include "rts/loader/xecall.h"
#include "rts/screen/shinit.h"

// Mouse entry points that differ only in the operation number and in how many parameters they give
// to mouse_call, which does the work. Parameters a routine lacks go down as null, and the fourth
// is null for all of them.
RT_MODULE_VERSION("shmouse");

namespace {

// Console operation `operation` of the caller's current record, the terminal started first.
int32_t mouse_call(int operation, void* a, void* b = nullptr, void* c = nullptr) {
  ThreadContext* ctx = xe_caller_context().ctx;
  // Comes before the console table is read, so the call goes through the table the record holds
  // once the terminal is started.
  sh_terminal_start();
  // The mouse table begins at operation 28, so 33 becomes index 5 and 40, the highest number used
  // below, index 12. The range is not checked here.
  return static_cast<int32_t>(sh_current(ctx)->console->mouse[operation - 28](a, b, c, nullptr));
}

}  // namespace

int32_t CBL_GET_MOUSE_MASK(void* handle, void* mask) { return mouse_call(28, handle, mask); }
int32_t CBL_GET_MOUSE_POSITION(void* handle, void* position) { return mouse_call(29, handle, position); }
int32_t CBL_GET_MOUSE_STATUS(void* handle, void* status) { return mouse_call(30, handle, status); }
int32_t CBL_HIDE_MOUSE(void* handle) { return mouse_call(31, handle); }
int32_t CBL_INIT_MOUSE(void* handle, void* buttons) { return mouse_call(32, handle, buttons); }
int32_t CBL_READ_MOUSE_EVENT(void* handle, void* event, void* wait) { return mouse_call(33, handle, event, wait); }
int32_t CBL_SET_MOUSE_MASK(void* handle, void* mask) { return mouse_call(34, handle, mask); }
int32_t CBL_SET_MOUSE_POSITION(void* handle, void* position) { return mouse_call(35, handle, position); }
int32_t CBL_SHOW_MOUSE(void* handle) { return mouse_call(36, handle); }
int32_t CBL_TERM_MOUSE(void* handle) { return mouse_call(37, handle); }
int32_t PC_GET_MOUSE_SHAPE(void* handle, void* reserved, void* shape) { return mouse_call(38, handle, reserved, shape); }
int32_t PC_SET_MOUSE_HIDE_AREA(void* handle, void* area) { return mouse_call(39, handle, area); }
int32_t PC_SET_MOUSE_SHAPE(void* handle, void* reserved, void* shape) { return mouse_call(40, handle, reserved, shape); }
