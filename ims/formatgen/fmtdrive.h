// The fmtgen command's driver: it compiles MFS sources into the control blocks of one format set
// by calling both generator phases by name through the run time's C entries, as a COBOL driver
// would (cobcall.h, cobheap.h):
//
//   1. check every name and setting against the item it goes into (nothing runs on a refusal);
//   2. cobinit, CBL_OPEN_VFILE: the virtual heap that carries the intermediate records;
//   3. read every source for its TABLE/IF/ENDTAB statements (DBX42SEQ, IMSMACOP; fmttable.h)
//      and for where its format and its messages lie;
//   4. FMTGEN once per source, in order, each a device page of the set, with DBX42SEQ's plan
//      that hands it the member's messages before its format when the source holds them after
//      FMTEND (its lines keep their numbers in the file);
//   5. when every call answered below 8 and a record was written: FMTGENB, then its CANCEL, whose
//      cancel routine closes the IDE support file;
//   6. CBL_CLOSE_VFILE.
//
// The blocks both phases read live in one FmtDrive per run; nothing is kept between runs, so a
// process may run the driver again (the benchmark does). Refusals and table faults are written
// to the standard error stream with the prefix "fmtgen: "; the phases show their own lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mfs {

// Exit codes beside the phases' own answers.
inline constexpr int kDriveRefused = 8;  // a bad option or name, a table fault, a parse fault
inline constexpr int kDriveFailed = 12;  // the heap cannot be opened, FMTGENB's file failures
inline constexpr int kDriveHelp = -1;    // fmt_drive_args: --help was asked for

struct FmtDriveOptions {
  std::vector<std::string> sources;  // in order: the device pages of one format set
  std::string member;                // "": the first source's base name, upper-cased
  char model = '2';                  // device model 1-8
  std::string listing;               // "": no listing (option NOLIST)
  bool echo = false;                 // option ECHO ALL
  bool cond = false;                 // a page condition was given
  std::string cond_offset, cond_op, cond_value;
  std::string outdir;  // "": KS_MFSLIB or the current directory
};

// Reads the command's arguments (argv[0] is the command). 0, kDriveHelp, or kDriveRefused with
// the reason in error.
int fmt_drive_args(int argc, char** argv, FmtDriveOptions& o, std::string& error);

// Runs the generation. Answers the exit code: the highest of FMTGEN's answers (0, 4, 8, 10, 12)
// and FMTGENB's (0, 8, 12; any other answer, a file routine's status that FMTGENB has already
// shown, counts as 12), or kDriveRefused for a refused option or name or a table fault, or
// kDriveFailed when the heap cannot be opened. Needs the run time (it calls cobinit itself).
int fmt_drive_run(const FmtDriveOptions& o);

// The text of "fmtgen --help".
const char* fmt_drive_help();

}  // namespace mfs
