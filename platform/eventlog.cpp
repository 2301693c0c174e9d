// The event log over syslog(3) or an append-only file. See eventlog.h.
#include "platform/eventlog.h"

#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct KindInfo {
  const char* word;
  int priority;
};

constexpr KindInfo kKinds[] = {
    {"error", LOG_ERR},
    {"warning", LOG_WARNING},
    {"information", LOG_INFO},
};

// openlog keeps the identity pointer and the process has one identity at a time: the lock keeps
// another thread's record from going out under this caller's identity.
pthread_mutex_t g_syslog_lock = PTHREAD_MUTEX_INITIALIZER;

int write_syslog(const char* identity, const KindInfo& kind, const char* text) {
  pthread_mutex_lock(&g_syslog_lock);
  openlog(identity, LOG_PID, LOG_USER);
  syslog(kind.priority, "%s", text);
  closelog();
  pthread_mutex_unlock(&g_syslog_lock);
  return 0;
}

// One write of the whole record: with O_APPEND each write lands at the end as a unit, so records
// of concurrent writers stay whole. A write interrupted before it wrote anything is retried.
int write_file(const char* path, const char* identity, const KindInfo& kind, const char* text) {
  const size_t identity_len = std::strlen(identity);
  const size_t word_len = std::strlen(kind.word);
  const size_t text_len = std::strlen(text);
  const size_t size = identity_len + 1 + word_len + 2 + text_len + 1;
  char* record = static_cast<char*>(std::malloc(size));
  if (!record) return -1;
  char* p = record;
  std::memcpy(p, identity, identity_len);
  p += identity_len;
  *p++ = ' ';
  std::memcpy(p, kind.word, word_len);
  p += word_len;
  *p++ = ':';
  *p++ = ' ';
  std::memcpy(p, text, text_len);
  p += text_len;
  *p = '\n';

  int rc = -1;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t n;
    do {
      n = write(fd, record, size);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(size)) rc = 0;
    close(fd);
  }
  std::free(record);
  return rc;
}

}  // namespace

int eventlog_write(const char* identity, EventLogKind kind, const char* text) {
  if (kind < kEventLogError || kind > kEventLogInfo) return -1;
  const KindInfo& info = kKinds[kind];
  const char* path = std::getenv("ZK_EVENTLOG");
  if (path && *path) return write_file(path, identity, info, text);
  return write_syslog(identity, info, text);
}
