// The daemon's and the transport's utilities: the daemon settings, console and debug output
// (trace_print) with its copy to "orqtcp2.log", settings from the run-time library or the
// environment (settings_get), the initialisation file ORQ.INI (ini_get_value), and small text,
// time, byte-order and file helpers. The synchronisation objects are in orqsync.h.
//
// Links nothing of the run-time library: settings_get asks it only when it is already loaded in
// the process, through dlsym.
//
// ORQ.INI is read from one place only, the file the setting ORQ_INI names, else
// /etc/veltranique/ORQ.INI: searching the current directory and PATH would let a planted file
// redirect a program's connections.
//
// State: the daemon settings (written by the daemon's start-up and its console key, read by
// everything; each flag is atomic, so the transport's threads may print while the console key
// toggles the log copy); the ORQ.INI search state and the product-directory cache, each guarded by
// its own leaf mutex (client programs call the transport from several threads). Nothing else is
// taken while either is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct net_endpoint;

// The program-wide values of the daemon. Service mode: systemd started the daemon as its service.
struct DaemonSettings {
  std::atomic<bool> debug_mode{false};
  std::atomic<bool> refuse_remote_listing{false};
  std::atomic<uint32_t> bind_address{0};  // network order; 0 binds every adapter
  std::atomic<int> service_mode{0};
  std::atomic<bool> output_enabled{false};
  std::atomic<bool> plain_output{false};
  std::atomic<bool> log_copy{false};  // the copy to "orqtcp2.log"; off at start
  std::atomic<net_endpoint*> daemon_endpoint{nullptr};
};

extern DaemonSettings daemon_settings;

// ---- Output --------------------------------------------------------------------------------------

// Prints the expansion of format (printf's %d, %x, %s, %ld, %lx; "%l" and another character give
// nothing; "%" and another character give that character; at most 4095 characters) on stream,
// standard output when null. Nothing while output is not enabled. In debug mode without plain
// output the text is led by "HH:MM:SS " and a text longer than 80 characters is folded once at the
// last blank of its first 80 (a line end and eight blanks before the rest). A null format prints
// a line end. With the log copy on the text is appended to "orqtcp2.log" in the current
// directory; a failure there is reported once on the stream and turns the copy off. The text is
// written as it stands, never read as a format again. Answers the characters written.
int trace_print(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets plain output, prints text and a line end to standard output and ends the program with
// exit code 1.
[[noreturn]] void fatal_exit(const char* text);

// ---- Settings ----------------------------------------------------------------------------------

// The value of a setting: cobgetenv of the run-time library (libcobkrns.so, else libcobkrnm.so,
// asked only when already loaded; never loaded for this), else the process environment, the name
// as written, then upper-cased. Answers an allocated copy the caller frees, or null when unset
// or memory is lacking.
char* settings_get(const char* name);

// The value of key in section of ORQ.INI, placed in buffer (size bytes, cut to size - 1
// characters and NUL-ended). Without the file, the section or the key, the default in the same
// way. Answers the text's length; 0, with buffer untouched, when nothing is found and there is no
// default (or size is 0). The file is looked for at the first call; one that no longer opens
// counts as absent until ini_reset. Takes the ORQ.INI lock.
int ini_get_value(const char* section, const char* key, const char* default_value, char* buffer,
                  size_t size);
// Forgets the file found, so that the next look-up searches again.
void ini_reset();
// The search of one open ORQ.INI stream: true, with the value in buffer (cut to size - 1), when
// section holds key. Lines longer than 255 characters are skipped whole; a header opens section
// only when the line without its line end is "[" section "]".
bool ini_find_in_stream(FILE* file, const char* section, const char* key, char* buffer,
                        size_t size);

// Reads one line into line without its line end (LF or CR LF), keeping at most max + 1
// characters. Answers false at the end of the file; *too_long tells a line longer than max
// characters, which was read to its end.
bool read_text_line(FILE* file, std::string& line, size_t max, bool* too_long);

// The port (host order) of service name, or of a service with that alias, over protocol (null:
// any) in a services file: lines of name, port/protocol and aliases, "#" starting a comment.
// The first matching line counts; lines longer than 1023 characters and malformed ports are
// skipped. -1 when the file does not open or holds no such service.
int services_file_port(const char* file, const char* name, const char* protocol);

// ---- Text helpers ------------------------------------------------------------------------------

// Characters before the first blank outside double quotes ('"' toggles quoting); 0 for null.
size_t token_length(const char* text);
// Characters before the first blank; 0 for null.
size_t word_length(const char* text);
// The first c in text; null for a null text, a NUL c, or no c.
const char* find_char(const char* text, char c);
// The first pattern in text; null when absent or either is null.
const char* find_text(const char* text, const char* pattern);
// Copies from source to destination, at most count bytes, stopping after stop (or a NUL) has
// been copied. Answers the destination position after stop, or null when stop was not met.
char* copy_until_char(char* destination, const char* source, char stop, size_t count);
// An allocated copy; null for null or when memory is lacking.
char* text_duplicate(const char* text);
// Compares without case for letters below 0x80, other bytes by value: 0, negative or positive.
// A null text equals null and sorts before any text.
int text_compare_nocase(const char* a, const char* b);
int text_compare_nocase_n(const char* a, const char* b, size_t n);
// The dotted decimal text of address (network order), cut to size - 1; answers buffer.
char* format_ip_address(uint32_t address, char* buffer, size_t size);

// ---- Bytes and time ----------------------------------------------------------------------------

uint16_t get_be16(const unsigned char* bytes);  // 0 for null
uint32_t get_be32(const unsigned char* bytes);  // 0 for null
void put_be16(unsigned char* bytes, uint16_t value);
void put_be32(unsigned char* bytes, uint32_t value);

// Calendar time in seconds.
int64_t time_seconds();
// Milliseconds since system start (the monotonic clock), wrapping at 32 bits.
uint32_t uptime_milliseconds();
// uptime_milliseconds() / 1000.
uint32_t uptime_seconds();
// Gives up the rest of the time slice.
void yield_cpu();
// 1 when one byte at pointer may be read (and written, with write set), else 0. unused is ignored.
int pointer_usable(const void* pointer, uintptr_t unused, int write);

// ---- Files -------------------------------------------------------------------------------------

// The length of an open file, or -1 with errno in *error (0 on success).
long stream_length(FILE* file, int* error);

// Reads the lines of file name (each at most 254 characters with its line end) into buffer (size
// bytes on entry, the bytes used on return). Without text: every line as a NUL-ended string and
// a final NUL. With text: only the first line containing it. Answers 0; 1 the file does not open;
// 2 no line holds text; 6 a line was cut (reading stops when fewer than 3 bytes remain).
int read_file_lines(const char* name, const char* text, char* buffer, size_t* size);

// The product directory, ending in "/": with module (".so" added when it has no "."), the
// directory of that module as loaded, else of the running program; without it (or when neither
// can be had) the RootDir of HKLM SOFTWARE\Veltranique\Corvane\4.0\COBOL\4.0\Setup, quotes
// dropped at both ends and "\" read as "/", where module is looked for in the root, bin,
// base/bin and base/lib. Cached for the process. Answers 0; -1 not found; -2 cut to size - 1.
int find_product_directory(char* buffer, size_t size, const char* module);
// Test seam: forgets the cached directory.
void find_product_directory_forget();
