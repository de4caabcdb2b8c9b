// Test double of SendReliable (see SendReliableDouble.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "net/NetSession.h"

struct SentRecord {
  NetSession* session;
  std::uint8_t origin;
  std::vector<std::uint8_t> payload;
};

// Every call, in order; cleared by the tests.
extern std::vector<SentRecord> g_sentRecords;
// Run after each call, on the caller's thread (null: nothing).
extern std::function<void()> g_onSendReliable;
