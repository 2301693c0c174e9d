// A shipped message file as its tests read it: each id's text lines, ids whose records stand in
// more than one run, records longer than 87 characters; and a message's lines built with given
// variables through the service's own line builder; a look-up through ZKIMSMSG itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cobcall.h"
#include "ims/region/msgline.h"

namespace msgfix {

struct MsgFile {
  std::map<std::string, std::vector<std::string>> lines;  // text columns 1-80 per id
  std::vector<std::string> split_runs;
  std::vector<std::string> long_records;
};

inline MsgFile read_msg_file(const std::string& path) {
  MsgFile f;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string record, last;
  while (std::getline(in, record)) {
    if (record.size() > 87) f.long_records.push_back(record);
    if (!record.empty() && record[0] == '*') continue;
    record.resize(87, ' ');
    const std::string id = record.substr(0, 6);
    if (id != last && f.lines.count(id)) f.split_runs.push_back(id);
    f.lines[id].push_back(record.substr(7));
    last = id;
  }
  return f;
}

// The message's lines built with all ten variables set to values (kMsgTextColumns bytes each),
// one request's running counter over them; each line's first keep characters of the work line.
inline std::vector<std::string> build_msg_lines(
    const std::vector<std::string>& lines, const unsigned char (&values)[kMsgMaxVariables][kMsgTextColumns],
    const char* id, size_t keep) {
  MsgVariables vars{};
  vars.passed = kMsgMaxVariables;
  for (uint32_t k = 0; k < kMsgMaxVariables; ++k) vars.item[k] = values[k];
  std::vector<std::string> out;
  uint32_t counter = 0;
  for (const std::string& text : lines) {
    unsigned char work[kMsgWorkLine];
    EXPECT_TRUE(msg_build_line(reinterpret_cast<const unsigned char*>(text.data()), vars, counter,
                               work))
        << id << ": a malformed placeholder in " << text;
    out.emplace_back(reinterpret_cast<char*>(work), keep);
  }
  return out;
}

// CALL "ZKIMSMSG" for id in file (its bare name) with lines of length characters, at most 10,
// the values as variables; area (10 lines) gets the text. Answers MSG-RETURN-CODE.
inline uint16_t look_up(const char* file, const char* id, uint16_t length, std::string& area,
                        std::vector<std::string>& values) {
  unsigned char req[124];
  std::memset(req, ' ', sizeof req);
  std::memcpy(req, "CALL", 4);
  const uint16_t max = 10;
  std::memcpy(req + 4, &length, 2);
  std::memcpy(req + 6, &max, 2);
  std::memcpy(req + 8, file, std::strlen(file));
  std::memcpy(req + 88, id, 6);
  area.assign(static_cast<size_t>(length) * max, ' ');
  std::vector<void*> args = {req, area.data()};
  for (std::string& v : values) args.push_back(v.data());
  CBL_CALL("ZKIMSMSG", 0x80000000u, static_cast<int32_t>(args.size()), nullptr, args.data());
  uint16_t rc;
  std::memcpy(&rc, req + 94, 2);
  return rc;
}

}  // namespace msgfix
