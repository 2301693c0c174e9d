// Whether the test is built with the thread sanitizer: loops that look for races or deadlocks run
// fewer rounds there, which is slower by far, so that each case stays within seconds.
#pragma once

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// plain rounds in a plain build, sanitized rounds under the thread sanitizer.
constexpr int zk_rounds(int plain, int sanitized) { return kThreadSanitizer ? sanitized : plain; }
