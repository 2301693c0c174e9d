// The service manager of ORQTCP2: systemd, reached through its systemctl command. The daemon's
// service is the unit "orqtcp2.service"; the service commands (-i, -u, -q) write or remove its
// file in the unit folder and ask the manager to load, enable, disable, stop and describe it.
//
// Two settings point this layer elsewhere, so that tests can put a stand-in in the manager's
// place: ORQTCP2_SYSTEMCTL names the command (default "systemctl", looked for along PATH) and
// ORQTCP2_UNIT_DIR the unit folder (default /etc/systemd/system, where a unit overrides one of
// the same name that `cmake --install` placed in the vendor folder).
//
// Codes: 0 success; the manager's own codes of the service calls for the outcomes the daemon
// reports by name (kService* in orqtcp2.h); a failed system call answers its errno negated; a
// manager command that ends with status s answers 256 + s (a command killed by signal n, 384 + n).
//
// State: none; every call runs the command anew. Main thread only (the command line's service
// options run before the daemon starts).
#pragma once

#include <string>

constexpr const char* kUnitName = "orqtcp2.service";
constexpr int kServiceCommandBase = 256;

// What the manager says of the unit.
struct UnitState {
  bool known = false;    // the manager has a definition of the unit (installed)
  bool running = false;  // active, activating, reloading or deactivating
  int state = 1;         // 1 stopped, 2 start pending, 3 stop pending, 4 running
  std::string fragment;  // the unit's file, as the manager loaded it; may be empty
};

// True when a service manager answers: the command starts and does not call the system
// offline (systemd not running as the machine's init).
bool svc_manager_present();

// Fills *state from the manager: 0, or the command's failure code.
int svc_query(UnitState* state);

// Runs the command with verb on the unit (verb "daemon-reload" takes no unit): 0 or its failure
// code. The command's messages go to the standard error stream.
int svc_command(const char* verb);

// The unit folder and the unit's file in it.
std::string svc_unit_dir();
std::string svc_unit_path();

// 0 when this process may create and delete files in the unit folder; 5 (access denied) when
// the folder refuses it (not root, a read-only file system); else the errno negated.
int svc_unit_dir_access();

// Writes text as the unit's file in the unit folder, never over an existing file: 0, 1073 when
// the file exists, 5 when access is denied, else the errno negated.
int svc_write_unit(const std::string& text);

// Removes the unit's file: the one the manager loaded when it is named like the unit, else the
// one in the unit folder. A file already gone counts as removed. 0, 5, or the errno negated.
int svc_remove_unit(const UnitState& state);

// The unit text of the installed service: the shipped unit with ExecStart running program
// (quoted and escaped for the unit file) with "-r", and "-d" after it in debug mode. Empty when
// program cannot stand in a unit file (a line end in it).
std::string svc_unit_text(const std::string& program, bool debug);

// True when systemd started this process as a service: it waits for the daemon's notifications
// (NOTIFY_SOCKET), or it is the service's process (INVOCATION_ID, started by process 1).
bool svc_started_by_manager();
