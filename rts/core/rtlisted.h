// The lists of all run-time mutexes, conditions and monitors: the thread reset walks them to
// re-initialise every object after ending threads that may have held one.
//
// An object is linked through its members `next` and `prev_link` (the address of the link that
// points at it; null while unlisted). New objects go to the front. The list's own critical
// section guards the links only and is a leaf lock; it lives for the whole process, because
// objects may be made before their module's init hook runs and after its tidy hook.
#pragma once

#include "rts/core/owsync.h"

template <typename T>
class RtObjectList {
 public:
  RtObjectList() { ow_cs_init(&lock_); }

  void lock() { ow_cs_enter(&lock_); }
  void unlock() { ow_cs_leave(&lock_); }
  // Re-initialises the list's lock, discarding a hold a vanished thread left on it.
  void reset_lock() { ow_cs_init(&lock_); }

  // The link operations take no lock: callers hold it, or are the thread reset. An object that
  // is listed already stays where it is: linking it again would point it at itself or leave its
  // old neighbour pointing at it, and the reset's walk would never end.
  void link(T* o) {
    if (o->prev_link) return;
    o->next = head_;
    if (head_) head_->prev_link = &o->next;
    head_ = o;
    o->prev_link = &head_;
  }
  static void unlink(T* o) {
    if (!o->prev_link) return;
    *o->prev_link = o->next;
    if (o->next) o->next->prev_link = o->prev_link;
    o->next = nullptr;
    o->prev_link = nullptr;
  }

  void locked_link(T* o) {
    lock();
    link(o);
    unlock();
  }
  void locked_unlink(T* o) {
    lock();
    unlink(o);
    unlock();
  }
  // Empties the list: every object stays as it is, unlisted.
  void clear() {
    lock();
    while (head_) unlink(head_);
    unlock();
  }
  template <typename F>
  void for_each(F f) {
    for (T* o = head_; o; o = o->next) f(o);
  }

 private:
  OsCritSec lock_;
  T* head_ = nullptr;
};
