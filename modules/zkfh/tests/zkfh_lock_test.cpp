// Opens of one file against each other, in two processes and in one: exclusive opens, record
// locks, units of work with commit and rollback, the bounded wait of a writer, and what a killed
// process leaves behind. The other open is an actor (zkfh_actor.h), a child killed with SIGKILL
// where a case says so.
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "modules/zkfh/fhlock.h"
#include "modules/zkfh/tests/zkfh_actor.h"

namespace zkfhtest {
namespace {



class Locks : public Handler {
 protected:
  void SetUp() override {
    Handler::SetUp();
    busy_ = reinterpret_cast<int* (*)()>(dlsym(module_, "zkfh_busy_ms"))();
    saved_busy_ = *busy_;
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    *busy_ = saved_busy_;
    rt_config_block.skip_on_lock = 0;
    Handler::TearDown();
  }

  // A seeded file open for I-O twice: by A (in a child when remote) and by B in this process.
  void open_both(const FileSpec& spec, bool remote) {
    seed(spec);
    fa_ = file(spec);
    fb_ = file(spec);
    a_ = std::make_unique<Actor>(fa_, remote, busy_);
    b_ = std::make_unique<Actor>(fb_, false, busy_);
    ASSERT_EQ(a_->run("open io"), "00");
    ASSERT_EQ(b_->run("open io"), "00");
  }

  // A file of records 1 to 5, closed again.
  void seed(const FileSpec& spec) {
    Block f = file(spec);
    Actor writer(f, false, busy_);
    ASSERT_EQ(writer.run("open out"), "00");
    ASSERT_EQ(writer.run("fill 1 5"), "00");
    ASSERT_EQ(writer.run("close"), "00");
  }

  int* busy_ = nullptr;
  int saved_busy_ = 0;
  Block fa_, fb_;
  std::unique_ptr<Actor> a_, b_;
};

// --- Exclusive opens ---------------------------------------------------------------------------

struct ExclusiveCase {
  const char* what;
  int organisation;
};

void PrintTo(const ExclusiveCase& c, std::ostream* os) { *os << c.what; }

class Exclusive : public Locks, public testing::WithParamInterface<ExclusiveCase> {};

TEST_P(Exclusive, AnExclusiveOpenStandsAlone) {
  const FileSpec spec = spec_of(GetParam().organisation, "x.dat");
  seed(spec);
  for (const Where& w : kWheres) {
    SCOPED_TRACE(w.what);
    Block fa = file(spec), fb = file(spec);
    Actor a(fa, w.remote, busy_), b(fb, false, busy_);
    // A holds the file alone: every open of B is refused and leaves B closed.
    ASSERT_EQ(a.run("open in x"), "00");
    for (const char* open : {"open in", "open io", "open out", "open in x"}) {
      EXPECT_EQ(b.run(open), "9A") << open;
      EXPECT_EQ(b.run("mode"), "128") << open;
    }
    ASSERT_EQ(a.run("close"), "00");
    // A reads: B's exclusive open, and B's output open, are refused; the file keeps its records.
    ASSERT_EQ(a.run("open in"), "00");
    EXPECT_EQ(b.run("open in x"), "9A");
    EXPECT_EQ(b.run("open out"), "9A");
    EXPECT_EQ(b.run("mode"), "128");
    EXPECT_EQ(a.run("count"), "5");
    // Shared opens stand together.
    ASSERT_EQ(b.run("open in"), "00");
    EXPECT_EQ(b.run("count"), "5");
    ASSERT_EQ(b.run("close"), "00");
    // Once A has gone (closed, or killed), B's exclusive open is granted.
    if (w.remote) {
      a.kill();
    } else {
      ASSERT_EQ(a.run("close"), "00");
    }
    ASSERT_EQ(b.run("open in x"), "00");
    EXPECT_EQ(b.run("count"), "5");
    ASSERT_EQ(b.run("close"), "00");
  }
}

TEST_P(Exclusive, AnOutputOpenEmptiesTheFileOnlyWhenItHoldsIt) {
  const FileSpec spec = spec_of(GetParam().organisation, "o.dat");
  seed(spec);
  Block fa = file(spec), fb = file(spec);
  Actor a(fa, true, busy_), b(fb, false, busy_);
  ASSERT_EQ(a.run("open ext"), "00");
  EXPECT_EQ(b.run("open out"), "9A");
  a.kill();
  ASSERT_EQ(b.run("open in"), "00");
  EXPECT_EQ(b.run("count"), "5");
  ASSERT_EQ(b.run("close"), "00");
  ASSERT_EQ(b.run("open out"), "00");
  ASSERT_EQ(b.run("close"), "00");
  ASSERT_EQ(b.run("open in"), "00");
  EXPECT_EQ(b.run("count"), "0");
  ASSERT_EQ(b.run("close"), "00");
}

INSTANTIATE_TEST_SUITE_P(Organisations, Exclusive,
                         testing::Values(ExclusiveCase{"indexed", 2}, ExclusiveCase{"relative", 3},
                                         ExclusiveCase{"record_sequential", 1}),
                         [](const testing::TestParamInfo<ExclusiveCase>& i) { return std::string(i.param.what); });

// A refused exclusive open leaves nothing behind that another open could meet: while B keeps
// trying to take a file that A reads, C's shared opens are all granted.
TEST_P(Exclusive, ARefusedExclusiveOpenNeverRefusesASharedOne) {
  constexpr int kRounds = 2000;
  const FileSpec spec = spec_of(GetParam().organisation, "c.dat");
  seed(spec);
  for (const char* contended : {"io x", "out", "ext x"}) {
    SCOPED_TRACE(contended);
    Block fa = file(spec), fb = file(spec), fc = file(spec);
    Actor a(fa, true, busy_), b(fb, true, busy_), c(fc, false, busy_);
    ASSERT_EQ(a.run("open in"), "00");
    b.start(std::string("contend ") + contended);
    ASSERT_EQ(b.hear(), "+tried");
    int refused = 0;
    for (int i = 0; i < kRounds; ++i) {
      if (c.run("open in") != "00") {
        ++refused;
        continue;
      }
      ASSERT_EQ(c.run("close"), "00");
    }
    EXPECT_EQ(refused, 0);
    b.start("stop");
    // "=T G": B tried T opens while C worked, and was granted none.
    const std::string answer = b.hear();
    EXPECT_EQ(answer.substr(answer.find(' ')), " 0") << answer;
    ASSERT_EQ(a.run("close"), "00");
    ASSERT_EQ(c.run("open in"), "00");
    EXPECT_EQ(c.run("count"), "5");
    ASSERT_EQ(c.run("close"), "00");
  }
}

// Two processes open one file at the same moment, round after round. Whatever the order their
// calls meet in, an open that cannot stand beside the other is refused only when the other is
// granted: of two exclusive opens exactly one wins; two shared opens are both granted. The winner
// still holds the file when the loser's answer comes, so each round's outcome does not depend on
// timing.
TEST_P(Exclusive, OfTwoOpensRacingExactlyOneWinsUnlessBothMayStand) {
  // A database's open costs more; its opens decide on its lock file as a sequential file's do on
  // the file itself.
  const int rounds = GetParam().organisation < 2 ? 300 : 60;
  struct Pair {
    const char* a;
    const char* b;
    bool both;  // the two may stand together
  };
  constexpr Pair kPairs[] = {
      {"in x", "in x", false}, {"in x", "in", false},   {"io x", "in x", false}, {"out", "in x", false},
      {"io x", "io x", false}, {"ext x", "io", false},  {"out", "out", false},   {"in", "io", true},
  };
  const FileSpec spec = spec_of(GetParam().organisation, "r.dat");
  seed(spec);
  auto answer = [](Actor& actor) {
    for (;;) {
      const std::string m = actor.hear();
      if (m.empty()) return std::string("<hung>");
      if (m[0] == '=') return m.substr(1);
    }
  };
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(std::string(pair.a) + " against " + pair.b);
    Block fa = file(spec), fb = file(spec);
    Actor a(fa, true, busy_), b(fb, true, busy_);
    for (int round = 0; round < rounds; ++round) {
      a.start(std::string("open ") + pair.a);
      b.start(std::string("open ") + pair.b);
      const std::string sa = answer(a), sb = answer(b);
      if (pair.both) {
        ASSERT_TRUE(sa == "00" && sb == "00") << "round " << round << ": " << sa << " " << sb;
      } else {
        ASSERT_TRUE((sa == "00" && sb == "9A") || (sa == "9A" && sb == "00"))
            << "round " << round << ": " << sa << " " << sb;
      }
      for (auto [actor, status] : {std::pair{&a, sa}, std::pair{&b, sb}}) {
        if (status == "00") {
          ASSERT_EQ(actor->run("close"), "00");
        }
      }
    }
  }
}

TEST_F(Locks, TheLockFileIsOwnerOnlyAndNeverFollowedThroughALink) {
  const FileSpec spec = spec_of(2, "l.dat");
  seed(spec);
  struct stat info{};
  ASSERT_EQ(lstat(path("l.dat-lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A planted link in its place is refused, and what it points at stays untouched.
  ASSERT_EQ(unlink(path("l.dat-lock").c_str()), 0);
  write("target", "untouched");
  ASSERT_EQ(symlink(path("target").c_str(), path("l.dat-lock").c_str()), 0);
  Block f = file(spec);
  EXPECT_EQ(f.op(0x00), "37");
  EXPECT_EQ(f.open_mode(), 128);
  EXPECT_EQ(read("target"), "untouched");
}

// An exclusive input open needs no write access to the file: a user who may only read it holds
// it alone. Root may write any file, so as root the open runs in a child that becomes nobody.
TEST_F(Locks, AWriteProtectedSequentialFileCanBeHeldAlone) {
  const FileSpec spec = spec_of(1, "ro.dat");
  seed(spec);
  ASSERT_EQ(chmod(path("ro.dat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(path("").c_str(), 0755), 0);
  Block fa = file(spec), fb = file(spec);
  const bool root = geteuid() == 0;
  Actor a(fa, root, busy_), b(fb, true, busy_);
  if (root && a.run("become 65534") != "00") GTEST_SKIP() << "no unprivileged user to become";
  ASSERT_EQ(a.run("open in x"), "00");
  EXPECT_EQ(a.run("count"), "5");
  EXPECT_EQ(b.run("open in"), "9A");
  EXPECT_EQ(b.run("open in x"), "9A");
  ASSERT_EQ(a.run("close"), "00");
  // A shared open of the reader stands against an exclusive one, too.
  ASSERT_EQ(a.run("open in"), "00");
  EXPECT_EQ(b.run("open in x"), "9A");
  ASSERT_EQ(b.run("open in"), "00");
  EXPECT_EQ(a.run("close"), "00");
  EXPECT_EQ(b.run("close"), "00");
  ASSERT_EQ(b.run("open in x"), "00");
  EXPECT_EQ(a.run("open in"), "9A");
  EXPECT_EQ(b.run("close"), "00");
}

// Opens decide inside a flock of the file they lock on; one that another program holds for long
// makes an open wait only up to the handler's bound, then refuses it as a held file.
TEST_F(Locks, AForeignFlockOnTheFileHoldsAnOpenOnlyUpToTheBound) {
  struct Case {
    int organisation;
    const char* locked;  // the file the opens lock on
  };
  for (const Case& c : {Case{1, "g.dat"}, Case{2, "g.dat-lock"}}) {
    SCOPED_TRACE(c.locked);
    const FileSpec spec = spec_of(c.organisation, "g.dat");
    seed(spec);
    const int fd = ::open(path(c.locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    *busy_ = 20;
    Block f = file(spec);
    Actor a(f, false, busy_);
    EXPECT_EQ(a.run("open in"), "9A");
    EXPECT_EQ(a.run("mode"), "128");
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    ::close(fd);
    ASSERT_EQ(a.run("open in x"), "00");
    EXPECT_EQ(a.run("count"), "5");
    ASSERT_EQ(a.run("close"), "00");
    std::remove(path("g.dat").c_str());
  }
}

// A block whose name is longer than 259 characters is refused, never opened under its first 259
// characters: two names that differ only past them would reach one file.
TEST_F(Locks, ANameTooLongIsRefusedNotCut) {
  for (int organisation : {1, 2}) {
    SCOPED_TRACE(organisation);
    const std::string name = path("");
    const std::string longer = std::string(300 - name.size(), 'n');
    const std::string cut = (name + longer).substr(0, 259);
    Block f(spec_of(organisation, name + longer));
    Actor a(f, false, busy_);
    EXPECT_NE(a.run("open out"), "00");
    EXPECT_EQ(a.run("mode"), "128");
    struct stat st {};
    EXPECT_NE(lstat(cut.c_str(), &st), 0) << "no file under the cut name";
  }
}

// A lock file of another kind is refused at once; a FIFO would block its open for ever.
TEST_F(Locks, APlantedFifoIsRefusedWithoutWaiting) {
  const FileSpec spec = spec_of(2, "f.dat");
  seed(spec);
  ASSERT_EQ(unlink(path("f.dat-lock").c_str()), 0);
  ASSERT_EQ(mkfifo(path("f.dat-lock").c_str(), 0444), 0);
  Block f = file(spec);
  EXPECT_EQ(f.op(0x00), "37");
  EXPECT_EQ(f.open_mode(), 128);
}

// Two names of one database share its lock file, so their opens meet.
TEST_F(Locks, TwoNamesOfOneFileMeetOnOneLockFile) {
  const FileSpec spec = spec_of(2, "x.dat");
  seed(spec);
  ASSERT_EQ(symlink(path("x.dat").c_str(), path("y.dat").c_str()), 0);
  Block fx = file(spec);
  Block fy = file(spec_of(2, "y.dat"));
  Actor a(fx, false, busy_);
  Actor b(fy, false, busy_);
  ASSERT_EQ(a.run("open in x"), "00");
  EXPECT_EQ(b.run("open in"), "9A");
  ASSERT_EQ(a.run("close"), "00");
  EXPECT_EQ(b.run("open in"), "00");
  ASSERT_EQ(b.run("close"), "00");
}

// --- Record locks --------------------------------------------------------------------------------

class RecordLocks : public Locks, public testing::WithParamInterface<Where> {};

TEST_P(RecordLocks, ALockedRecordIsMetNotDelivered) {
  open_both(spec_of(2, "r.dat"), GetParam().remote);
  Actor &a = *a_, &b = *b_;
  ASSERT_EQ(a.run("lockread 3"), "00 3");
  // The holder's own reads and updates pass.
  EXPECT_EQ(a.run("read 3"), "00 3");
  // B meets record 3: the record stands in B's area, and a read next meets it again.
  EXPECT_EQ(b.run("read 3"), "9D 3");
  ASSERT_EQ(b.run("start"), "00");
  EXPECT_EQ(b.run("next"), "00 1");
  EXPECT_EQ(b.run("next"), "00 2");
  EXPECT_EQ(b.run("next"), "9D 3");
  EXPECT_EQ(b.run("next"), "9D 3");
  EXPECT_EQ(b.run("lockread 3"), "9D 3");
  EXPECT_EQ(b.run("rewrite 3"), "9D");
  EXPECT_EQ(b.run("delete 3"), "9D");
  EXPECT_EQ(b.run("rewrite 4"), "00");  // the other records stay free
  // With skip_on_lock, B's read next passes over it.
  ASSERT_EQ(b.run("skip on"), "00");
  EXPECT_EQ(b.run("next"), "00 4");
  ASSERT_EQ(b.run("start"), "00");
  EXPECT_EQ(b.run("next"), "00 1");
  EXPECT_EQ(b.run("next"), "00 2");
  EXPECT_EQ(b.run("next"), "00 4");
  EXPECT_EQ(b.run("read 3"), "9D 3");  // a keyed read still meets it
  ASSERT_EQ(b.run("skip off"), "00");
  // A's unlock frees it: B's next read meets record 3 and B's rewrite succeeds.
  ASSERT_EQ(b.run("start"), "00");
  EXPECT_EQ(b.run("next"), "00 1");
  EXPECT_EQ(b.run("next"), "00 2");
  EXPECT_EQ(b.run("next"), "9D 3");
  EXPECT_EQ(a.run("rewrite 3"), "00");
  ASSERT_EQ(a.run("unlock"), "00");
  EXPECT_EQ(b.run("next"), "00 3");
  EXPECT_EQ(b.run("rewrite 3"), "00");
  // B's lock now stands against A, until B closes.
  ASSERT_EQ(b.run("locknext"), "00 4");
  EXPECT_EQ(a.run("read 4"), "9D 4");
  ASSERT_EQ(b.run("close"), "00");
  EXPECT_EQ(a.run("read 4"), "00 4");
  ASSERT_EQ(a.run("close"), "00");
}

TEST_P(RecordLocks, CommitAndTheHoldersEndReleaseTheLocks) {
  open_both(spec_of(3, "c.dat"), GetParam().remote);  // relative: the lock lies at the record's number
  Actor &a = *a_, &b = *b_;
  ASSERT_EQ(a.run("lockread 2"), "00 2");
  ASSERT_EQ(a.run("lockread 5"), "00 5");
  EXPECT_EQ(b.run("read 2"), "9D 2");
  EXPECT_EQ(b.run("delete 5"), "9D");
  // The commit of the process releases every record lock it holds, also without a unit of work.
  ASSERT_EQ(a.run("commit"), "00");
  EXPECT_EQ(b.run("read 2"), "00 2");
  EXPECT_EQ(b.run("read 5"), "00 5");
  ASSERT_EQ(a.run("lockread 2"), "00 2");
  EXPECT_EQ(b.run("rewrite 2"), "9D");
  if (GetParam().remote) {
    a.kill();  // the kernel drops a dead process's locks
  } else {
    ASSERT_EQ(a.run("close"), "00");
  }
  EXPECT_EQ(b.run("rewrite 2"), "00");
  ASSERT_EQ(b.run("close"), "00");
}

INSTANTIATE_TEST_SUITE_P(Opens, RecordLocks, testing::ValuesIn(kWheres),
                         [](const testing::TestParamInfo<Where>& i) { return i.param.remote ? "Processes" : "OneProcess"; });

TEST_P(RecordLocks, AnUpdateWaitsForTheHoldersUpdateAndSeesIt) {
  open_both(spec_of(2, "v.dat"), GetParam().remote);
  Actor &a = *a_, &b = *b_;
  ASSERT_EQ(a.run("lockread 3"), "00 3");
  EXPECT_EQ(b.run("rewrite 3 z"), "9D");
  EXPECT_EQ(b.run("lockread 3"), "9D 3");
  ASSERT_EQ(a.run("rewrite 3 y"), "00");
  ASSERT_EQ(a.run("unlock"), "00");
  ASSERT_EQ(b.run("lockread 3"), "00 3");
  EXPECT_EQ(b.run("letter"), "y");
  ASSERT_EQ(b.run("rewrite 3 z"), "00");
  ASSERT_EQ(b.run("unlock"), "00");
  ASSERT_EQ(a.run("read 3"), "00 3");
  EXPECT_EQ(a.run("letter"), "z");
}

// An open that deletes the record it holds gives up the lock with it: a record written anew at
// that number (a relative slot, or the next number of an indexed file) comes unlocked. In a unit
// of work the lock stays until the unit ends, as the deleted record does for the others.
struct ReuseCase {
  const char* what;
  int organisation;
  uint64_t rewritten;  // the record written after record 5 was deleted; it takes number 5
};
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.what; }

class ReusedNumbers : public Locks, public testing::WithParamInterface<ReuseCase> {};

TEST_P(ReusedNumbers, ARecordWrittenAtADeletedNumberComesUnlocked) {
  const std::string again = std::to_string(GetParam().rewritten);
  open_both(spec_of(GetParam().organisation, "n.dat"), true);
  Actor &a = *a_, &b = *b_;
  ASSERT_EQ(a.run("lockread 5"), "00 5");
  ASSERT_EQ(a.run("delete 5"), "00");
  ASSERT_EQ(b.run("write " + again), "00");
  if (GetParam().organisation == 3) {
    EXPECT_EQ(fb_.relative(), 5u);
  }
  EXPECT_EQ(b.run("read " + again), "00 " + again);
  EXPECT_EQ(b.run("rewrite " + again), "00");
  ASSERT_EQ(b.run("lockread " + again), "00 " + again);
  EXPECT_EQ(a.run("read " + again), "9D " + again);  // B's own lock holds
  ASSERT_EQ(b.run("delete " + again), "00");
  ASSERT_EQ(a.run("close"), "00");
  // In a unit of work the deleted record stays locked until the unit ends.
  ASSERT_EQ(a.run("open io u"), "00");
  ASSERT_EQ(a.run("lockread 4"), "00 4");
  ASSERT_EQ(a.run("delete 4"), "00");
  ASSERT_EQ(a.run("unlock"), "00");
  EXPECT_EQ(b.run("read 4"), "9D 4");
  ASSERT_EQ(a.run("commit"), "00");
  EXPECT_EQ(b.run("read 4"), "23 4");
  ASSERT_EQ(a.run("close"), "00");
  ASSERT_EQ(b.run("close"), "00");
}

INSTANTIATE_TEST_SUITE_P(Organisations, ReusedNumbers,
                         testing::Values(ReuseCase{"relative", 3, 5}, ReuseCase{"indexed", 2, 9}),
                         [](const testing::TestParamInfo<ReuseCase>& i) { return std::string(i.param.what); });

// --- Races between a lock and an update ----------------------------------------------------------

// Runs a step of another process inside this process's next record-lock call, before the call or
// after it went through, as a scheduler could.
std::function<void()> g_between;
bool g_between_after = false;
int (*g_real_lock)(int, int, struct flock*) = nullptr;

int lock_with_step_between(int fd, int command, struct flock* l) {
  const bool record = l->l_type != F_UNLCK && l->l_start < kFhOpenByte;
  std::function<void()> step;
  if (record) step.swap(g_between);
  if (step && !g_between_after) step();
  const int rc = g_real_lock(fd, command, l);
  const int error = errno;
  if (step && g_between_after) step();
  errno = error;
  return rc;
}

class Races : public Locks, public testing::WithParamInterface<ExclusiveCase> {
 protected:
  void SetUp() override {
    Locks::SetUp();
    g_real_lock = saved_.lock;
    os_->lock = lock_with_step_between;
  }
  void TearDown() override {
    g_between = nullptr;
    Locks::TearDown();
  }
};

TEST_P(Races, ALockingReadDeliversTheRecordAsItStandsUnderTheLock) {
  open_both(spec_of(GetParam().organisation, "q.dat"), true);
  Actor &a = *a_, &b = *b_;
  // B has read record 3 and asks for its lock; A rewrites it first.
  g_between_after = false;
  g_between = [&a] { EXPECT_EQ(a.run("rewrite 3 z"), "00"); };
  ASSERT_EQ(b.run("lockread 3"), "00 3");
  EXPECT_FALSE(g_between);
  EXPECT_EQ(b.run("letter"), "z");
  ASSERT_EQ(b.run("unlock"), "00");
  // The same with a read next; and A takes the lock first: B is refused, then sees A's record.
  ASSERT_EQ(b.run("start"), "00");
  ASSERT_EQ(b.run("next"), "00 1");
  g_between = [&a] {
    EXPECT_EQ(a.run("lockread 2"), "00 2");
    EXPECT_EQ(a.run("rewrite 2 y"), "00");
  };
  EXPECT_EQ(b.run("locknext"), "9D 2");
  ASSERT_EQ(a.run("unlock"), "00");
  ASSERT_EQ(b.run("locknext"), "00 2");
  EXPECT_EQ(b.run("letter"), "y");
  // A record deleted before the lock is read past.
  g_between = [&a] { EXPECT_EQ(a.run("delete 3"), "00"); };
  ASSERT_EQ(b.run("locknext"), "00 4");
  EXPECT_EQ(b.run("read 3"), "23 3");
}

TEST_P(Races, AnUpdateHoldsItsRecordWhileItWrites) {
  open_both(spec_of(GetParam().organisation, "p.dat"), true);
  Actor &a = *a_, &b = *b_;
  // B's rewrite has checked record 3; A's locking read comes before B's write.
  for (const char* update : {"rewrite 3 z", "delete 4"}) {
    SCOPED_TRACE(update);
    const std::string number = update[0] == 'r' ? "3" : "4";
    g_between_after = true;
    g_between = [&a, &number] { EXPECT_EQ(a.run("lockread " + number), "9D " + number); };
    ASSERT_EQ(b.run(update), "00");
    EXPECT_FALSE(g_between);
  }
  ASSERT_EQ(a.run("lockread 3"), "00 3");
  EXPECT_EQ(a.run("letter"), "z");
  EXPECT_EQ(a.run("lockread 4"), "23 4");
}

INSTANTIATE_TEST_SUITE_P(Organisations, Races,
                         testing::Values(ExclusiveCase{"indexed", 2}, ExclusiveCase{"relative", 3}),
                         [](const testing::TestParamInfo<ExclusiveCase>& i) { return std::string(i.param.what); });

// --- Units of work -------------------------------------------------------------------------------

TEST_F(Locks, AUnitOfWorkEndsWithCommitOrRollback) {
  const FileSpec spec = spec_of(2, "u.dat");
  seed(spec);
  Block fa = file(spec), fr = file(spec);
  Actor a(fa, false, busy_);
  Actor reader(fr, true, busy_);
  ASSERT_EQ(reader.run("open in"), "00");
  ASSERT_EQ(a.run("open io u"), "00");
  struct Case {
    const char* ends;   // the commands that end the unit
    const char* after;  // the count the other process reads afterwards
  } cases[] = {
      {"rollback", "5"},
      {"commit", "8"},
      {"prepare commit-prepared", "11"},
      {"gen-rollback", "11"},
      {"gen-commit", "14"},
  };
  uint64_t next = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ends);
    const std::string before = reader.run("count");
    ASSERT_EQ(a.run("fill " + std::to_string(next) + " 3"), "00");
    next += 3;
    EXPECT_EQ(a.run("count"), std::to_string(std::stoi(before) + 3));  // the unit sees its own writes
    EXPECT_EQ(reader.run("count"), before);                            // the other process does not
    std::istringstream ends(c.ends);
    for (std::string op; ends >> op;) EXPECT_EQ(a.run(op), "00") << op;
    EXPECT_EQ(reader.run("count"), c.after);
    EXPECT_EQ(a.run("count"), c.after);
  }
  // The unit keeps its deleted record locked: the other process meets it as it was. Closing
  // commits, and the lock goes with the unit.
  ASSERT_EQ(a.run("delete 1"), "00");
  EXPECT_EQ(reader.run("read 1"), "9D 1");
  ASSERT_EQ(a.run("close"), "00");
  EXPECT_EQ(reader.run("count"), "13");
  EXPECT_EQ(reader.run("read 1"), "23 1");
}

TEST_F(Locks, AWriterWaitsForAnotherUnitOfWorkOnlyUpToTheBound) {
  const FileSpec spec = spec_of(2, "w.dat");
  seed(spec);
  Block fa = file(spec), fb = file(spec);
  Actor a(fa, true, busy_), b(fb, true, busy_);
  ASSERT_EQ(b.run("busy 50"), "00");
  ASSERT_EQ(a.run("open io u"), "00");
  ASSERT_EQ(b.run("open io"), "00");
  ASSERT_EQ(a.run("write 20"), "00");
  // A's unit holds the database: B's updates answer 9/068 after the bound; B still reads.
  EXPECT_EQ(b.run("write 21"), "9D");
  EXPECT_EQ(b.run("rewrite 4"), "9D");
  EXPECT_EQ(b.run("count"), "5");
  ASSERT_EQ(a.run("commit"), "00");
  EXPECT_EQ(b.run("write 21"), "00");
  EXPECT_EQ(b.run("count"), "7");
}

// --- Crashes -------------------------------------------------------------------------------------

TEST_F(Locks, AKilledUnitOfWorkLeavesOnlyWhatWasCommitted) {
  const FileSpec spec = spec_of(2, "k.dat");
  Block fa = file(spec), fp = file(spec);
  Actor a(fa, true, busy_);
  ASSERT_EQ(a.run("open out u"), "00");
  ASSERT_EQ(a.run("fill 1 100"), "00");
  ASSERT_EQ(a.run("commit"), "00");
  ASSERT_EQ(a.run("fill 101 50"), "00");
  a.kill();
  Actor parent(fp, false, busy_);
  ASSERT_EQ(parent.run("open io x"), "00");  // the dead process holds nothing
  EXPECT_EQ(parent.run("count"), "100");
  EXPECT_EQ(parent.run("read 101"), "23 101");
  ASSERT_EQ(parent.run("close"), "00");
}

class Crash : public Locks, public testing::WithParamInterface<ExclusiveCase> {};

TEST_P(Crash, AKilledWriterLeavesAPrefixOfWholeRecords) {
  const FileSpec spec = spec_of(GetParam().organisation, "s.dat");
  Block fa = file(spec), fp = file(spec);
  Actor a(fa, true, busy_);
  ASSERT_EQ(a.run("open out"), "00");
  a.start("stream 1");
  // Every write the child reported had returned; the kill lands in the middle of the stream.
  uint64_t reported = 0;
  while (reported < 300) {
    const std::string m = a.hear();
    ASSERT_FALSE(m.empty());
    ASSERT_EQ(m[0], '+') << m;
    reported = std::stoull(m.substr(1));
  }
  a.kill();
  Actor parent(fp, false, busy_);
  ASSERT_EQ(parent.run("open in"), "00");
  const std::string counted = parent.run("count");
  ASSERT_EQ(counted.find_first_not_of("0123456789"), std::string::npos) << counted;
  EXPECT_GE(std::stoull(counted), reported);
  // A prefix: record n is the n-th.
  ASSERT_EQ(parent.run("close"), "00");
  ASSERT_EQ(parent.run("open in"), "00");
  if (GetParam().organisation != 1) {
    ASSERT_EQ(parent.run("start"), "00");
  }
  for (uint64_t n = 1; n <= std::stoull(counted); ++n) ASSERT_EQ(parent.run("next"), "00 " + std::to_string(n));
  EXPECT_EQ(parent.run("next").substr(0, 2), "10");
  ASSERT_EQ(parent.run("close"), "00");
}

INSTANTIATE_TEST_SUITE_P(Organisations, Crash,
                         testing::Values(ExclusiveCase{"indexed", 2}, ExclusiveCase{"record_sequential", 1}),
                         [](const testing::TestParamInfo<ExclusiveCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace zkfhtest
