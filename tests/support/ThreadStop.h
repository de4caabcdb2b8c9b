// Stops and joins a test's threads on every way out of the test, an
// ASSERT_* that returns early included: a std::thread still joinable when
// it is destroyed ends the program (std::terminate, exit code 3) before
// googletest has reported anything.
#pragma once

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

class StopAndJoin {
 public:
  // stop makes whatever the threads wait for end, as the test's own end
  // would; it runs only when a thread is still joinable at the way out.
  StopAndJoin(std::function<void()> stop, std::initializer_list<std::thread*> threads)
      : stop_(std::move(stop)), threads_(threads) {}
  StopAndJoin(const StopAndJoin&) = delete;
  StopAndJoin& operator=(const StopAndJoin&) = delete;
  ~StopAndJoin() {
    bool running = false;
    for (std::thread* t : threads_) running = running || t->joinable();
    if (!running) return;
    // What the test reported so far is out before a join that may hang.
    std::fflush(stdout);
    if (stop_) stop_();
    for (std::thread* t : threads_) {
      if (t->joinable()) t->join();
    }
  }

 private:
  std::function<void()> stop_;
  std::vector<std::thread*> threads_;
};
