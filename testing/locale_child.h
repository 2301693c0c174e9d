// Running a test case in a child process under another locale. The run time sets its locale from
// the environment when the library starts, so a case that needs a locale is run again as a child
// of the test program with LOCPATH (the test locales of the build tree) and LC_ALL set; the child
// runs the DISABLED_ twin of the calling case, which the parent never runs itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

// The C library keeps the search list it builds from LOCPATH while setting a locale; the leak
// checker must not count it. (Defined here, so one source file of a test program includes this.)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

enum class ChildCase { kPassed, kSkipped, kFailed };

// Runs <suite>.DISABLED_<name> of the calling test's suite in a child with LC_ALL = locale and the
// further environment variables given. Passed only when exactly that case ran and passed; skipped
// when it ran and skipped itself (see CHILD_LOCALE_OR_SKIP); otherwise failed, with the child's
// output shown.
inline ChildCase run_in_locale(
    const char* locale, const char* name,
    std::initializer_list<std::pair<const char*, const char*>> environment = {}) {
  const std::string suite =
      ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
  const std::string filter = "--gtest_filter=" + suite + ".DISABLED_" + name;
  int out[2];
  if (pipe(out) != 0) return ChildCase::kFailed;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("LOCPATH", ZK_TEST_LOCALE_DIR, 1);
    setenv("LC_ALL", locale, 1);
    for (const auto& [variable, value] : environment) setenv(variable, value, 1);
    execl("/proc/self/exe", "locale_child", filter.c_str(), "--gtest_also_run_disabled_tests",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  const bool exited = waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
  if (exited && text.find("[  SKIPPED ] 1 test") != std::string::npos) return ChildCase::kSkipped;
  if (exited && text.find("[  PASSED  ] 1 test.") != std::string::npos) return ChildCase::kPassed;
  std::fputs(text.c_str(), stderr);
  return ChildCase::kFailed;
}

// In the child: skips the case when the C library could not take the locale (it was not built),
// so that the parent reports a skip rather than checks made in the C locale.
#define CHILD_LOCALE_OR_SKIP(locale)                                                         \
  do {                                                                                       \
    const char* taken = std::setlocale(LC_CTYPE, nullptr);                                   \
    if (!taken || std::string(taken) != (locale)) GTEST_SKIP() << "no locale " << (locale);  \
  } while (0)

// In the parent: the case passes when the child passed, is skipped when the child skipped.
#define EXPECT_CHILD_PASSES(locale, name)                                                    \
  do {                                                                                       \
    const ChildCase outcome = run_in_locale(locale, name);                                   \
    if (outcome == ChildCase::kSkipped) GTEST_SKIP() << "locale " << (locale) << " missing"; \
    EXPECT_EQ(outcome, ChildCase::kPassed) << "in " << (locale);                             \
  } while (0)
