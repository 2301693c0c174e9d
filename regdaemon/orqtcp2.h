// The program ORQTCP2: the command line, the hand-over to the directory server lying beside the
// program, the answers of the service commands (there is no service manager to talk to: the
// Linux service is the systemd unit orqtcp2.service), and the daemon body, which binds the daemon
// port, tells systemd it is ready and runs the request loop until SIGTERM.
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

// Answers of the service commands, as the service manager's codes.
enum : int {
  kServiceNotSupported = 120,
  kServiceNotInstalled = 1060,
};

int orqtcp2_main(int argc, char** argv);

// The option texts on standard output.
void print_usage();
void print_version();
void print_banner();
void print_directory_server_notice(const char* path);
// Prints the result of service_install or service_remove.
void report_install(int code);
void report_remove(int code);
// No service manager: install answers 120, remove 1060 (with its debug texts), query 0.
int service_install();
int service_remove();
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
