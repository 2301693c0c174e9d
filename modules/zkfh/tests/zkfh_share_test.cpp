// Indexed files read while other opens update them. Reads share one snapshot and a read next
// steps one cursor for as long as the file is unchanged, so these cases change the file between
// two reads of one open: a writer killed part-way while another process reads the file, a read
// next while another open inserts and deletes around its position, and the next read of a
// shared open after another open's rewrite. The other open is an actor (zkfh_actor.h).
#include <memory>
#include <set>
#include <sstream>

#include "modules/zkfh/tests/zkfh_actor.h"

namespace zkfhtest {
namespace {

class Share : public Handler {
 protected:
  void SetUp() override {
    Handler::SetUp();
    busy_ = reinterpret_cast<int* (*)()>(dlsym(module_, "zkfh_busy_ms"))();
  }
  void TearDown() override {
    reader_.reset();
    other_.reset();
    Handler::TearDown();
  }

  // An indexed file of the records numbered in text, open for I-O by the other open (in a child
  // when remote) and for input by this process's reader.
  void open_pair(const std::string& name, const std::string& numbers, bool remote) {
    const FileSpec spec = spec_of(2, name);
    fo_ = file(spec);
    fr_ = file(spec);
    other_ = std::make_unique<Actor>(fo_, remote, busy_);
    seed(spec, numbers);
    reader_ = std::make_unique<Actor>(fr_, false, busy_);
    ASSERT_EQ(other_->run("open io"), "00");
    ASSERT_EQ(reader_->run("open in"), "00");
  }

  // Writes the records numbered in text (space-separated) into a new file and closes it.
  void seed(const FileSpec& spec, const std::string& numbers) {
    Block f = file(spec);
    Actor writer(f, false, busy_);
    ASSERT_EQ(writer.run("open out"), "00");
    std::istringstream in(numbers);
    for (uint64_t n; in >> n;) ASSERT_EQ(writer.run("write " + std::to_string(n)), "00");
    ASSERT_EQ(writer.run("close"), "00");
  }

  int* busy_ = nullptr;
  Block fo_, fr_;
  std::unique_ptr<Actor> other_, reader_;
};

// --- A killed writer -----------------------------------------------------------------------------

// A writer killed in the middle of 1,000 writes in random key order, 30 times: every write that
// returned is read back whole, and nothing else stands but the one write that was under way. A
// writer alone holds the file (an output open); in every other round the writer opens the file
// for I-O, and in every third round another process reads it from start to end all the while.
TEST_F(Share, AKilledWriterLeavesEveryReturnedWriteAndNothingElse) {
  constexpr uint64_t kCount = 1000;
  std::mt19937 rng(90);
  for (int round = 0; round < 30; ++round) {
    const bool with_reader = round % 3 == 0;
    const bool shared = with_reader || round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (shared ? ", I-O open" : ", output open") +
                 (with_reader ? ", another process reading" : ""));
    const FileSpec spec = spec_of(2, "c" + std::to_string(round) + ".dat");
    Block fw = file(spec), fr = file(spec), fp = file(spec);
    Actor writer(fw, true, busy_);
    std::unique_ptr<Actor> reader;
    if (with_reader) reader = std::make_unique<Actor>(fr, true, busy_);
    ASSERT_EQ(writer.run("open out"), "00");
    if (shared) {
      ASSERT_EQ(writer.run("close"), "00");
      ASSERT_EQ(writer.run("open io"), "00");
    }
    if (reader) {
      ASSERT_EQ(reader->run("open in"), "00");
      reader->start("browse");
    }
    const uint64_t seed = static_cast<uint64_t>(round) + 1;
    const uint64_t kill_after = 1 + rng() % (kCount - 1);
    writer.start("scatter " + std::to_string(kCount) + " " + std::to_string(seed));
    std::set<uint64_t> returned;
    while (returned.size() < kill_after) {
      const std::string m = writer.hear();
      ASSERT_FALSE(m.empty());
      if (m[0] == '=') break;  // all written before the kill
      ASSERT_EQ(m[0], '+') << m;
      returned.insert(std::stoull(m.substr(1)));
    }
    writer.kill();
    // What the writer told before it died.
    for (std::string m; !(m = writer.hear()).empty();) {
      if (m[0] == '+') returned.insert(std::stoull(m.substr(1)));
    }
    if (reader) {
      const std::string passes = reader->run("stop");
      EXPECT_EQ(passes.find_first_not_of("0123456789"), std::string::npos) << passes;
      ASSERT_EQ(reader->run("close"), "00");
    }
    std::set<uint64_t> may(returned);
    const std::vector<uint64_t> order = scattered(kCount, seed);
    if (returned.size() < kCount) may.insert(order[returned.size()]);

    Actor parent(fp, false, busy_);
    ASSERT_EQ(parent.run("open in"), "00");
    ASSERT_EQ(parent.run("start"), "00");
    std::set<uint64_t> found;
    for (std::string s; (s = parent.run("next")).substr(0, 2) != "10";) {
      ASSERT_EQ(s.substr(0, 2), "00") << s;
      ASSERT_TRUE(whole(fp)) << s;
      found.insert(number_in(fp));
    }
    ASSERT_EQ(parent.run("close"), "00");
    for (uint64_t n : returned) EXPECT_EQ(found.count(n), 1u) << "record " << n << " returned but is gone";
    for (uint64_t n : found) EXPECT_EQ(may.count(n), 1u) << "record " << n << " was never written";
  }
}

// --- Read next against inserts and deletes ----------------------------------------------------

// Steps, space-separated: "n" a read next of this open; "+K" the other open writes record K;
// "-K" it deletes record K. The file starts with 10, 20, ..., 100.
struct Interleaving {
  const char* what;
  const char* steps;
};
constexpr Interleaving kInterleavings[] = {
    {"nothing_changes", "n n n n n n n n n n n n"},
    {"an_insert_ahead", "n n n +55 n n n n n n n n n n"},
    {"an_insert_just_after_the_position", "n n n +31 n n n n n n n n n n"},
    {"an_insert_behind", "n n n +15 n n n n n n n n n"},
    {"a_delete_ahead", "n n n -80 n n n n n n n n"},
    {"a_delete_of_the_next_record", "n n n -40 n n n n n n n n"},
    {"a_delete_of_the_current_record", "n n n -30 n n n n n n n n"},
    {"the_current_record_deleted_and_written_again", "n n n -30 +30 n n n n n n n n"},
    {"a_delete_behind", "n n n -10 n n n n n n n n"},
    {"changes_before_the_first_read", "+5 -10 n n n n n n n n n n n"},
    {"changes_on_both_sides_between_reads", "n +5 -20 n +25 n -60 +65 n -50 +45 n n +99 n n n n n n"},
    {"every_record_ahead_deleted", "n n -30 -40 -50 -60 -70 -80 -90 -100 n n"},
    {"a_record_written_past_the_last_before_the_end", "n n n n n n n n n n +105 n n"},
    {"many_changes_between_two_reads", "n n +21 +22 +23 -40 +41 -50 +51 -100 +101 n n n n n n n n n n n"},
};
void PrintTo(const Interleaving& i, std::ostream* os) { *os << i.steps; }

// A case's name in a test's name: what it does, and where the other open is.
template <class Case>
std::string case_name(const testing::TestParamInfo<std::tuple<Case, Where>>& i) {
  std::string s = std::string(std::get<0>(i.param).what) + "_" + std::get<1>(i.param).what;
  for (char& c : s) c = c == ' ' ? '_' : c;
  return s;
}

class ReadNext : public Share, public testing::WithParamInterface<std::tuple<Interleaving, Where>> {};

// Every record is delivered once, in key order: each read next delivers the first record after
// the one it delivered last, as the file stands at the read.
TEST_P(ReadNext, DeliversEveryRecordInKeyOrderExactlyOnce) {
  const auto& [interleaving, where] = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_pair("n.dat", "10 20 30 40 50 60 70 80 90 100", where.remote));
  std::set<uint64_t> model = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  Actor &other = *other_, &reader = *reader_;
  uint64_t position = 0;
  bool ended = false;
  int ends = 0;
  std::istringstream in(interleaving.steps);
  for (std::string step; in >> step;) {
    SCOPED_TRACE(step);
    if (step == "n") {
      const auto next = model.upper_bound(position);
      ended = ended || next == model.end();
      const std::string got = reader.run("next");
      if (ended) {
        // The end, and from then on no position.
        EXPECT_EQ(got.substr(0, 2), ends++ == 0 ? "10" : "46") << got;
        continue;
      }
      ASSERT_EQ(got, "00 " + std::to_string(*next));
      ASSERT_TRUE(whole(fr_));
      position = *next;
      continue;
    }
    const uint64_t n = std::stoull(step.substr(1));
    ASSERT_EQ(other.run((step[0] == '+' ? "write " : "delete ") + std::to_string(n)), "00");
    if (step[0] == '+') model.insert(n);
    else model.erase(n);
  }
  EXPECT_EQ(reader.run("close"), "00");
  EXPECT_EQ(other.run("close"), "00");
}

INSTANTIATE_TEST_SUITE_P(Interleavings, ReadNext,
                         testing::Combine(testing::ValuesIn(kInterleavings), testing::ValuesIn(kWheres)),
                         case_name<Interleaving>);

// --- The next read after another open's update ------------------------------------------------

struct Update {
  const char* what;
  const char* before;  // this open's read before the update
  const char* update;  // the other open's
  const char* read;    // this open's read after it
  const char* answer;  // its answer
  const char* letter;  // the record's letter then, or "" to not look
};
constexpr Update kUpdates[] = {
    {"a_keyed_read_sees_a_rewrite", "read 3", "rewrite 3 Z", "read 3", "00 3", "Z"},
    {"a_read_next_sees_a_rewrite_of_the_next_record", "read 2", "rewrite 3 Z", "next", "00 3", "Z"},
    {"a_read_next_sees_a_rewrite_after_reads_next", "next", "rewrite 2 Z", "next", "00 2", "Z"},
    {"a_keyed_read_misses_a_deleted_record", "read 3", "delete 3", "read 3", "23 3", ""},
    {"a_read_next_passes_a_deleted_record", "read 2", "delete 3", "next", "00 4", ""},
    {"a_keyed_read_finds_a_new_record", "read 3", "write 7", "read 7", "00 7", ""},
};
void PrintTo(const Update& u, std::ostream* os) { *os << u.what; }

class AfterUpdate : public Share, public testing::WithParamInterface<std::tuple<Update, Where>> {};

TEST_P(AfterUpdate, ASharedOpenSeesItAtItsNextRead) {
  const auto& [update, where] = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_pair("u.dat", "1 2 3 4 5", where.remote));
  Actor &other = *other_, &reader = *reader_;
  ASSERT_EQ(reader.run(update.before).substr(0, 2), "00");
  ASSERT_EQ(other.run(update.update), "00");
  EXPECT_EQ(reader.run(update.read), update.answer);
  if (*update.letter) {
    EXPECT_EQ(reader.run("letter"), update.letter);
  }
  EXPECT_EQ(reader.run("close"), "00");
  EXPECT_EQ(other.run("close"), "00");
}

INSTANTIATE_TEST_SUITE_P(Updates, AfterUpdate,
                         testing::Combine(testing::ValuesIn(kUpdates), testing::ValuesIn(kWheres)),
                         case_name<Update>);

}  // namespace
}  // namespace zkfhtest
