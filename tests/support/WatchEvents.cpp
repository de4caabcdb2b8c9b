/*
 * Gathers watch events under one mutex into three parallel vectors that tests count or poll, and
 * brackets each test with Winsock and session setup and teardown.
 */
#include "WatchEvents.h"

int WatchEvents::Count(int32_t code) {
  std::lock_guard<std::mutex> lock(mutex);
  int n = 0;
  for (int32_t c : codes) n += c == code;
  return n;
}

bool WatchEvents::WaitFor(int32_t code, DWORD ms, int count) {
  for (DWORD t = 0; t < ms; t += 10) {
    // Count holds the mutex only for its own scan, so events can be recorded during the Sleep.
    if (Count(code) >= count) return true;
    Sleep(10);
  }
  return false;
}

void WatchEvents::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  codes.clear();
  records.clear();
  hostTexts.clear();
}

void RecordWatchEvent(int32_t code, const WatchEvent* event, void* context) {
  WatchEvents* e = static_cast<WatchEvents*>(context);
  std::lock_guard<std::mutex> lock(e->mutex);
  e->codes.push_back(code);
  e->records.push_back(*event);
  // Copied into a string, so it outlives the event's pointer.
  e->hostTexts.push_back(event->hostText ? event->hostText : "");
}

void WatchTest::SetUp() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  ConstructNetSession(&players_);
  players_.participantCount = 3;
  players_.participantLimit = 3;
}

void WatchTest::TearDown() {
  LeaveWatch();
  // The event stores are fixture members, so reporting must end before the fixture is destroyed.
  WaitWatchClientDone(5000);
  SetWatchClientHandler(nullptr, nullptr);
  StopWatchHost();
  DestructNetSession(&players_);
  WSACleanup();
}
