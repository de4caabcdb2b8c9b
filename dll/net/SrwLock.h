// The one lock of the network and watching layers: a slim reader/writer
// lock taken exclusively, usable with std::lock_guard and std::unique_lock.
// Under Wine it costs less processor time per frame than std::mutex, whose
// mingw form goes through winpthreads.
#pragma once

#include <windows.h>

class SrwLock {
 public:
  SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
