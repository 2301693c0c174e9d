// ZKIMSCOB, the application-interface forwarder: calls or cancels a program on an application's
// behalf. The caller passes FORWARD-REQUEST, which names the program (or one of the IMS program
// libraries), and up to 19 parameters to hand on; the forwarder answers in the request's status
// and return-code fields. Its first successful call in a process prepares the program search:
// the installed components' directories join the program directory list and the utility
// library is loaded.
//
// The logic reaches the run time only through CobRuntime, so it can be tried with fakes. Its
// process-wide state is CobWork, the module's working storage (a CANCEL of the module starts it
// afresh). The start-up runs under the module lock, its flag tested before and again under the
// lock; the name fields of a request live on the request's own stack, so requests on several
// threads do not mix their names.
#pragma once

#include <cstdint>

#include "cobinstal.h"
#include "ims/common/imsops.h"

namespace zkimscob {

// FORWARD-REQUEST: little-endian 32-bit numbers, then the name.
inline constexpr uint32_t kReqFunction = 0;  // 1 call, 2 cancel
inline constexpr uint32_t kReqStatus = 4;
inline constexpr uint32_t kReqCount = 8;        // parameters to hand on, 0 to 19
inline constexpr uint32_t kReqReturnCode = 12;  // written only with status 0 after a call
inline constexpr uint32_t kReqNameLength = 16;  // 0: up to the first blank or NUL
inline constexpr uint32_t kReqName = 20;
inline constexpr uint32_t kNameSize = 30;
inline constexpr uint32_t kRequestSize = kReqName + kNameSize;

enum Status : int32_t {
  kDone = 0,
  kRefused = 12,
  kNotFound = 16,
  kNoUtilities = 20,
  kNoImsLibrary = 24,
};

inline constexpr int kMaxParams = 19;
inline constexpr uint32_t kOsInfoSize = 18;
inline constexpr uint32_t kOsInfoByte = 4;  // above 127: the usual path
inline constexpr uint32_t kDirSize = 260;
inline constexpr uint32_t kComponentSize = 10;
inline constexpr uint32_t kNoLibrarySize = 24;

}  // namespace zkimscob

// The run time's entries the forwarder calls.
struct CobRuntime {
  int (*os_info)(unsigned char* block);  // CBL_GET_OS_INFO on the 18-byte block
  int (*install_dir)(int32_t function, CblInstallBlock* block, char* component, char* name,
                     char* value);
  int (*dir_search_set)(int32_t function, const char* directory);
  int (*to_upper)(char* text, int32_t length);
  // CALL of the program of a name of length characters with the items, from the forwarder's
  // frame. With optional, a program not found makes no call: *found becomes false and the answer
  // is 0; without it, the loader's error ends the run unit.
  int32_t (*call)(void* context, const char* name, uint32_t length, const ImsArg* args, int count,
                  bool optional, bool* found);
  void (*cancel)(const char* name, int32_t length);  // CANCEL of a name of length characters
  // The value of the environment variable name, left-justified into field; a variable that is not
  // set or empty leaves the field unchanged.
  void (*env_read)(const char* name, char* field, int32_t length);
  void (*lock)();  // the module lock around the start-up
  void (*unlock)();
};

// The module's working storage: blank at the program's first entry.
struct CobWork {
  char first_time;  // 'Y' once the start-up has succeeded; read and written atomically
  unsigned char os_info[zkimscob::kOsInfoSize];
  char ims_dir[zkimscob::kDirSize];  // IMS-DIR, blank when the start-up did not find it
  uint16_t ims_dir_length;
};

// One call of ZKIMSCOB USING request, params[0..18] (null for a parameter not passed), from the
// frame context. Always answers 0: the result is in the request.
int32_t cob_request(CobWork& w, const CobRuntime& rt, void* context, unsigned char* request,
                    void* const* params);
