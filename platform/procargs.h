// The process's argument words as the kernel hands them over: each word followed by a NUL, in
// order. Read from /proc; empty when it cannot be read.
#pragma once

#include <string>

std::string plat_process_arguments();
