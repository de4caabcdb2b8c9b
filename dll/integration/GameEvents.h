// The session's in-game reports carried to the game window: the network
// threads post them, the game window's procedure handles them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "net/NetSession.h"
#include "watch/Watchers.h"

// In-game window messages that ReportGameEvent posts to the game window;
// lParam is a copy of the session's event record, kept until 128 later
// reports have been posted.
constexpr UINT MsgPeerLeft = 0xC000;
constexpr UINT MsgDataReceived = 0xC001;
constexpr UINT MsgPeerTimedOut = 0xC002;
constexpr UINT MsgNetworkError = 0xC003;
// Host: the relay failed during play (RelayFailed); handled by
// ShowRelayFailure (integration/LinkDisplay.h).
constexpr UINT MsgRelayLost = 0xC016;
// Host: the watchers' relay failed during play (WatchRelayFailed); wParam
// is its reason; handled by ShowWatchRelayFailure (integration/LinkDisplay.h).
constexpr UINT MsgWatchRelayLost = 0xC017;

// In-game SessionEventHandler; context is the game window. Keeps the
// loop-number records apart at once, then posts.
// Thread: network threads; no lock (the copies' ring index is atomic).
void ReportGameEvent(int32_t code, SessionEvent* event, void* context);

// In-game WatchEventHandler of the host's watchers; context is the game
// window. Only the watchers' relay failing is posted: the rest of watching
// was the lobby's to tell.
// Thread: the host's watch thread; no lock.
void ReportGameWatchEvent(int32_t code, const WatchEvent* event, void* context);
