// The hook KITCDC (kitcdc.cpp) calls while it is active: inside(argument).
#pragma once

struct KitCdcHook {
  void (*inside)(void* argument);
  void* argument;
};
