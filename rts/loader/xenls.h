// The process locale and a program's national conventions: the locale is set from the environment
// at start-up, a program compiled for national-language support takes the locale's decimal point,
// thousands separator and currency sign into its header on first entry, and generated code compares
// fields by the locale's collation.
//
// Owns the locale-failed flag (set once at start-up, cleared by the one program entry that reports
// it) and the message-language number the message files are looked up by (written by the init hook
// before any reader runs). Both are atomic words; no locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "cobgen.h"

// Compile flag of a program compiled for national-language support.
inline constexpr uint16_t kCompileNls = 0x0020;

// Set when the process locale could not be set from the environment.
extern std::atomic<int> rt_locale_failed;

// True once, for the first caller after the locale could not be set (the flag is cleared).
bool xe_nls_locale_failure_take();

// The message-language number, as the init hook computed it.
int xe_nls_language();

// The locale's conventions into the header: the first character of the decimal point, of the
// thousands separator and of the currency symbol. A convention that is empty or whose first
// character takes more than one byte leaves the header's own.
void xe_nls_conventions_load(ProgramHeader* header);

// Init hook: sets the process locale for every category from the environment (rt_locale_failed
// when it cannot), then computes the message-language number.
void xe_nls_init();
