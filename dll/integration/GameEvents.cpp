#include "integration/GameEvents.h"

#include <atomic>
#include <cstring>

#include "integration/LoopAgreement.h"

namespace {

// Copies of the reports posted to the game window. The session has one event
// record and one message buffer per slot, which the next report overwrites,
// possibly before the window has handled this one (two chat lines close
// together), and which go with the session when online play ends while a
// message is still queued. Each posted message therefore carries a copy of its
// own; the ring is far longer than any queue of unhandled reports.
struct PostedEvent {
  SessionEvent event;
  uint8_t payload[kMaxPayload];
};
constexpr uint32_t kPostedEvents = 128;  // a power of two
static_assert((kPostedEvents & (kPostedEvents - 1)) == 0, "ring index by mask");
PostedEvent g_postedEvents[kPostedEvents];
std::atomic<uint32_t> g_postedCount{0};

// Network threads. A missing record posts as an all-zero one, so the window
// always has a record to read.
SessionEvent* KeepPostedCopy(const SessionEvent* event) {
  const uint32_t index = g_postedCount.fetch_add(1) & (kPostedEvents - 1);
  PostedEvent& copy = g_postedEvents[index];
  copy.event = event ? *event : SessionEvent{};
  copy.event.data = nullptr;
  copy.event.length = 0;
  if (event && event->data && event->length > 0 && event->length <= kMaxPayload) {
    std::memcpy(copy.payload, event->data, static_cast<size_t>(event->length));
    copy.event.data = copy.payload;
    copy.event.length = event->length;
  }
  return &copy.event;
}

}  // namespace

void ReportGameEvent(int32_t code, SessionEvent* event, void* context) {
  // Loop-number records are kept apart at once, before a later chat line
  // from the same slot can overwrite the session's message buffer.
  if (code == DataReceived && event) {
    NoteLoopNumberRecord(&g_loopNumberRecords, event->slot, event->data, event->length);
  }
  UINT message = 0;
  switch (code) {
    case PeerLeft: message = MsgPeerLeft; break;
    case DataReceived: message = MsgDataReceived; break;
    case PeerTimedOut: message = MsgPeerTimedOut; break;
    case SocketError: message = MsgNetworkError; break;
    case RelayFailed: message = MsgRelayLost; break;
    default: return;
  }
  PostMessageW(static_cast<HWND>(context), message, 0,
               reinterpret_cast<LPARAM>(KeepPostedCopy(event)));
}

void ReportGameWatchEvent(int32_t code, const WatchEvent* event, void* context) {
  if (code != WatchRelayFailed || event == nullptr) return;
  PostMessageW(static_cast<HWND>(context), MsgWatchRelayLost, static_cast<WPARAM>(event->reason), 0);
}
