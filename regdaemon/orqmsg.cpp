// The message catalogue (see orqmsg.h for what this module owns).
#include "regdaemon/orqmsg.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "regdaemon/orqutils.h"

namespace {

// Buffers that hold such a line are declared one byte larger, for the terminator.
constexpr size_t kLineMax = 255;      // a composed or language-file line
constexpr size_t kExpandedMax = 254;  // a message with its inserts
// The offset is fixed, so a line's text is taken from its sixth character whatever the number
// before it looks like: "0118 E ORQTCP2..." gives "E ORQTCP2...". A line of five characters or
// fewer has an empty text.
constexpr size_t kTextOffset = 5;     // a language-file line's text follows "nnnn "

// The built-in texts. Numbers 0 to 80 explain transport results, 100 to 126 are the daemon's,
// 130 to 167 the directory server's.
constexpr const char* kCatalogue[kMessageCount] = {
    /*   0 */ "I A %s call has completed correctly.",
    /*   1 */ "I A %s call has timed-out.",
    /*   2 */ "W Buffer too short for incoming data.",
    /*   3 */ "E An invalid parameter was passed to ORQ.",
    /*   4 */ "W A clash of service names was detected on this machine.",
    /*   5 */ "E A clash of service names was detected on the network.",
    /*   6 */ "E An invalid server or machine name was presented to %s.",
    /*   7 */ "W A sessionid was presented to %s which had already been closed.",
    /*   8 */ "E A response failure has been detected on the given connection.",
    /*   9 */ "E A general error condition was detected.",
    /*  10 */ "W %s is out of resources, try again when other requests have completed.",
    /*  11 */ "E %s process has run out of memory.",
    /*  12 */ "E No service was found to connect to the requested client call.",
    /*  13 */ "E The address specified could not be connected to.",
    /*  14 */ "E An error occurred when creating an endpoint.",
    /*  15 */ "E A %s transport failure has occurred.",
    /*  16 */ "E Cannot find %s2 - %s cannot be used without a %s2 process.",
    /*  17 */ "E A %s transport connection failure has occurred.",
    /*  18 */ "I An asynchronous call has not completed yet.",
    /*  19 */ "I An asynchronous call has completed correctly.",
    /*  20 */ "W An asynchronous call has completed part 1 of a 2 part operation.",
    /*  21 */ "E Error closing session, this may be a network or operating system fault.",
    /*  22 */ "E %s could not de-register a service. There may be a transport fault.",
    /*  23 */ "E %s failed to accept a new client due to an transport error.",
    /*  24 */ "E Hangup was unable to close a session, there may still be queued data.",
    /*  25 */ "E Transport initialization failure ORQ_Initclient could not find %s2.",
    /*  26 */ "E Transport failure, the client could not make a connection.",
    /*  27 */ "E ORQ_Query call was made with an invalid async handle.",
    /*  28 */ "E ORQ_Wait call was made with an invalid async handle.",
    /*  29 */ "E Parameters were passed to %s in an unusable order.",
    /*  30 */ "E A %s listen call failed, please re-try with fewer active connections.",
    /*  31 */ "E ORQ_Read failed due to a transport problem.",
    /*  32 */ "E ORQ_Transact was unable to send data due to transport errors.",
    /*  33 */ "E ORQ_Transact was unable to receive data due to a transport error.",
    /*  34 */ "E %s could not find an 'zkcobol' port in the 'services' file.",
    /*  35 */ "E The far end of a connection has been reset.",
    /*  36 */ "E No %s2 process was detected %s could not de-register the service.",
    /*  37 */ "E An invalid service handle was presented to %s.",
    /*  38 */ "E An Invalid async request handle was presented to ORQ_Wait or ORQ_Query.",
    /*  39 */ "W DANGER: data buffer crossed a segment boundary, data was truncated.",
    /*  40 */ "E A call to ORQ_SuspendXXXXXX was made before a call to ORQ_ResumeXXXXXX.",
    /*  41 */ "E A call to initialize the %s transport provider has failed.",
    /*  42 */ "E %s could not attach to a Network Server. Please check your network.",
    /*  43 */ "E Cannot connect to an incompatible version of %s.",
    /*  44 */ "E %s could not register a service, this may be a network error.",
    /*  45 */ "E A bad address was passed to a %s initialisation call.",
    /*  46 */ "E %s failed to allocate an APPC session, ensure that Local LU is defined.",
    /*  47 */ "E %s call failed, %s has already terminated operations.",
    /*  48 */ "E A bad data buffer location was passed to %s.",
    /*  49 */ "E ORQ_Trace was unable to start debug output for %s.",
    /*  50 */ "E The requested debug output file could not be opened for ORQ_Trace.",
    /*  51 */ "E An unexpected internal ORQ error has occurred.",
    /*  52 */ "",
    /*  53 */ "",
    /*  54 */ "",
    /*  55 */ "W Cannot send or receive data on a suspended session.",
    /*  56 */ "E Client found a registered service but could not make a connection.",
    /*  57 */ "",
    /*  58 */ "",
    /*  59 */ "",
    /*  60 */ "E %s does not support the requested operation.",
    /*  61 */ "E The requested operation has been disabled.",
    /*  62 */ "E %s SSL_new call failed - internal resource limitation error.",
    /*  63 */ "E %s SSL_Connect call failed - maybe an un-trusted Server.",
    /*  64 */ "E SSL could not obtain a certificate from the peer on this link",
    /*  65 */ "E SSL Configuration Error, All connection methods disabled - could not connect",
    /*  66 */ "E %s SSL_accept call failed due to invalid client credentials",
    /*  67 */ "E An eror was found in the 'publicname' parameter syntax.",
    /*  68 */ "E An error was found in the 'machinenamne' parameter syntax.",
    /*  69 */ "E SSL Configuration requires a CA Root certificate, none was found.",
    /*  70 */ "E SSL Configuration error, ID certificate file not found or corrupted.",
    /*  71 */ "E SSL Configuration error, ID certificate format not acceptable, use PEM or DER files.",
    /*  72 */ "E SSL Configuration error, ID certificate password incorrect.",
    /*  73 */ "E SSL Configuration error, ID private keyfile not found or corrupted",
    /*  74 */ "E SSL Configuration error, ID keyfile password incorrect.",
    /*  75 */ "E SSL Configuration error, Password incorrect or Certificate and Keyfiles do not match",
    /*  76 */ "E SSL Server connection context error, internal error.",
    /*  77 */ "E SSL Connection error, Peer ID certificate location content and actual address do not match",
    /*  78 */ "E SSL Connection error, peer certficate has no subject field content",
    /*  79 */ "E SSL Connection error, peer certificate has no issuer detail - cannot verify with a CA issuer",
    /*  80 */ "W SSL Connection error, peer certificate has no revocation list address.",
    /*  81 */ "",
    /*  82 */ "",
    /*  83 */ "",
    /*  84 */ "",
    /*  85 */ "",
    /*  86 */ "",
    /*  87 */ "",
    /*  88 */ "",
    /*  89 */ "",
    /*  90 */ "",
    /*  91 */ "",
    /*  92 */ "",
    /*  93 */ "",
    /*  94 */ "",
    /*  95 */ "",
    /*  96 */ "",
    /*  97 */ "",
    /*  98 */ "",
    /*  99 */ "",
    /* 100 */ "ORQTCP2 - the service registration daemon of the Veltranique network services.",
    /* 101 */ "ORQTCP2 Version %s",
    /* 102 */ "I Usage:",
    /* 103 */ "-v  Show version information.",
    /* 104 */ "-d  Show debug information.",
    /* 105 */ "All options are mutually exclusive.",
    /* 106 */ "-i  Install ORQTCP2 as a service: do not show debug console.",
    /* 107 */ "-c  Install ORQTCP2 as a service: show debug console.",
    /* 108 */ "-u  Remove ORQTCP2 as a service.",
    /* 109 */ "I ORQTCP2 has been successfully installed as a service.",
    /* 110 */ "W ORQTCP2 is already installed as a service.",
    /* 111 */ "E Failed to add ORQTCP2 as a service. Failure code = %d.",
    /* 112 */ "I ORQTCP2 has successfully been removed as a service.",
    /* 113 */ "W ORQTCP2 is not installed as a service.",
    /* 114 */ "E Failed to remove ORQTCP2 as a service. Failure code = %d.",
    /* 115 */ "E You must have Administrator authority for this operation.",
    /* 116 */ "W Services are not currently supported on this operating system.",
    /* 117 */ "E ORQTCP2 failed to initialize the network. Ensure TCP/IP is loaded.",
    /* 118 */ "E ORQTCP2 could not find port number for zkcobol in the 'services' file.",
    /* 119 */ "E ORQTCP2 could not create a network endpoint.",
    /* 120 */ "E ORQTCP2 initialization failed, the 'zkcobol' port address is in use.",
    /* 121 */ "E ORQTCP2 must be run with System Administrator permissions.",
    /* 122 */ "E ORQTCP2 could not open a network connection, check your system status.",
    /* 123 */ "-n  Bind to specific adapter e.g. -n 192.0.2.10",
    /* 124 */ "-dn Bind to specific adapter and show debug information.",
    /* 125 */ "-r  Refuse access to remote administrators.",
    /* 126 */ "ORQTCP2 is starting the Veltranique Directory Server:",
    /* 127 */ "",
    /* 128 */ "",
    /* 129 */ "",
    /* 130 */ "Veltranique Directory Server - the directory of named network services.",
    /* 131 */ "Veltranique Directory Server daemon: Version %s",
    /* 132 */ "I Usage:",
    /* 133 */ "-v  Show version information.",
    /* 134 */ "-d  Show debug information.",
    /* 135 */ "The c, e, i, l, q, m, s, u, v options are mutually exclusive.",
    /* 136 */ "-i  Install as a service: do not show debug console.",
    /* 137 */ "-c  Install as a service: show debug console.",
    /* 138 */ "-u  Remove as a service.",
    /* 139 */ "I Successfully installed as a service.",
    /* 140 */ "W Already installed as a service.",
    /* 141 */ "E Failed to add as a service. Failure code = %s.",
    /* 142 */ "I Successfully removed as a service.",
    /* 143 */ "W Not installed as a service.",
    /* 144 */ "E Failed to remove as a service. Failure code = %s.",
    /* 145 */ "E You must have Administrator authority for this operation.",
    /* 146 */ "W Services are not currently supported on this operating system.",
    /* 147 */ "E Failed to initialize the network. Ensure TCP/IP is loaded.",
    /* 148 */ "E Could not find port number for zkcobol service in the TCP 'services' file.",
    /* 149 */ "E Could not create a network endpoint.",
    /* 150 */ "E Initialization failed, check the 'zkcobol' port address is not already in use.",
    /* 151 */ "E Directory Server must be run with System Administrator permissions.",
    /* 152 */ "E Could not open a network connection, check your system status.",
    /* 153 */ "-n  Bind to specific adapter e.g. -n 192.0.2.10",
    /* 154 */ "-dn Bind to specific adapter and show debug information.",
    /* 155 */ "-r  Refuse access to administration GUI.",
    /* 156 */ "-e  Export ZKDS user information to an LDIF file.",
    /* 157 */ "-l  Export ZKDS schema as an LDIF file.",
    /* 158 */ "-z  Override initial repository location.",
    /* 159 */ "-k  Use SSL and specify SSL certificate, keyfile and password.",
    /* 160 */ "-q  Return ZKDS Windows service status.",
    /* 161 */ "-m  Display current repository path.",
    /* 162 */ "-o  Specify alternate ZKDS options file.",
    /* 163 */ "-p  Bind to a non-standard port.",
    /* 164 */ "-s  Request controlled shutdown.",
    /* 165 */ "-j  Override journal path.",
    /* 166 */ "  Exclusive command options:",
    /* 167 */ "  ZKDS startup options:",
};

// Copies text cut to size - 1; answers 0, or 2 when it was cut.
int place(char* buffer, size_t size, std::string_view text, size_t* length) {
  // With no room even for the terminator nothing may be written, and size - 1 below would wrap
  // round to a huge count.
  if (size == 0) {
    if (length) *length = 0;
    return kMsgCut;
  }
  // The comparison is strict because one byte is kept for the terminator. With size 4, "abc" fits
  // whole, while "abcd" is stored as "abc" with length 3 and answers kMsgCut.
  const size_t n = text.size() < size ? text.size() : size - 1;
  // memcpy needs text to lie outside buffer, so a caller that rewrites a buffer in place must
  // build the new text elsewhere first, as message_insert_args does.
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (length) *length = n;
  return n < text.size() ? kMsgCut : kMsgOk;
}

// Reads a line of at most kLineMax characters without its line end; longer lines are skipped
// whole. false at the end of the file.
bool next_line(FILE* file, std::string& line) {
  bool too_long = false;
  while (read_text_line(file, line, kLineMax, &too_long))
    if (!too_long) return true;
  // Reached when the reader has no more lines, so an overlong last line also ends in false.
  return false;
}

// The number a language-file line starts with (blanks before it allowed), or -1.
long leading_number(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  // The cast is needed because isdigit is undefined for negative char values, which bytes above
  // 127 can be in a language file.
  if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  long n = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    n = n * 10 + (line[i] - '0');
    // The cap stops the sum long before a long could overflow on an endless run of digits; such a
    // line then counts as having no number.
    if (n > 1'000'000) return -1;
  }
  return n;
}

// The raw text of a message: the language file's when it has it, else the built-in one.
// Answers 0 or 54.
int raw_text(int number, std::string& text) {
  FILE* file = nullptr;
  // The file is opened and searched from its start for each message, so a changed locale or COBDIR
  // takes effect at the next call. Having no language file is no error here: the built-in text is
  // used.
  if (language_file_open(&file) == kMsgOk) {
    char line[kLineMax + 1];
    const bool found = language_file_find(file, number, line, sizeof line);
    file_close(file);
    if (found) {
      text = line;
      return kMsgOk;
    }
  }
  // The range is checked after the file search, so a language file may supply numbers that the
  // built-in catalogue lacks. The check also guards the index below.
  if (number < 0 || number >= kMessageCount) return kMsgNoSuchMessage;
  text = kCatalogue[number];
  return kMsgOk;
}

// Expands the placeholders of text with the typed inserts.
std::string expand(std::string_view text, std::initializer_list<MsgInsert> inserts) {
  std::string out;
  // Inserts are used up from left to right, one for each %d, %x, %ld, %lx or %s. In "Cannot find
  // %s2 - %s cannot" the first insert is followed by a literal 2, and the second %s takes the next
  // insert.
  const MsgInsert* next = inserts.begin();
  // Appends as much of s as still fits. The subtraction cannot wrap, because the loop runs its
  // body with out below kExpandedMax and each step adds one character or goes through this cut.
  auto add = [&](std::string_view s) {
    out.append(s.substr(0, kExpandedMax - out.size() < s.size() ? kExpandedMax - out.size()
                                                                : s.size()));
  };
  char number[32];
  for (size_t i = 0; i < text.size() && out.size() < kExpandedMax; ++i) {
    // A percent sign that ends the text has no letter to go with it and is copied as it stands.
    if (text[i] != '%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    bool is_long = false;
    // The l counts as a size mark when d or x follows. Otherwise it goes to the default case
    // below, and "%ls" comes out as "ls" without using an insert.
    if (c == 'l' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 'x')) {
      is_long = true;
      c = text[++i];
    }
    const MsgInsert* insert = nullptr;
    // The insert is taken before its kind is checked. One of the wrong kind is therefore used up
    // and prints nothing, and the inserts after it keep their places. Once the list is exhausted,
    // further placeholders also vanish from the text.
    if (c == 'd' || c == 'x' || c == 's') insert = next != inserts.end() ? next++ : nullptr;
    switch (c) {
      case 'd':
      case 'x':
        if (insert && insert->kind == MsgInsert::kNumber) {
          // %d and %ld print alike, since the insert holds a long. For hexadecimal the size
          // matters: without the l the value is first reduced to an unsigned int, so -1 gives
          // ffffffff where a 64-bit long under %lx gives sixteen f's.
          if (c == 'd') std::snprintf(number, sizeof number, "%ld", insert->number);
          else if (is_long) std::snprintf(number, sizeof number, "%lx", insert->number);
          else std::snprintf(number, sizeof number, "%x", static_cast<unsigned>(insert->number));
          add(number);
        }
        break;
      case 's':
        // A null text insert prints nothing, like a missing one.
        if (insert && insert->kind == MsgInsert::kText && insert->text)
          add(std::string_view(insert->text).substr(0, kExpandedMax));
        break;
      default:
        // Any other letter loses its percent sign and stays, which is also how "%%" becomes a
        // single "%".
        out.push_back(c);
    }
  }
  return out;
}

// Puts the prefix before a text: component, hyphen, number in at least four digits, then the text
// with no blank between. Component "ORQTCP2" and number 117 give "ORQTCP2-0117E ORQTCP2 failed to
// initialize...". The two flags drop their parts independently, and with both set the text stands
// alone.
std::string compose(std::string_view text, int number, const char* component, int flags) {
  std::string line;
  if (!(flags & kMsgNoComponent)) {
    // A null component leaves its hyphen in place ("-0117E ..."); kMsgNoComponent is what removes
    // both.
    if (component) line = component;
    line += '-';
  }
  if (!(flags & kMsgNoNumber)) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", number);
    line += digits;
  }
  line.append(text);
  // An expanded text may already be 254 characters long, so the prefix can push the line over the
  // limit. The cut falls on the end of the text, and callers with a buffer of kLineMax + 1 bytes
  // get the whole line.
  if (line.size() > kLineMax) line.resize(kLineMax);
  return line;
}

// The user's language by the language code of a locale name language_TERRITORY.codeset@modifier.
int locale_language(const char* locale) {
  struct Language {
    const char* code;
    int number;
  };
  // The numbers select the language file: 8 leads to ORQ08.LNG. The three Norwegian codes share
  // number 10.
  static constexpr Language kLanguages[] = {
      {"da", 3},  {"de", 8},  {"en", 1},  {"es", 12}, {"fi", 6},  {"fr", 7}, {"it", 9},
      {"ja", 20}, {"nl", 4},  {"nb", 10}, {"nn", 10}, {"no", 10}, {"pt", 11}, {"sv", 13},
  };
  // Names whose language part is not two characters, such as "C", "POSIX" or "C.UTF-8", get
  // language 1. Past this test locale[0] and locale[1] exist and locale[2] is a separator or the
  // terminator, so the reads below stay inside the string.
  if (std::strcspn(locale, "_.@") != 2) return 1;
  const char code[3] = {static_cast<char>(std::tolower(static_cast<unsigned char>(locale[0]))),
                        static_cast<char>(std::tolower(static_cast<unsigned char>(locale[1]))),
                        '\0'};
  // The territory is what follows an underscore. In "de.UTF-8" or "de@euro" there is none, and the
  // empty string matches neither special case below.
  const char* territory = locale[2] == '_' ? locale + 3 : "";
  for (const Language& l : kLanguages) {
    if (std::strcmp(code, l.code) != 0) continue;
    // Two territories have a number of their own: "en_GB.UTF-8" gives 5 where other English
    // locales give 1, and "fr_CA" gives 2 where other French ones give 7. Comparing two characters
    // lets a codeset or modifier follow.
    if (l.number == 1 && std::strncmp(territory, "GB", 2) == 0) return 5;
    if (l.number == 7 && std::strncmp(territory, "CA", 2) == 0) return 2;
    return l.number;
  }
  return 1;
}

}  // namespace

// The variables are tried in the POSIX order of precedence, and the first non-empty one decides
// even when its language is not in the table. LC_ALL=C with LANG=de_DE therefore gives 1, not 8.
int language_number() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && value[0]) return locale_language(value);
  }
  return 1;
}

// Searches the directories of COBDIR in order for the user's language file. On success the caller
// owns the stream and closes it with file_close; otherwise *file is null and the answer is
// kMsgNoLanguageFile, whether COBDIR is unset or no directory holds a file that opens.
int language_file_open(FILE** file) {
  *file = nullptr;
  char name[16];
  std::snprintf(name, sizeof name, "ORQ%02d.LNG", language_number());
  // File names are case-sensitive on Linux, so the lower-case form is tried as well, after the
  // upper-case one in each directory.
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  char* cobdir = settings_get("COBDIR");
  if (!cobdir) return kMsgNoLanguageFile;
  // dirs is a view into cobdir, so cobdir may be freed only after the loop.
  std::string_view dirs(cobdir);
  while (!dirs.empty() && !*file) {
    const size_t end = dirs.find_first_of(":;");
    const std::string dir(dirs.substr(0, end));
    // The rest of the list is stepped to before the checks below, so that skipping an empty entry
    // still moves on. With "/a::/b/" the values of dir are "/a", "" and "/b/".
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    if (dir.empty()) continue;
    // Both names are tried in one directory before the next, so an earlier directory wins
    // whichever case its file name has. The slash is added only where the entry lacks one, so "/a"
    // gives "/a/ORQ08.LNG".
    for (const std::string& base : {std::string(name), lower}) {
      const std::string path = dir + (dir.back() == '/' ? "" : "/") + base;
      // The "e" in the mode is the glibc close-on-exec flag: a program started by this process
      // does not inherit the descriptor.
      if ((*file = std::fopen(path.c_str(), "re"))) break;
    }
  }
  std::free(cobdir);
  return *file ? kMsgOk : kMsgNoLanguageFile;
}

// Looks for the message from the file's current position and takes the first line as the header,
// so the stream must stand at its start. A second search needs a rewind or a fresh open. The text
// found still carries its severity letter and placeholders, and is cut to size without notice.
bool language_file_find(FILE* file, int number, char* text, size_t size) {
  std::string line;
  if (!next_line(file, line)) return false;  // the header
  while (next_line(file, line)) {
    // The file counts from one and the catalogue from zero: message 117 stands on the line that
    // starts with 0118. Lines without a number give -1 and are passed over for any valid message
    // number.
    if (leading_number(line) != static_cast<long>(number) + 1) continue;
    place(text, size, line.size() > kTextOffset ? std::string_view(line).substr(kTextOffset) : "",
          nullptr);
    return true;
  }
  return false;
}

// Answers a message with its prefix but with the placeholders left unexpanded. The source is
// strictly the one asked for: a message missing from the language file is not looked up in the
// built-in catalogue, unlike in message_get. On kMsgNoLanguageFile or kMsgNoSuchMessage, buffer
// and length are left untouched.
int message_fetch(bool from_file, int number, char* buffer, size_t size, size_t* length,
                  int flags, const char* component) {
  std::string text;
  if (from_file) {
    FILE* file = nullptr;
    if (language_file_open(&file) != kMsgOk) return kMsgNoLanguageFile;
    char line[kLineMax + 1];
    const bool found = language_file_find(file, number, line, sizeof line);
    file_close(file);
    if (!found) return kMsgNoSuchMessage;
    text = line;
  } else {
    if (number < 0 || number >= kMessageCount) return kMsgNoSuchMessage;
    text = kCatalogue[number];
  }
  return place(buffer, size, compose(text, number, component, flags), length);
}

// Adds the prefix to a text the caller already holds, with no lookup and no expansion. A null text
// counts as empty. The result is the stored length, so a cut made by a small buffer is not
// reported separately.
size_t message_compose(char* out, size_t size, const char* text, bool from_file, int number,
                       const char* component, int flags, size_t* length) {
  std::string_view body = text ? text : "";
  // With from_file set, text is a whole language-file line, and its number column is dropped
  // before the new number goes in front.
  if (from_file) body = body.size() > kTextOffset ? body.substr(kTextOffset) : "";
  // Only the first line is kept. When there is no line end, find_first_of answers npos and substr
  // keeps everything.
  body = body.substr(0, body.find_first_of("\r\n"));
  size_t n = 0;
  place(out, size, compose(body, number, component, flags), &n);
  if (length) *length = n;
  return n;
}

// The full path to a finished message: raw text from the language file or the catalogue, then the
// inserts, then the prefix. Inserts go in before the prefix, so a percent sign in component is not
// taken for a placeholder. When no text is found, buffer and length stay untouched; a cut line is
// still stored and answers kMsgCut.
int message_get(int number, char* buffer, size_t size, size_t* length, const char* component,
                int flags, std::initializer_list<MsgInsert> inserts) {
  std::string text;
  const int rc = raw_text(number, text);
  if (rc != kMsgOk) return rc;
  return place(buffer, size, compose(expand(text, inserts), number, component, flags), length);
}

// Replaces placeholders of another form than expand's: a pair of percent signs with anything
// between them. What stands between is not looked at; the arguments go in by order. "Copy %1% to
// %2%" with "a" and "b" gives "Copy a to b". The text is rewritten in its own buffer of size
// bytes.
size_t message_insert_args(char* text, size_t size, size_t* length, int count,
                           const char* const* args) {
  constexpr int kMaxArgs = 10;
  // Working from a copy lets place write the result back over text.
  const std::string in(text ? text : "");
  std::string out;
  int used = 0;
  size_t i = 0;
  while (i < in.size()) {
    const size_t open = in.find('%', i);
    // When no opening sign is left, close takes over npos. Searching from open + 1 would wrap to 0
    // and start again at the front of the text.
    const size_t close = open == std::string::npos ? open : in.find('%', open + 1);
    // An unpaired percent sign is no placeholder and is copied with the rest of the text.
    if (close == std::string::npos) {
      out.append(in, i, std::string::npos);
      break;
    }
    out.append(in, i, open - i);
    const char* arg = nullptr;
    // A single argument fills every placeholder: "Copy %1% to %2%" with just "a" gives "Copy a to
    // a". Otherwise each argument is used once, and placeholders beyond count or beyond the tenth
    // are removed.
    if (count == 1) arg = args[0];
    else if (used < count && used < kMaxArgs) arg = args[used++];
    if (arg) out += arg;
    // Scanning goes on behind the closing sign in the input, so percent signs inside an inserted
    // argument are not expanded again.
    i = close + 1;
  }
  if (out.size() > kLineMax) out.resize(kLineMax);
  size_t n = 0;
  if (text) place(text, size, out, &n);
  if (length) *length = n;
  return n;
}

// Fills buffer with the messages from 0 upwards, each ended by a NUL, and one more NUL after the
// last. Empty messages also leave a bare NUL, so two in a row do not prove the end; position gives
// the number of bytes used. Answers kMsgCut when a message no longer fits, with the whole ones
// before it kept.
int message_list_all(char* buffer, size_t size, size_t* position, const char* insert) {
  size_t used = 0;
  int rc = kMsgOk;
  char line[kLineMax + 1];
  // The loop has no upper bound of its own: it ends at the first number found in neither source,
  // so a language file that continues past the catalogue lengthens the list.
  for (int number = 0;; ++number) {
    const bool daemon = number >= 100;
    size_t n = 0;
    // Numbers from 100 carry the ORQTCP2 prefix, the lower ones just their number. One insert is
    // passed, so in a text with several placeholders the later ones come out empty, as does a %d,
    // which does not accept a text insert.
    const int got =
        message_get(number, line, sizeof line, &n, daemon ? "ORQTCP2" : nullptr,
                    daemon ? 0 : kMsgNoComponent, {msg_text(daemon ? "99" : insert)});
    if (got == kMsgNoSuchMessage) break;
    std::string raw;
    // The raw text has to be fetched again because the composed line is not empty even for an
    // empty message: number 52 would give "0052".
    raw_text(number, raw);
    if (raw.empty()) n = 0;  // an empty text is listed empty, without its prefix
    // The 2 stands for this entry's NUL and the closing one. Keeping to it leaves used below size
    // after each entry, so the closing NUL fits even when the list is cut.
    if (used + n + 2 > size) {
      rc = kMsgCut;
      break;
    }
    std::memcpy(buffer + used, line, n);
    buffer[used + n] = '\0';
    used += n + 1;
  }
  // The test fails only for a size of 0, where nothing may be written.
  if (used < size) buffer[used++] = '\0';
  if (position) *position = used;
  return rc;
}

// Answers -1 for a null stream as well as for a failed close. After fclose the stream is gone even
// if the close failed, so the caller must not use or close it again.
int file_close(FILE* stream) { return stream && std::fclose(stream) == 0 ? 0 : -1; }
