// The event log: one record per call, each naming the program that wrote it (its identity) and a
// kind. Records go to the system log through syslog(3), under the identity, at LOG_ERR,
// LOG_WARNING or LOG_INFO; when ZK_EVENTLOG names a file they are appended to that file instead,
// one record per write(2) so that records of several processes never interleave:
//
//   <identity> <error|warning|information>: <text>\n
//
// The file is created owner-only (0600) when missing and never opened through a symbolic link.
// Links nothing of the run time: the run time and the daemon use it alike. Thread-safe: the
// identity given to the system log is set, used and reset under one lock.
#pragma once

enum EventLogKind : int {
  kEventLogError = 0,
  kEventLogWarning = 1,
  kEventLogInfo = 2,
};

// Writes one record of kind with text under identity (neither may be null). Answers 0 when the
// record was written (the system log gives no answer, so a record handed to it counts as written),
// -1 when nothing or only part of it was written: the file cannot be opened, is a symbolic link,
// or the write fails or falls short; a bad kind; no memory for the record. May allocate; never
// blocks beyond the system calls.
int eventlog_write(const char* identity, EventLogKind kind, const char* text);
