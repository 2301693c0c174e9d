// A shipped message file as its tests read it: each id's text lines, ids whose records stand in
// more than one run, records longer than 87 characters; and a message's lines built with given
// variables through the service's own line builder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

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

}  // namespace msgfix
