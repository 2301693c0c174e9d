// The mouse routines against the headless console module: each starts the terminal, reaches its
// own console operation with the caller's parameters and returns exactly its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "cobkrnm.h"
#include "conmtest.h"
#include "screen_fixture.h"
#include "rts/core/rtinit.h"

namespace {

class MouseTest : public HeadlessScreenTest {};

// Each row ties a routine to its console slot and parameter count. The three parameters are
// addresses of different locals, so a swapped or dropped parameter shows up in the logged
// arguments.
TEST_F(MouseTest, EachRoutineStartsTheTerminalAndReturnsItsOperationsAnswer) {
  int a = 0, b = 0, c = 0;
  void* const pa = &a;
  void* const pb = &b;
  void* const pc = &c;
  struct Case {
    const char* name;
    int32_t slot;
    int parameters;
    std::function<int32_t()> call;
  } cases[] = {
      {"CBL_GET_MOUSE_MASK", 28, 2, [&] { return CBL_GET_MOUSE_MASK(pa, pb); }},
      {"CBL_GET_MOUSE_POSITION", 29, 2, [&] { return CBL_GET_MOUSE_POSITION(pa, pb); }},
      {"CBL_GET_MOUSE_STATUS", 30, 2, [&] { return CBL_GET_MOUSE_STATUS(pa, pb); }},
      {"CBL_HIDE_MOUSE", 31, 1, [&] { return CBL_HIDE_MOUSE(pa); }},
      {"CBL_INIT_MOUSE", 32, 2, [&] { return CBL_INIT_MOUSE(pa, pb); }},
      {"CBL_READ_MOUSE_EVENT", 33, 3, [&] { return CBL_READ_MOUSE_EVENT(pa, pb, pc); }},
      {"CBL_SET_MOUSE_MASK", 34, 2, [&] { return CBL_SET_MOUSE_MASK(pa, pb); }},
      {"CBL_SET_MOUSE_POSITION", 35, 2, [&] { return CBL_SET_MOUSE_POSITION(pa, pb); }},
      {"CBL_SHOW_MOUSE", 36, 1, [&] { return CBL_SHOW_MOUSE(pa); }},
      {"CBL_TERM_MOUSE", 37, 1, [&] { return CBL_TERM_MOUSE(pa); }},
      {"PC_GET_MOUSE_SHAPE", 38, 3, [&] { return PC_GET_MOUSE_SHAPE(pa, pb, pc); }},
      {"PC_SET_MOUSE_HIDE_AREA", 39, 2, [&] { return PC_SET_MOUSE_HIDE_AREA(pa, pb); }},
      {"PC_SET_MOUSE_SHAPE", 40, 3, [&] { return PC_SET_MOUSE_SHAPE(pa, pb, pc); }},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh run unit each time: the routine is the first screen call.
    if (_zKinit != 0) cobtidy();
    ASSERT_EQ(cobinit(), 0);
    // Reset comes after cobinit and before the answer is set, so the log searched below starts at
    // the routine's own call.
    conm.reset();
    // The answer differs per slot (slot 28 gives -7028, slot 40 gives -7040), so a routine that
    // reached a neighbour's operation could not pass by returning that one's value.
    const int32_t answer = -7000 - k.slot;
    conm.set_answer(k.slot, answer);
    EXPECT_EQ(k.call(), answer);
    const std::vector<ConmCall> calls = conm.log();
    auto open = std::find_if(calls.begin(), calls.end(), [](const ConmCall& x) { return x.slot == 5; });
    auto mouse = std::find_if(calls.begin(), calls.end(), [&](const ConmCall& x) { return x.slot == k.slot; });
    // Both iterators are asserted, not just expected, because the lines below compare and
    // dereference them.
    ASSERT_NE(mouse, calls.end());
    ASSERT_NE(open, calls.end()) << "the terminal started";
    EXPECT_LT(open - calls.begin(), mouse - calls.begin()) << "before the mouse operation";
    const intptr_t given[3] = {reinterpret_cast<intptr_t>(pa), reinterpret_cast<intptr_t>(pb),
                               reinterpret_cast<intptr_t>(pc)};
    // Four logged arguments are checked although a routine takes three at most: those past its
    // count must be 0. The count test also keeps i = 3 from reading beyond given, and at() throws
    // if fewer than four were logged.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(mouse->args.at(static_cast<size_t>(i)), i < k.parameters ? given[i] : 0) << "parameter " << i;
    }
  }
}

}  // namespace
