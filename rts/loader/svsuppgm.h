// The support programs: six outside programs (CGI, SQL, check, ODBC, printer, communications)
// that the run time loads by name for their callers and whose listed entries it resolves once.
//
// Owns the six cells, each holding the entry table of its loaded program or null, and the
// monitor (made on the first load) that serialises loading. A cell is filled under the monitor
// with one release store; the tables go, and every cell is emptied, when the program that filled
// one is cancelled. The monitor is taken before any loader lock (loading searches for programs)
// and is never held while an error is raised.
#pragma once

#include <cstdint>

#include "cobserver.h"

enum SvSupportCell : int {
  kSvSupportCgi,
  kSvSupportSql,
  kSvSupportChk,
  kSvSupportOdbc,
  kSvSupportPrt,
  kSvSupportCom,
  kSvSupportCells
};

// The table a cell holds, or null; never loads.
void* const* sv_support_cell(SvSupportCell cell);
