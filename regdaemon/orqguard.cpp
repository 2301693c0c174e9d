// Allowed senders, counters and their rate-limited event-log lines. See orqguard.h.
#include "regdaemon/orqguard.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/eventlog.h"
#include "regdaemon/orqutils.h"

namespace {

// Names the setting and the key in ORQ.INI alike, and opens the log line for an ignored entry.
constexpr const char* kAllowSetting = "ORQTCP2_REGISTER_FROM";
constexpr int64_t kSenderQuiet = 60;  // seconds before a refused sender is named again

// Indexed by DaemonCount in write_count_line, so the texts must stay in the order of that
// enumeration.
constexpr const char* kKindText[kCountKinds] = {
    "malformed datagrams", "refused requests", "datagrams longer than the receive buffer",
    "dropped datagrams"};

// One entry "a.b.c.d" or "a.b.c.d/n" into a rule; false when it is neither.
bool parse_entry(const std::string& entry, AllowRule* rule) {
  const size_t slash = entry.find('/');
  // Without a slash, find gives npos and substr takes the whole entry.
  const std::string address = entry.substr(0, slash);
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  unsigned bits = 32;
  if (slash != std::string::npos) {
    const std::string count = entry.substr(slash + 1);
    // One or two digits keep atoi within 0 to 99 and shut out signs, blanks and an empty count; 33
    // to 99 fail the range test after it.
    if (count.empty() || count.size() > 2 ||
        count.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = static_cast<unsigned>(std::atoi(count.c_str()));
    if (bits > 32) return false;
  }
  // Shifting a 32-bit word by 32 is undefined, so /0 gets its mask directly. For /24 the shift is
  // 8 and the mask 0xFFFFFF00.
  rule->mask = bits == 0 ? 0 : ~0u << (32 - bits);
  rule->network = ntohl(parsed.s_addr) & rule->mask;
  return true;
}

// Whether a refusal line named sender less than kSenderQuiet seconds ago: named at second 100, it
// is held back up to 159 and may be named again from 160. A time of 0 marks an unused slot.
bool sender_named_lately(Daemon& d, uint32_t sender, int64_t now) {
  for (const NamedSender& named : d.named)
    if (named.at != 0 && named.address == sender && now - named.at < kSenderQuiet) return true;
  return false;
}

// Remembers sender in the slot named longest ago.
void remember_sender(Daemon& d, uint32_t sender, int64_t now) {
  NamedSender* oldest = &d.named[0];
  for (NamedSender& named : d.named) {
    // A sender already held takes its own slot again, so it cannot fill several and push others
    // out.
    if (named.address == sender) {
      oldest = &named;
      break;
    }
    // Unused slots have time 0 and are therefore taken before a remembered sender is forgotten.
    if (named.at < oldest->at) oldest = &named;
  }
  *oldest = {sender, now};
}

}  // namespace

void parse_allow_list(const char* text, std::vector<AllowRule>* rules,
                      std::vector<std::string>* bad) {
  if (!text) return;
  const std::string all = text;
  size_t at = 0;
  while (at < all.size()) {
    const size_t start = all.find_first_not_of(", \t", at);
    if (start == std::string::npos) break;
    size_t end = all.find_first_of(", \t", start);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(start, end - start);
    AllowRule rule{};
    if (parse_entry(entry, &rule))
      rules->push_back(rule);
    else
      bad->push_back(entry);
    at = end;
  }
}

void load_allow_list(Daemon& d) {
  // The old rules go first, so a reload replaces the list instead of adding to it.
  d.allow.clear();
  std::unique_ptr<char, decltype(&std::free)> setting(settings_get(kAllowSetting), &std::free);
  char from_ini[1024] = "";
  const char* text = setting.get();
  // The file is asked only when the setting is absent; a setting that is present but blank gives
  // an empty list.
  if (!text && ini_get_value("orqtcp-base", kAllowSetting, nullptr, from_ini, sizeof from_ini) > 0)
    text = from_ini;
  std::vector<std::string> bad;
  parse_allow_list(text, &d.allow, &bad);
  for (const std::string& entry : bad) {
    const std::string line = std::string(kAllowSetting) + ": ignored \"" + entry +
                             "\", neither an address nor a.b.c.d/n";
    eventlog_write(kDaemonIdentity, kEventLogWarning, line.c_str());
    ORQ_DEBUG(d, "%s\n", line.c_str());
  }
}

bool address_is_loopback_net(uint32_t address) { return (ntohl(address) >> 24) == 127; }

bool address_is_local(const Daemon& d, uint32_t address) {
  if (address_is_loopback_net(address)) return true;
  if (address == d.own_address && address != kAnyMachine) return true;
  for (uint32_t own : d.own_list)
    if (own == address) return true;
  return false;
}

bool sender_allowed(const Daemon& d, uint32_t address) {
  if (address == d.loopback) return true;
  if (address != kAnyMachine && address == d.own_address) return true;
  for (uint32_t own : d.own_list)
    if (own == address && !address_is_loopback_net(own)) return true;
  const uint32_t host = ntohl(address);
  for (const AllowRule& rule : d.allow)
    if ((host & rule.mask) == rule.network) return true;
  return false;
}

namespace {

// The kind's line: its count since the last line, and for a refusal the sender and the name
// unless the sender was named within the last minute (named false: never).
void write_count_line(Daemon& d, DaemonCount kind, int64_t now, bool named, uint32_t sender,
                      const char* name) {
  CountLog& count = d.counts[kind];
  const bool name_sender = named && kind == kCountRefused && !sender_named_lately(d, sender, now);
  char line[512];
  int n = std::snprintf(line, sizeof line, "%s: %llu since the last report (%llu in all)",
                        kKindText[kind], static_cast<unsigned long long>(count.since_line),
                        static_cast<unsigned long long>(count.total));
  // Keeps line + n inside the buffer: after a failed or cut snprintf nothing is appended.
  if (name_sender && n > 0 && static_cast<size_t>(n) < sizeof line) {
    char dotted[16];
    // The name is the sender's: a byte that is not printable is shown as '?', so that no
    // record of the log can be forged with it.
    char shown[129];
    size_t length = 0;
    for (const char* p = name ? name : ""; *p && length < sizeof shown - 1; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      shown[length++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    shown[length] = '\0';
    std::snprintf(line + n, sizeof line - n, "; the last from %s for \"%s\"",
                  format_ip_address(sender, dotted, sizeof dotted), shown);
    remember_sender(d, sender, now);
  }
  eventlog_write(kDaemonIdentity, kEventLogWarning, line);
  // Only the count since the last line starts again; the total runs on. The next two fields open
  // the second in which count_datagram writes no further line of this kind.
  count.since_line = 0;
  count.line_at = now;
  count.logged = true;
}

}  // namespace

void count_datagram(Daemon& d, DaemonCount kind, uint32_t sender, const char* name) {
  CountLog& count = d.counts[kind];
  ++count.total;
  ++count.since_line;
  const int64_t now = d.io.clock(d.io.context);
  // A kind's first datagram is logged at once. Of three in second 100, the first writes 1 and the
  // others wait until count_flush writes 2 or a datagram from second 101 on writes 3.
  if (count.logged && now - count.line_at < 1) return;
  write_count_line(d, kind, now, true, sender, name);
}

bool counts_waiting(const Daemon& d) {
  for (const CountLog& count : d.counts)
    if (count.since_line != 0) return true;
  return false;
}

void count_flush(Daemon& d, bool stopping) {
  const int64_t now = d.io.clock(d.io.context);
  for (int kind = 0; kind < kCountKinds; ++kind) {
    const CountLog& count = d.counts[kind];
    // At stop the one-second spacing is waived, because no later timer would write what is left.
    if (count.since_line != 0 && (stopping || now - count.line_at >= 1))
      write_count_line(d, static_cast<DaemonCount>(kind), now, false, 0, nullptr);
  }
}
