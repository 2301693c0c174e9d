// Message files for the message tests: a builder of well-formed files, the byte helpers that
// hostile files are patched with, and a private directory that the run time's searches see.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rts/core/owossp.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtnlsmsg.h"
#include "rts/loader/xenls.h"

namespace msgtest {

// Tidies and initialises the message modules again, as a new run of the run time would: the
// cached texts and files are gone and the language is taken from the environment anew. (The run
// time is initialised when the library is loaded, before a test can set anything.)
inline void restart_messages() {
  rt_msg_tidy(nullptr);
  rt_nlsmsg_tidy(nullptr);
  ow_language_forget();  // the language is read once per process: read it again
  xe_nls_init();         // which start-up computes for the message files
  rt_nlsmsg_init();
  rt_msg_init();
}

inline const std::string kSignature("ZK message file\r\n  \x02", 20);

inline void put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A set of message texts; a missing text is an absent message (offset 0). An absent set is
// std::nullopt (offset 0 in the set directory).
using Set = std::optional<std::vector<std::optional<std::string>>>;

// The whole file: header, set directory, then each set's index followed by its texts.
inline std::string message_file(const std::vector<Set>& sets) {
  std::string b = kSignature + std::string(4, '\0');
  put16(b, 20, static_cast<uint32_t>(sets.size()));
  const size_t directory = b.size();
  b.resize(b.size() + 6 * sets.size());
  for (size_t s = 0; s < sets.size(); ++s) {
    if (!sets[s]) continue;
    const auto& texts = *sets[s];
    const size_t index = b.size();
    put32(b, directory + 6 * s, static_cast<uint32_t>(index));
    put16(b, directory + 6 * s + 4, static_cast<uint32_t>(texts.size()));
    b.resize(b.size() + 4 * texts.size());
    for (size_t m = 0; m < texts.size(); ++m) {
      if (!texts[m]) continue;
      const size_t offset = b.size();
      b += *texts[m];
      b[index + 4 * m] = static_cast<char>(texts[m]->size());
      b[index + 4 * m + 1] = static_cast<char>(offset >> 16);
      b[index + 4 * m + 2] = static_cast<char>(offset >> 8);
      b[index + 4 * m + 3] = static_cast<char>(offset);
    }
  }
  return b;
}

// One set of present texts.
inline std::string one_set(const std::vector<std::string>& texts) {
  std::vector<std::optional<std::string>> set(texts.begin(), texts.end());
  return message_file({set});
}

// A fresh directory under $TMPDIR (else /tmp), removed with everything in it.
class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zkmsg_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    nftw(
        dir_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a file below the directory, making the directories on its way.
  std::string write(const std::string& name, const std::string& content) const {
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      ::mkdir(path(name.substr(0, at)).c_str(), 0700);
    }
    const std::string p = path(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (!f) return p;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return p;
  }
  void remove(const std::string& name) const { ::unlink(path(name).c_str()); }

  std::string dir_;
};

}  // namespace msgtest
