// The program that carries the precompiled GoogleTest header every test program reuses
// (see zk_test_programs in the top-level CMakeLists.txt). It runs no test of its own.
#include <gtest/gtest.h>
