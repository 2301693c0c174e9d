// The MVS-side stand-ins' scripts. See mvsscript.h. One process-wide store guarded by one mutex.
#include "mvsscript.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Write {
  uint32_t offset;
  std::string bytes;
  bool text;  // bytes is a text whose address goes at offset
};

struct Answer {
  int32_t result = 0;
  uint32_t status = 0;
  std::vector<Write> writes;
};

struct Store {
  std::mutex lock;
  std::map<uint32_t, std::deque<Answer>> manager;  // by function
  std::deque<Answer> catalog;
};

Store& store() {
  static Store s;
  return s;
}

// The write joins the newest answer still queued. When none is left, an answer with result 0 and
// status 0 is queued first, so bytes or text scripted on their own still produce an answer.
void add_write(std::deque<Answer>& queue, Write w) {
  if (queue.empty()) queue.emplace_back();
  queue.back().writes.push_back(std::move(w));
}

// Moves the oldest answer out, so the caller can work on it after giving up the lock.
bool take(std::deque<Answer>& queue, Answer* out) {
  if (queue.empty()) return false;
  *out = std::move(queue.front());
  queue.pop_front();
  return true;
}

void apply_bytes(const Answer& a, unsigned char* block, size_t size) {
  for (const Write& w : a.writes) {
    // The offset is checked before the subtraction, so the unsigned difference cannot wrap. With
    // size 16 and offset 12, four bytes fit; five are dropped whole, not cut.
    if (w.text || w.offset > size || w.bytes.size() > size - w.offset) continue;
    std::memcpy(block + w.offset, w.bytes.data(), w.bytes.size());
  }
}

}  // namespace

extern "C" {

void mvs_rm_script(uint32_t function, int32_t result) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().manager[function].push_back(Answer{result, 0, {}});
}

void mvs_rm_script_bytes(uint32_t function, uint32_t offset, const void* bytes, size_t n) {
  std::lock_guard<std::mutex> hold(store().lock);
  add_write(store().manager[function],
            Write{offset, std::string(static_cast<const char*>(bytes), n), false});
}

void mvs_rm_script_text(uint32_t function, uint32_t offset, const char* text) {
  std::lock_guard<std::mutex> hold(store().lock);
  // The text must not be null and ends at its first zero byte, whereas the byte variant keeps
  // zeros because it is given a length.
  add_write(store().manager[function], Write{offset, text, true});
}

int mvs_rm_apply(uint32_t function, unsigned char* block, size_t size, int32_t* result,
                 mvs_place_text place) {
  Answer a;
  {
    // The inner scope releases the mutex before place runs. The mutex is not recursive, so a place
    // that scripts another answer would otherwise deadlock.
    std::lock_guard<std::mutex> hold(store().lock);
    if (!take(store().manager[function], &a)) return 0;
  }
  apply_bytes(a, block, size);
  // Texts follow all the byte writes, whatever order they were scripted in, so an address wins
  // over bytes that overlap its field.
  for (const Write& w : a.writes) {
    if (w.text && w.offset <= size && size - w.offset >= 4) place(block + w.offset, w.bytes.c_str());
  }
  *result = a.result;
  return 1;
}

void mvs_cat_script(uint32_t status, int32_t result) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().catalog.push_back(Answer{result, status, {}});
}

void mvs_cat_script_bytes(uint32_t offset, const void* bytes, size_t n) {
  std::lock_guard<std::mutex> hold(store().lock);
  add_write(store().catalog, Write{offset, std::string(static_cast<const char*>(bytes), n), false});
}

int mvs_cat_apply(unsigned char* record, size_t size, uint32_t* status, int32_t* result) {
  Answer a;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    if (!take(store().catalog, &a)) return 0;
  }
  // No function here queues a text for the catalog, so byte writes are all there is to apply.
  apply_bytes(a, record, size);
  *status = a.status;
  *result = a.result;
  return 1;
}

void mvs_script_clear(void) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().manager.clear();
  store().catalog.clear();
}

}  // extern "C"
