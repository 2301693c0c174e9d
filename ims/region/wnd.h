// The pop-up window service ZKIMSWND: CALL "ZKIMSWND" USING request (6 characters), answer
// (6 characters; 2 for the callers whose requests read and write only its first two), then up
// to eight variables. No window is drawn and no key is read: the message's lines go out as one
// operator message, a window request's text is kept in the window block as though the window had
// been shown and closed with key 13, and the answer comes at once.
//
// WndState is the module's working storage, one copy per process and rewritten by every call;
// the module's entry serialises whole requests (zkimswnd.cpp), since the application threads of
// a region call it at once. In a region of several threads (region byte 26 is 1) the module
// cancels neither DBX42LIT nor ZKIMSMSG, which other threads may be running.
// A caller's items are touched only as each request needs them: the answer's characters 3-6
// only by the requests that show or return a value, the variables only when passed.
#pragma once

#include <cstdint>

#include "ims/common/imscommon.h"
#include "ims/region/msgtext.h"

// The window block, as the screen module takes it (offsets from its start).
namespace wndblk {
inline constexpr uint32_t kSize = 1255;
inline constexpr uint32_t kScreenName = 0;  // 8 characters
inline constexpr uint32_t kKeyCode = 184;   // native 2: the key that closed the window
inline constexpr uint32_t kKeptMark = 187;  // "Y" at load, blank per call, "K" for a kept window
inline constexpr uint32_t kCodeMark = 360;
inline constexpr uint32_t kCodeGuard = 363;  // "P": the answer code field is protected
inline constexpr uint32_t kValueMark = 368;
inline constexpr uint32_t kValueGuard = 371;
inline constexpr uint32_t kPasswordMark = 372;
inline constexpr uint32_t kPasswordGuard = 375;
inline constexpr uint32_t kText = 380;  // 875 characters: ten lines of 76, input line, notice
inline constexpr uint32_t kTextSize = 875;
inline constexpr uint32_t kTextLine = 76;
inline constexpr uint32_t kTextLines = 10;
inline constexpr uint32_t kInput = kText + kTextLine * kTextLines;  // 39 characters
inline constexpr uint32_t kImageSize = 116;
inline constexpr uint32_t kFieldsSize = 281;
}  // namespace wndblk

// The window image, our own encoding after its 4 zero bytes: rows, columns, then the frame's
// code-page-437 characters top-left, horizontal, top-right, vertical, bottom-left, bottom-right
// (double lines); zeros after them.
namespace wndimg {
inline constexpr uint32_t kRows = 4;
inline constexpr uint32_t kColumns = 5;
inline constexpr uint32_t kFrame = 6;
inline constexpr unsigned char kFrameChars[6] = {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};
}  // namespace wndimg

inline constexpr uint32_t kWndLiterals = 537;
inline constexpr uint32_t kWndLines = 10;  // of the message, 80 characters each
inline constexpr uint32_t kWndLineLength = 80;
inline constexpr uint32_t kWndMaxVariables = 8;
inline constexpr uint32_t kWndStateArea = 63;  // the GETSTATE answer area

// System block and work block fields the module uses.
namespace imscb {
inline constexpr uint32_t kRegionAbendRequest = 652;  // 18 bytes
inline constexpr uint32_t kWorkWndWto = 312;          // the operator-message request, 16 bytes
inline constexpr uint32_t kWorkWndLines = 328;        // 16 lines of 80
}  // namespace imscb

struct WndState {
  bool ready;  // the window block and image hold their load-time values
  char literals[kWndLiterals];
  char frames[3][kWndLineLength];  // first lines of WT0068, WT0069, WT0070
  unsigned char msg[msgreq::kSize];
  char text[kWndLines * kWndLineLength];
  int32_t abend_code;
  unsigned char state_area[kWndStateArea];
  unsigned char screen[wndblk::kSize];
  unsigned char image[wndblk::kImageSize];
  unsigned char fields[wndblk::kFieldsSize];
};

// Call sites of the module's call-name table, after the manager's.
enum WndSite : int {
  kWndSiteLit = kImsModuleSites,  // DBX42LIT
  kWndSiteSys,                    // DBX42SYS
  kWndSiteMsg,                    // ZKIMSMSG
  kWndSiteWto,                    // ZKIMSWTO
  kWndSiteVector,                 // zKxvecta
  kWndSiteStop,                   // DBX42STO
  kWndSiteScreen,                 // SRIOPHYS
};
#define ZK_WND_CALL_NAMES "DBX42LIT", "DBX42SYS", "ZKIMSMSG", "ZKIMSWTO", "zKxvecta", "DBX42STO", \
                          "SRIOPHYS"

// One call: the items passed (null past them) and their number.
struct WndCall {
  unsigned char* request;
  unsigned char* answer;
  unsigned char* variables[kWndMaxVariables];
  int params;
};

// A whole request. Answers the module's return code: the result of the last program called (of
// the exit hook when tracing is on), or under region code 2 the abend code of a message that
// asks for an abend.
int32_t wnd_request(WndState& s, const ImsOps& ops, ImsNames& names, const WndCall& call);
