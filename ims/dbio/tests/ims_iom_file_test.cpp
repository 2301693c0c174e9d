// ZKIMSIOM with the SQLite handler: a database file made, written, read by key and closed
// through the module, then read back through EXTFH; and an exclusive open from another process
// while the file is open here.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "iomfix.h"

namespace {

using iomtest::File;
using iomtest::nine;
using iomtest::Request;

constexpr uint32_t kRecord = 64;

std::string record(int n, char letter) {
  char key[9];
  std::snprintf(key, sizeof key, "%08d", n);
  return std::string(key) + std::string(kRecord - 8, letter);
}

class IomFile : public iomtest::IomTest {
 protected:
  std::string run(File& f, unsigned char cls, unsigned char function) {
    Request q(cls, function);
    EXPECT_EQ(iom(q, f), 0);
    EXPECT_EQ(q.status(), f.status());
    return q.status();
  }
  std::string path() const { return work_ + "/CUSTDB.DAT"; }
};

TEST_F(IomFile, DatabaseFileWrittenAndReadByKeyThroughTheModule) {
  File f(path(), kRecord, 8);
  ASSERT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_OPEN_OUTPUT), "00");
  for (int n : {2, 1, 3}) {
    const std::string r = record(n, static_cast<char>('A' + n));
    std::memcpy(f.rec, r.data(), kRecord);
    f.set_length(kRecord);
    ASSERT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_WRITE), "00") << n;
  }
  unsigned char none[4] = {};
  Request commit(IOM_CLASS_CONTROL, 0x01);
  ASSERT_EQ(iom(commit, none), 0);
  ASSERT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_CLOSE), "00");

  ASSERT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_OPEN_IO), "00");
  std::memset(f.rec, ' ', kRecord);
  std::memcpy(f.rec, "00000002", 8);
  Request keyed(IOM_CLASS_DATABASE, 0xF6);
  ASSERT_EQ(iom(keyed, f), 0);
  ASSERT_EQ(keyed.status(), "00");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.rec), kRecord), record(2, 'C'));
  EXPECT_EQ(keyed.length(), kRecord);
  ASSERT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_CLOSE), "00");

  // Read back afterwards by the handler alone.
  File g(path(), kRecord, 8);
  unsigned char open[2] = {FH_OP_STANDARD, FH_OP_OPEN_INPUT};
  EXTFH(open, g.b);
  ASSERT_EQ(g.status(), "00");
  for (int n : {3, 1}) {
    std::memcpy(g.rec, record(n, ' ').data(), 8);
    unsigned char read[2] = {FH_OP_STANDARD, 0xF6};
    EXTFH(read, g.b);
    EXPECT_EQ(g.status(), "00");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g.rec), kRecord), record(n, static_cast<char>('A' + n)));
  }
  unsigned char close[2] = {FH_OP_STANDARD, FH_OP_CLOSE};
  EXTFH(close, g.b);
}

// The other process is forked before this one opens anything, so that no open file or database
// connection of this process reaches it; it opens when told and writes back the status it got.
TEST_F(IomFile, ExclusiveOpenFromAnotherProcessFindsTheFileInUse) {
  int go[2], answer[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    File f(path(), kRecord, 8);
    f.b[FCD_OPEN_FLAGS] = 0x01;
    Request q(IOM_CLASS_DATABASE, FH_OP_OPEN_IO);
    call("ZKIMSIOM", {q.r, f.b});
    const bool written = write(answer[1], q.r + IOM_STATUS, 2) == 2;
    _exit(written ? 0 : 3);
  }
  File f(path(), kRecord, 8);
  ASSERT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_OPEN_OUTPUT), "00");
  ASSERT_EQ(write(go[1], "g", 1), 1);
  pollfd p{answer[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 60000), 1) << "the other process did not answer";
  char status[2] = {};
  ASSERT_EQ(read(answer[0], status, 2), 2);
  EXPECT_EQ(std::string(status, 2), nine(65));
  int code = -1;
  ASSERT_EQ(waitpid(child, &code, 0), child);
  EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0);
  EXPECT_EQ(run(f, IOM_CLASS_DATABASE, FH_OP_CLOSE), "00");
  for (int fd : {go[0], go[1], answer[0], answer[1]}) close(fd);
}

}  // namespace
