// What the DBD modules' benchmarks share: a started run time over a library 1 ("L01/") holding
// records of one DBD, with the database I/O module and the SQLite handler on COBPATH and the named
// stand-ins not recording; and their calls of three items.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "cobcall.h"
#include "imsbenchcall.h"
#include "cobkrnm.h"
#include "dbdlib.h"
#include "imsscript.h"

namespace dbdbench {

inline constexpr char kDbd[] = "BENCHDBD";

inline std::string record(int i) {
  char segment[9];
  std::snprintf(segment, sizeof segment, "S%07d", i);
  return dbdlib::record(kDbd, segment, 2, 0);
}

// The CALLs of ZKIMSDI2 and ZKIMSDI3, each with its own name cell.
inline ImsBenchCall& di2() {
  static ImsBenchCall c("ZKIMSDI2");
  return c;
}
inline ImsBenchCall& di3() {
  static ImsBenchCall c("ZKIMSDI3");
  return c;
}

// A CALL of module as the modules that use it make it.
inline int32_t call(ImsBenchCall& module, const char* function, char* status, char* area) {
  return module(function, status, area);
}

// The directory start made (and moved into); finish removes it.
inline std::string& made_directory() {
  static std::string dir;
  return dir;
}

// Starts the run time in a new directory made from dir_template and writes library 1 of the given
// number of records and the control record; answers the records' keys.
inline std::vector<std::string> start(char* dir_template, int records,
                                      std::initializer_list<const char*> silent) {
  if (!mkdtemp(dir_template) || chdir(dir_template) != 0) std::abort();
  made_directory() = dir_template;
  setenv("COBPATH", ZK_IMS_MODULE_DIR ":" ZK_ZKFH_DIR ":" ZK_IMS_STANDIN_DIR, 1);
  setenv("ZK_REGISTRY_DIR", dir_template, 1);
  if (cobinit() != 0) std::abort();
  for (const char* s : silent) ims_script_record(s, 0);
  if (cobcall("ZKIMSCB", 0, nullptr) != 0) std::abort();
  std::vector<std::string> lines, keys;
  for (int i = 0; i < records; ++i) {
    lines.push_back(record(i));
    keys.push_back(lines.back().substr(0, dbdlib::kKey));
  }
  lines.push_back(dbdlib::control());
  dbdlib::write("L01", lines);
  ims_setting_put("DBX42SET", "IMSLIB01", "L01/", 4);
  return keys;
}

// Ends the run time and removes the directory start made.
inline void finish() {
  cobtidy();
  if (chdir("/") != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(made_directory(), ignored);
}

}  // namespace dbdbench
