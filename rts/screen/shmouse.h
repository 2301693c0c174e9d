// The mouse routines (CBL_GET_MOUSE_MASK ... PC_SET_MOUSE_SHAPE, declared in cobterm.h): each
// starts the calling thread's terminal and hands its parameters, unchanged and in order, to one of
// the console module's mouse operations (28-40); the operation's answer is the return code.
//
// Holds no state and takes no screen lock: the mouse, its events and their layouts are the
// console module's, which guards its own state.
#pragma once
