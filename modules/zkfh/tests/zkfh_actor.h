// Actors of the lock tests: an actor works on its own block through textual commands, either in
// this process or in a child forked when the actor is made. Make every remote actor before this
// process opens a file: SQLite connections and open-file-description locks must not reach a child
// through fork. A remote actor answers over pipes; each answer is awaited with a watchdog, so a
// child that would hang fails the test instead (nothing is timed). A remote actor can be killed
// with SIGKILL at any point.
//
// Commands (N is a record number; record N has the key "%08d" of N, then 56 bytes of one letter
// that N chooses; a relative file keeps it at number N; a sequential file in write order):
//   open in|out|io|ext [x] [u]   open (x: open_flags X'01', u: X'10'); answers the status
//   close, mode                  close; the block's open_mode in decimal
//   write N, fill N COUNT        write record N; records N to N + COUNT - 1 (the first failure)
//   stream N                     writes N, N + 1, ... telling each write that returned "00"
//   scatter COUNT SEED           writes 1 to COUNT in the order scattered(COUNT, SEED) gives,
//                                telling each write that returned "00"
//   browse                       indexed and relative: reads the file from a start to its end
//                                again and again until told anything; each record must be whole
//                                and come after the one before; answers the passes made, or
//                                what was wrong
//   contend OPEN                 repeats "open OPEN" (closing whatever it grants) until told
//                                anything, telling "tried" after the first; answers "T G": T
//                                opens tried, G of them granted
//   read N, lockread N           F6, DB: "status K" with K the number of the record in the area
//   next, locknext               F5, D9: as read
//   rewrite N [L], delete N      F4, F7 of record N (L: its 56 bytes are the letter L instead)
//   letter                       the letter of the record in the area (the byte after its key)
//   become UID                   takes that user id (and group id) for good; answers "00" or
//                                the errno
//   start                        indexed and relative: a start before the first record
//   count                        start (not sequential), then reads next to the end: the count,
//                                "torn N" for a record that is not whole, or the failing status
//   unlock                       FA0E
//   commit, rollback, prepare, commit-prepared
//                                FADC, FADD, FF07, FF08 with a zero-filled 200-byte block
//   gen-commit, gen-rollback     ops 220 and 221 through generated code's call
//   skip on|off                  the tunable skip_on_lock
//   busy MS                      the handler's bound of an update's wait
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <sstream>
#include <string>

#include "cobgen.h"
#include "rts/core/rttune.h"
#include "modules/zkfh/tests/zkfh_fixture.h"

namespace zkfhtest {

constexpr uint32_t kActorRecord = 64;

inline void put_record(Block& f, uint64_t n) {
  char key[16];
  std::snprintf(key, sizeof key, "%08llu", static_cast<unsigned long long>(n));
  f.fill(static_cast<char>('a' + n % 26));
  f.set(std::string(key, 8));
  f.set_relative(n);
}

inline uint64_t number_in(Block& f) { return std::strtoull(f.record(0, 8).c_str(), nullptr, 10); }

// A file of the actors' records; an indexed one keyed on the record's number.
inline FileSpec spec_of(int organisation, const std::string& name) {
  FileSpec s{organisation, name, kActorRecord};
  if (organisation == 2) s.keys = {{{{0, 8}}}};
  return s;
}

// Where a case puts the other open.
struct Where {
  const char* what;
  bool remote;  // the other open in a child, else in this process
};
constexpr Where kWheres[] = {{"in another process", true}, {"in this process", false}};
inline void PrintTo(const Where& w, std::ostream* os) { *os << w.what; }

// The numbers 1 to count in an order of seed.
inline std::vector<uint64_t> scattered(uint64_t count, uint64_t seed) {
  std::vector<uint64_t> v(count);
  std::iota(v.begin(), v.end(), 1);
  std::shuffle(v.begin(), v.end(), std::mt19937_64(seed));
  return v;
}

// Whether the area holds a whole record, as put_record makes it.
inline bool whole(Block& f) {
  const uint64_t n = number_in(f);
  return f.record(8, kActorRecord - 8) == std::string(kActorRecord - 8, static_cast<char>('a' + n % 26));
}

class Actor {
 public:
  // remote: the block's commands run in a child forked now. busy_ms: the bound (remote only).
  Actor(Block& block, bool remote, int* busy_ms) : f_(block), busy_ms_(busy_ms) {
    if (!remote) return;
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      serve();
    }
    ::close(down[0]);
    ::close(up[1]);
    out_ = down[1];
    in_ = up[0];
  }
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  ~Actor() {
    kill();
    if (pid_ != 0) {
      ::close(in_);
      ::close(out_);
    }
  }

  // Runs a command and answers its text.
  std::string run(const std::string& command) {
    if (pid_ == 0) return perform(command, nullptr);
    if (pid_ < 0) return "<dead>";
    send(out_, command);
    for (;;) {
      std::string m = hear();
      if (m.empty() || m[0] == '=') return m.empty() ? "<hung>" : m.substr(1);
    }
  }
  // Remote: starts a command without waiting for its answer.
  void start(const std::string& command) { send(out_, command); }
  // Remote: the next thing the running command tells ("+text"), or its answer ("=text"); "" when
  // the child fell silent past the watchdog or ended.
  std::string hear() {
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, kWatchdogMs) != 1) {
      ADD_FAILURE() << "the child did not answer: it hangs";
      kill();
      return "";
    }
    std::string m;
    if (!receive(in_, &m)) return "";
    return m;
  }
  // Remote: SIGKILL, then reaps the child.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  static constexpr int kWatchdogMs = 60000;
  // A bound on contend's opens when nobody stops it.
  static constexpr uint64_t kContendBound = 10000000;

  [[noreturn]] void serve() {
    for (std::string command; receive(in_, &command);) send(out_, "=" + perform(command, this));
    _exit(0);  // the parent has gone
  }

  void tell(const std::string& text) {
    if (pid_ == 0 && out_ >= 0) send(out_, "+" + text);
  }

  static void send(int fd, const std::string& m) {
    const uint32_t n = static_cast<uint32_t>(m.size());
    std::string frame(reinterpret_cast<const char*>(&n), 4);
    frame += m;
    for (size_t done = 0; done < frame.size();) {
      const ssize_t w = ::write(fd, frame.data() + done, frame.size() - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
  static bool exactly(int fd, char* p, size_t n) {
    for (size_t done = 0; done < n;) {
      const ssize_t r = ::read(fd, p + done, n - done);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  static bool receive(int fd, std::string* m) {
    uint32_t n = 0;
    if (!exactly(fd, reinterpret_cast<char*>(&n), 4)) return false;
    m->assign(n, '\0');
    return exactly(fd, m->data(), n);
  }

  std::string read_answer(unsigned char op) {
    const std::string s = f_.op(op);
    return s + " " + std::to_string(number_in(f_));
  }

  std::string unit_op(unsigned char first, unsigned char second) {
    unsigned char* b = static_cast<unsigned char*>(ow_low_alloc(200));
    std::memset(b, 0, 200);
    unsigned char code[2] = {first, second};
    EXTFH(code, b);
    return std::string(reinterpret_cast<char*>(b), 2);
  }

  std::string perform(const std::string& command, Actor* remote) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    uint64_t n = 0, count = 0;
    const bool sequential = f_.spec().organisation < 2;
    if (verb == "open") {
      std::string mode, flag;
      in >> mode;
      unsigned char flags = 0;
      while (in >> flag) flags |= flag == "x" ? 0x01 : flag == "u" ? 0x10 : 0;
      f_.bytes()[f_.spec().long_layout ? FCDL_OPEN_FLAGS : FCD_OPEN_FLAGS] = flags;
      const unsigned char op = mode == "in" ? 0x00 : mode == "out" ? 0x01 : mode == "io" ? 0x02 : 0x03;
      return f_.op(op);
    }
    if (verb == "close") return f_.op(0x80);
    if (verb == "mode") return std::to_string(f_.open_mode());
    if (verb == "write" && in >> n) {
      put_record(f_, n);
      return f_.op(0xF3);
    }
    if (verb == "fill" && in >> n >> count) {
      for (uint64_t i = n; i < n + count; ++i) {
        put_record(f_, i);
        if (const std::string s = f_.op(0xF3); s != "00") return s;
      }
      return "00";
    }
    if (verb == "stream" && in >> n) {
      for (;; ++n) {
        put_record(f_, n);
        if (const std::string s = f_.op(0xF3); s != "00") return s;
        if (remote) remote->tell(std::to_string(n));
      }
    }
    if (verb == "scatter" && in >> count >> n) {
      for (uint64_t number : scattered(count, n)) {
        put_record(f_, number);
        if (const std::string s = f_.op(0xF3); s != "00") return s;
        if (remote) remote->tell(std::to_string(number));
      }
      return "00";
    }
    if (verb == "browse" && remote) {
      uint64_t passes = 0;
      for (pollfd p{in_, POLLIN, 0}; poll(&p, 1, 0) == 0; ++passes) {
        put_record(f_, 0);
        if (const std::string s = f_.op(0xEB); s != "00") {
          if (s == "23") continue;  // nothing written yet
          return "start " + s;
        }
        uint64_t last = 0;
        for (std::string s; (s = f_.op(0xF5)) != "10";) {
          if (s != "00") return "next " + s;
          if (!whole(f_) || number_in(f_) <= last) return "after " + std::to_string(last) + " " + f_.record(0, 8);
          last = number_in(f_);
        }
      }
      std::string stop;
      receive(in_, &stop);
      return std::to_string(passes);
    }
    if (verb == "contend" && remote) {
      std::string open;
      std::getline(in, open);
      uint64_t tried = 0, granted = 0;
      for (pollfd p{in_, POLLIN, 0}; tried < kContendBound && poll(&p, 1, 0) == 0; ++tried) {
        if (perform("open" + open, nullptr) == "00") {
          ++granted;
          perform("close", nullptr);
        }
        if (tried == 0) remote->tell("tried");
      }
      std::string stop;
      receive(in_, &stop);
      return std::to_string(tried) + " " + std::to_string(granted);
    }
    if ((verb == "read" || verb == "lockread") && in >> n) {
      put_record(f_, n);
      return read_answer(verb == "read" ? 0xF6 : 0xDB);
    }
    if (verb == "next") return read_answer(0xF5);
    if (verb == "locknext") return read_answer(0xD9);
    if ((verb == "rewrite" || verb == "delete") && in >> n) {
      put_record(f_, n);
      if (std::string letter; in >> letter) std::memset(f_.area() + 8, letter[0], kActorRecord - 8);
      return f_.op(verb == "rewrite" ? 0xF4 : 0xF7);
    }
    if (verb == "letter") return f_.record(8, 1);
    if (verb == "become" && in >> n) {
      const auto id = static_cast<uid_t>(n);
      if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) return std::to_string(errno);
      return "00";
    }
    if (verb == "start") {
      put_record(f_, 0);
      return f_.op(0xEB);
    }
    if (verb == "count") {
      if (!sequential) {
        put_record(f_, 0);
        if (const std::string s = f_.op(0xEB); s != "00") return s == "23" ? "0" : s;
      }
      uint64_t seen = 0;
      for (std::string s; (s = f_.op(0xF5)) != "10"; ++seen) {
        if (s != "00") return s;
        if (!whole(f_)) return "torn " + std::to_string(number_in(f_));
      }
      return std::to_string(seen);
    }
    if (verb == "unlock") return f_.op(0x0E);
    if (verb == "commit") return unit_op(0xFA, 0xDC);
    if (verb == "rollback") return unit_op(0xFA, 0xDD);
    if (verb == "prepare") return unit_op(0xFF, 0x07);
    if (verb == "commit-prepared") return unit_op(0xFF, 0x08);
    if (verb == "gen-commit" || verb == "gen-rollback") {
      _zKgFA(verb == "gen-commit" ? 220 : 221, f_.bytes());
      return f_.status();
    }
    if (verb == "skip") {
      std::string on;
      in >> on;
      rt_config_block.skip_on_lock = on == "on";
      return "00";
    }
    if (verb == "busy" && in >> n) {
      *busy_ms_ = static_cast<int>(n);
      return "00";
    }
    return "? " + command;
  }

  Block& f_;
  int* busy_ms_;
  pid_t pid_ = 0;  // 0: local; -1: a child that was killed
  int in_ = -1;
  int out_ = -1;
};

}  // namespace zkfhtest
