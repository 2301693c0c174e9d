// Terminal capabilities (concaps.h).
#include "concaps.h"

#include <dlfcn.h>
#include <term.h>

#include <cstdlib>

namespace conm {
namespace {

// Terminal-emulator entries carry no padding that matters; "$<n>" would otherwise reach the screen.
std::string strip_padding(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = p + 2;
      while (*end && *end != '>') ++end;
      if (*end == '>') {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

// setupterm leaves state in the terminal library that del_curterm does not free (its database
// caches). The library is unloaded with this module at the tidy, and that state would be lost at
// every start-up and tidy cycle; kept loaded for the process, it stays reachable and the next
// setupterm reuses it. Nothing is lost when the pin fails: the cycles only leak again.
void pin_terminal_library() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&setupterm), &info) != 0 && info.dli_fname) {
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

std::string cap(const char* id) {
  char* s = tigetstr(id);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return strip_padding(s);
}

// The key strings read from an entry and their words (character 0, scan code low).
struct KeyName {
  const char* id;
  int32_t word;
};
constexpr KeyName kKeyNames[] = {
    {"kf1", 0x3B},  {"kf2", 0x3C},  {"kf3", 0x3D},  {"kf4", 0x3E},   {"kf5", 0x3F},   {"kf6", 0x40},
    {"kf7", 0x41},  {"kf8", 0x42},  {"kf9", 0x43},  {"kf10", 0x44},  {"kf11", 0x85},  {"kf12", 0x86},
    {"kf13", 0x54}, {"kf14", 0x55}, {"kf15", 0x56}, {"kf16", 0x57},  {"kf17", 0x58},  {"kf18", 0x59},
    {"kf19", 0x5A}, {"kf20", 0x5B}, {"kf21", 0x5C}, {"kf22", 0x5D},  {"khome", 0x47}, {"kend", 0x4F},
    {"kpp", 0x49},  {"knp", 0x51},  {"kich1", 0x52}, {"kdch1", 0x53}, {"kcuu1", 0x48}, {"kcud1", 0x50},
    {"kcuf1", 0x4D}, {"kcub1", 0x4B}, {"kcbt", 0x0F}};

void builtin_xterm(TermCaps* c) {
  c->name = "xterm";
  c->builtin = true;
  c->colours = 256;
  c->sgr0 = "\033(B\033[m";
  c->bold = "\033[1m";
  c->rev = "\033[7m";
  c->smul = "\033[4m";
  c->blink = "\033[5m";
  c->smcup = "\033[?1049h";
  c->rmcup = "\033[?1049l";
  c->smkx = "\033[?1h\033=";
  c->rmkx = "\033[?1l\033>";
  c->civis = "\033[?25l";
  c->cnorm = "\033[?12l\033[?25h";
  c->bel = "\007";
  c->clear = "\033[H\033[2J";
  c->smacs = "\033(0";
  c->rmacs = "\033(B";
  c->acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  c->ind = "\n";
  c->ri = "\033M";
  c->cup = "\033[%i%p1%d;%p2%dH";
  c->csr = "\033[%i%p1%d;%p2%dr";
  c->setaf = "\033[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  c->setab = "\033[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m";
  c->keys = {{"\033OA", 0x48},    {"\033OB", 0x50},    {"\033OC", 0x4D},    {"\033OD", 0x4B},
             {"\033OH", 0x47},    {"\033OF", 0x4F},    {"\033[5~", 0x49},   {"\033[6~", 0x51},
             {"\033[2~", 0x52},   {"\033[3~", 0x53},   {"\033[Z", 0x0F},    {"\033OP", 0x3B},
             {"\033OQ", 0x3C},    {"\033OR", 0x3D},    {"\033OS", 0x3E},    {"\033[15~", 0x3F},
             {"\033[17~", 0x40},  {"\033[18~", 0x41},  {"\033[19~", 0x42},  {"\033[20~", 0x43},
             {"\033[21~", 0x44},  {"\033[23~", 0x85},  {"\033[24~", 0x86}};
}

}  // namespace

bool caps_load(const char* name, int fd, TermCaps* caps) {
  *caps = TermCaps{};
  int err = 0;
  // err 1: found; 0: unknown entry; -1: no database. Never the exiting form (null err).
  TERMINAL* previous = cur_term;
  pin_terminal_library();
  if (setupterm(name, fd, &err) != 0 || err != 1) {
    set_curterm(previous);
    builtin_xterm(caps);
    return true;
  }
  TERMINAL* mine = cur_term;
  const char* term = name ? name : std::getenv("TERM");
  caps->name = term ? term : "";
  caps->cup = cap("cup");
  int colours = tigetnum("colors");
  caps->sgr0 = cap("sgr0");
  caps->bold = cap("bold");
  caps->rev = cap("rev");
  caps->smul = cap("smul");
  caps->blink = cap("blink");
  caps->smcup = cap("smcup");
  caps->rmcup = cap("rmcup");
  caps->smkx = cap("smkx");
  caps->rmkx = cap("rmkx");
  caps->civis = cap("civis");
  caps->cnorm = cap("cnorm");
  caps->bel = cap("bel");
  caps->clear = cap("clear");
  caps->smacs = cap("smacs");
  caps->rmacs = cap("rmacs");
  caps->acsc = cap("acsc");
  caps->ind = cap("ind");
  caps->ri = cap("ri");
  caps->csr = cap("csr");
  caps->setaf = cap("setaf");
  caps->setab = cap("setab");
  caps->colours = caps->setaf.empty() || colours < 0 ? 0 : colours;
  for (const KeyName& k : kKeyNames) {
    std::string s = cap(k.id);
    if (!s.empty()) caps->keys.emplace_back(std::move(s), k.word);
  }
  set_curterm(previous);
  del_curterm(mine);
  return !caps->cup.empty();
}

std::string caps_param(const std::string& format, int p1, int p2) {
  if (format.empty()) return {};
  const char* s = tiparm(format.c_str(), p1, p2);
  return s ? strip_padding(s) : std::string{};
}

}  // namespace conm
