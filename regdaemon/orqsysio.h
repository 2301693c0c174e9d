// The daemon's DaemonIo over the system: the transport's endpoints, ppoll(2) over the daemon
// socket, the broadcast-only socket, the program's control descriptor and the console, the
// wall clock, getifaddrs through the transport's look-up table, kill(pid, 0), and the console's
// key mode.
//
// Console keys: with a terminal on the key descriptor, key mode turns canonical input and echo
// off (signals stay on) and puts the saved mode back when it ends, also when the program exits
// through exit(3).
//
// State: DaemonSockets, owned by the program; the saved terminal mode (one per process, set and
// restored on the daemon's thread and at exit).
#pragma once

#include "regdaemon/orqdaemon.h"

struct DaemonSockets {
  net_endpoint* broadcast_only = nullptr;  // the second socket of a daemon bound to one adapter
  int control_fd = -1;                     // the program's control descriptor, or -1
  int key_fd = -1;                         // the console, or -1
  // Reads control_fd after it became readable: kControl* bits. Null: stop.
  int (*on_control)(int fd) = nullptr;
};

// The system's table over sockets; the daemon endpoint is daemon_settings.daemon_endpoint.
DaemonIo daemon_system_io(DaemonSockets* sockets);

// Key mode on fd when it is a terminal: true when it was set.
bool console_keys_begin(int fd);
// Puts the saved mode back (nothing when none was saved).
void console_keys_end();
