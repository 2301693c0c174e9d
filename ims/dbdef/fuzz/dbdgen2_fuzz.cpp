// libFuzzer target of ZKIMSDI3's and DBDDATF2's readers of the DBD library files: the input's
// first byte is the number of DBDGEN2.DAT records (mod 8), then those 200-byte records, then
// DBDGEN2F.DAT's 34-byte records (the last ones blank-padded), as a file may hold them. A fake
// database I/O module serves them as keyed files in every one of three libraries; the entries
// then run their retrievals (OPEN, GU, ISIT, STN<, SLIB, GN, the member browse), the update-mode
// reads and DBDDATF2's GU, STN< and GN over each record's key. Traps when an answer is written
// past the caller's area. A run-time error the module raises ends the input's calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cobextfh.h"
#include "ims/common/tests/imsfakeaddr.h"
#include "ims/dbdef/di3.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kArea = 256;

using File = std::map<std::string, std::string>;
File g_main, g_f2;
// Each open file control block's position: the file and the key last read.
struct Position {
  const File* file;
  std::string key;
  bool started;
};
std::map<const unsigned char*, Position> g_open;

void check(bool ok) {
  if (!ok) std::abort();
}

void status(unsigned char* request, unsigned char* fcb, const char* s) {
  std::memcpy(request + di3::kIomStatus, s, 2);
  std::memcpy(fcb + FCD_STATUS, s, 2);
}

// ZKIMSIOM over the fuzzed files: opens, keyed and next reads, starts, closes; writes refused.
void iom(unsigned char* request, unsigned char* fcb) {
  const unsigned char function = request[di3::kIomFunction];
  const auto* name = static_cast<const char*>(imsfake::get(fcb + FCD_FILE_NAME));
  auto* record = static_cast<unsigned char*>(imsfake::get(fcb + FCD_RECORD_AREA));
  const bool f2 = name && std::string(name, di3::kNameLength).find("DBDGEN2F") != std::string::npos;
  const File& file = f2 ? g_f2 : g_main;
  const size_t key_length = f2 ? di3::kF2KeyLength : di3::kKeyLength;
  const size_t size = f2 ? di3::kF2RecordSize : di3::kRecordSize;
  switch (function) {
    case di3::kOpenInput:
    case di3::kOpenIo:
      g_open[fcb] = Position{&file, std::string(), false};
      status(request, fcb, "00");
      return;
    case di3::kClose:
      g_open.erase(fcb);
      status(request, fcb, "00");
      return;
    default:
      break;
  }
  auto at = g_open.find(fcb);
  if (at == g_open.end() || !record) {
    status(request, fcb, "42");
    return;
  }
  Position& p = at->second;
  const std::string key(reinterpret_cast<const char*>(record), key_length);
  File::const_iterator found = p.file->end();
  switch (function) {
    case di3::kReadKey:
    case di3::kReadKeyLock:
      found = p.file->find(key);
      break;
    case di3::kStartNotLess:
      found = p.file->lower_bound(key);
      if (found == p.file->end()) {
        status(request, fcb, "23");
        return;
      }
      p.key = found->first;
      p.started = true;
      status(request, fcb, "00");
      return;
    case di3::kReadNext:
      found = p.started ? p.file->lower_bound(p.key) : p.file->upper_bound(p.key);
      if (p.key.empty() && !p.started) found = p.file->begin();
      if (found == p.file->end()) {
        status(request, fcb, "10");
        return;
      }
      break;
    case di3::kUnlock:
      status(request, fcb, "00");
      return;
    default:
      status(request, fcb, "48");
      return;
  }
  if (found == p.file->end()) {
    status(request, fcb, "23");
    return;
  }
  p.key = found->first;
  p.started = false;
  std::memcpy(record, found->second.data(), size);
  status(request, fcb, "00");
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool* found) {
  if (found) *found = true;
  const std::string name(reinterpret_cast<const char*>(cell + 10), cell[9]);
  if (name == "ZKIMSIOM" && count == 2) {
    iom(static_cast<unsigned char*>(args[0].address), static_cast<unsigned char*>(args[1].address));
  } else if (name == "DBX42SET" && count == 2) {
    const auto* key = static_cast<const char*>(args[0].address);
    auto* answer = static_cast<char*>(args[1].address);
    std::memset(answer, ' ', di3::kAnswerLength);
    if (std::memcmp(key, "IMSLIB0", 7) == 0 && key[7] >= '1' && key[7] <= '3') {
      const char setting[3] = {'L', key[7], '/'};
      std::memcpy(answer, setting, 3);
    }
  }
  return 0;
}
int32_t fake_call_address(void*, const void*, const ImsArg*, int) { return 0; }
// A run-time error ends the run unit: the input's calls end there.
void fake_error(void*, int number) { throw number; }
bool g_ended;
int fake_count(void*) { return 3; }
void clock(char* date, char* time) {
  std::memcpy(date, "261217", 6);
  std::memcpy(time, "21000000", 8);
}

struct Entry {
  di3::Di3Work& w;
  const ImsOps& ops;
  ImsNames& names;
  bool f2;

  // One call with the area starting with text; checks the area past the record it may fill.
  std::string run(const char* function, const std::string& text = std::string()) {
    unsigned char fn[6];
    std::memset(fn, ' ', sizeof fn);
    std::memcpy(fn, function, std::strlen(function) < 6 ? std::strlen(function) : 6);
    unsigned char st[2] = {'?', '?'};
    unsigned char area[kArea + 32];
    std::memset(area, ' ', kArea);
    std::memset(area + kArea, kGuard, 32);
    std::memcpy(area, text.data(), text.size() < kArea ? text.size() : kArea);
    if (g_ended) return "  ";
    try {
      if (f2) {
        di3::f2_request(w, ops, names, fn, st, area);
      } else {
        di3::di3_request(w, ops, names, fn, st, area, clock);
      }
    } catch (int) {
      g_ended = true;
    }
    for (size_t i = kArea; i < sizeof area; ++i) check(area[i] == kGuard);
    return std::string(reinterpret_cast<char*>(st), 2);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_main.clear();
  g_f2.clear();
  g_open.clear();
  g_ended = false;
  imsfake::addresses().clear();
  const size_t records = std::min<size_t>(data[0] % 8, (size - 1) / di3::kRecordSize);
  size_t at = 1;
  for (size_t i = 0; i < records; ++i, at += di3::kRecordSize) {
    const std::string r(reinterpret_cast<const char*>(data + at), di3::kRecordSize);
    g_main.emplace(r.substr(0, di3::kKeyLength), r);
  }
  for (; at < size; at += di3::kF2RecordSize) {
    std::string r(reinterpret_cast<const char*>(data + at),
                  std::min<size_t>(di3::kF2RecordSize, size - at));
    r.resize(di3::kF2RecordSize, ' ');
    g_f2.emplace(r.substr(0, di3::kF2KeyLength), r);
  }

  const ImsOps ops{nullptr, fake_call,     fake_call_address, fake_error, fake_count, nullptr,
                   nullptr, nullptr,       imsfake::put,      imsfake::get, nullptr};
  static ImsNames names{"DBX42SET", "ZKIMSIOM", "DBX42CAN"};
  auto w = std::make_unique<di3::Di3Work>();
  Entry main{*w, ops, names, false};
  Entry f2{*w, ops, names, true};

  std::vector<std::string> keys, dbds;
  for (const auto& [key, record] : g_main) {
    keys.push_back(key);
    dbds.push_back(key.substr(0, 8));
  }
  // Retrieval across the libraries.
  main.run("OPEN");
  for (const std::string& k : keys) {
    main.run("GU  ", k);
    main.run("ISIT", k);
    main.run("GN  ");
  }
  for (const std::string& d : dbds) {
    main.run("STN<", d);
    for (int i = 0; i < 3; ++i) main.run("GN  ");
    main.run("SLIB02", d);
    main.run("GN  ");
  }
  main.run("GMBF");
  for (int i = 0; i < 10; ++i) main.run(i % 2 ? "GMBN" : "GMBR");
  // DBDDATF2 beside ZKIMSDI3's open libraries.
  for (const auto& [key, record] : g_f2) {
    f2.run("GU  ", key);
    f2.run("STN<", key.substr(0, 16));
    f2.run("GN  ");
  }
  f2.run("CLOS");
  main.run("CLOS");
  // Update-mode reads of library 1.
  main.run("OAIN", "01");
  for (const std::string& k : keys) {
    main.run("GET ", k);
    main.run("READ");
    main.run("GN  ");
  }
  main.run("STN<", dbds.empty() ? std::string("DBDA") : dbds.front());
  main.run("GN  ");
  main.run("CLOS");
  f2.run("OAIN", "01");
  for (const auto& [key, record] : g_f2) {
    f2.run("GU  ", key);
    f2.run("READ");
  }
  f2.run("CLOS");
  return 0;
}
