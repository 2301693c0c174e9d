// ZKIMSSAF, the security check: may the current user reach a resource? One SAF-REQUEST (44 bytes)
// and, for "AUTH", a SAF-AUTH-ANSWER. The decision is the outside router SAFROUTE's, taken
// against the region's security environment (IMSCB-GETI-BLOCK +96) while the region's security
// checking is on (trace-control block +443, bit X'02'). No state of its own and no lock: the
// message area and the route block are the caller's, anchored in its work block.
//
// The route block hands the router 4-byte pointers to the request's names and to the security
// environment, so a check needs the request in low storage and the route block from the manager:
// without either it is refused without the router ("NA", or "AX" with check result 16 for AUTH).
// A router error (return code other than 0, 4 and 8, or 0 with answer byte 12 or 14 set) refuses
// every function, so that an error never lets a resource through.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"

namespace safreq {
inline constexpr uint32_t kFunction = 0;
inline constexpr uint32_t kClass = 4;
inline constexpr uint32_t kResource = 12;
inline constexpr uint32_t kName2 = 20;
inline constexpr uint32_t kName3 = 28;
inline constexpr uint32_t kDataWanted = 36;
inline constexpr uint32_t kStatus = 42;
inline constexpr uint32_t kSize = 44;
}  // namespace safreq

// SAF-AUTH-ANSWER (big-endian numbers).
namespace safanswer {
inline constexpr uint32_t kLength = 0;
inline constexpr uint32_t kCheck = 4;
inline constexpr uint32_t kData = 8;
inline constexpr uint32_t kDataLength = 26;
inline constexpr uint32_t kUserData = 28;
}  // namespace safanswer

enum SafSite : int {
  kSafSiteRoute = kImsModuleSites,  // SAFROUTE
  kSafSiteMsg,                      // ZKIMSMSG
  kSafSiteWto,                      // ZKIMSWTO
};

// The module's call-name table (the manager's entries first).
ImsNames& saf_names();

// A whole call: answers the module's return code (the last program's or hook's). answer may be
// null; it is written only for "AUTH".
int32_t saf_request(const ImsOps& ops, unsigned char* request, unsigned char* answer);
