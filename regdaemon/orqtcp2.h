// The program ORQTCP2: the command line, the hand-over to the directory server lying beside the
// program, the service commands (-i, -c, -u, -q: the daemon's service is the systemd unit
// orqtcp2.service, see orqsvc.h), and the daemon body, which asks for real-time scheduling, binds
// the daemon port, tells systemd it is ready (when systemd started it) and runs the request loop
// until SIGTERM.
//
// Signals: SIGTERM and SIGHUP are blocked from the start and read from a signalfd, the loop's
// control descriptor. SIGHUP reloads ORQ.INI, the allow list and the machine's addresses (the
// table and the pending searches stay; the port and the bind address need a restart). SIGTERM
// answers what is already queued for at most a second, answers every pending search "not found",
// and ends with exit code 0. SIGINT keeps its default; in debug mode on a terminal a handler
// restores the terminal first.
//
// A daemon bound to one address (-n) also holds a wildcard socket on the daemon port, because a
// socket bound to one address receives no broadcasts: from it only searches sent to a broadcast
// address reach the handler; everything else is dropped and counted.
//
// State: Program (orqtcp2.cpp), one per process, used by the main thread only (the signal
// handler touches only the saved terminal).
#pragma once

#include <cstdint>

// The version text, the insert of message 101.
constexpr const char* kOrqtcp2Version = "4.14.02.17";

// Answers of the service commands that the reports name; other failures are the codes of
// orqsvc.h.
enum : int {
  kServiceAccessDenied = 5,
  kServiceNotSupported = 120,  // no service manager on this machine
  kServiceNotInstalled = 1060,
  kServiceExists = 1073,
};

// The exit code of an unknown option or an argument without "-" or "/" (the usage is printed).
constexpr int kUsageError = 2;

int orqtcp2_main(int argc, char** argv);

// The option texts on standard output.
void print_usage();
void print_version();
void print_banner();
void print_directory_server_notice(const char* path);
// Prints the result of service_install or service_remove.
void report_install(int code);
void report_remove(int code);
// Installs the service: writes the unit (the shipped one, running this program, with "-d" in
// debug mode) into the unit folder, has the manager load it and enables it, so that it starts at
// boot. 0; 120 no manager; 5 the unit folder refuses us; 1073 the manager already knows the unit;
// else a failure code of orqsvc.h (a unit written before the failure is removed again).
int service_install();
// Removes the service: stops it when it runs, disables it, deletes its unit file and has the
// manager forget it; in debug mode prints each step. 0; 120; 5; 1060 not installed; else a
// failure code.
int service_remove();
// With interrogate: 0 not installed or no manager, 1 installed and stopped, 2 running, 3 the
// manager could not be asked. Without: sets service mode when systemd started this process, and
// answers 0.
int service_query(bool interrogate);

// True when the executable "zkds" lies beside the running program; its path into path (size
// bytes).
bool directory_server_present(char* path, unsigned long size);
// Starts path with the program's arguments (argv[1...]), nothing inherited beyond descriptors
// 0-2 and the default signal mask, and waits for its end: true when it was started.
bool run_directory_server(const char* path, int argc, char** argv);

// Binds the daemon port and runs the request loop; answers the exit code (fatal start-up
// failures end the process with exit code 1).
int daemon_body();
