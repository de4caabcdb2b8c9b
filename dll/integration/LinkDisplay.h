// What the players see of the round trip and of the desync check during
// play: the round trip to each peer in the game window's title, beside what
// the title shows today, and the desync notice, once, as a line of the chat
// history and of mlo.log; on the host, the relay lost during play, alike. The start delay that the launcher decided
// (launcher/LinkLines.h) is applied at the first online frame.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "net/NetSession.h"

// Posted to the game window when the title text has changed; the window's
// thread sets it (a title set from the input thread would wait for the
// window's thread, which may itself be waiting for the input thread).
constexpr UINT MsgLinkTitle = 0xC015;

// How often the title is brought up to date.
constexpr DWORD kLinkTitleIntervalMs = 1000;

// The title's figure part for the round trips of the peers in play
// (medians[k] < 0: slot k has no figure, or is this PC): "  応答時間 42 ms"
// with one peer, "  応答時間 2P 42 ms / 3P 51 ms" with two; empty with none.
// Shift-JIS into out (count bytes).
void FormatLinkTitleFigures(char* out, size_t count, const int32_t medians[kSlotCount],
                            int32_t localSlot);

// Appends "  入力遅延 4", the delay in force, to the title's figure part in
// out (count bytes, Shift-JIS); nothing outside play (delay -1).
void AppendTitleDelay(char* out, size_t count, int32_t delay);

// The desync notice (UTF-16, no line break) into out (count units): the
// frame, and the player (odd slot + 1) unless oddSlot is kNoOddSlot.
void FormatDesyncNotice(wchar_t* out, size_t count, uint32_t frame, uint8_t oddSlot);

// At the end of each online frame (after the three inputs are known and
// applied): the digest, the echoes, the notice and the title. frameNumber:
// the frame count after this frame.
// Thread: game's input thread; takes g_titleLock, never with a session lock.
void AfterOnlineFrame(NetSession* session, const InputWord inputs[kSlotCount],
                      uint32_t frameNumber);

// On MsgRelayLost (integration/GameEvents.h), on the host: the relay lost
// during play (its server gone, the refresh refused or unanswered), as the
// lobby's log says it, in mlo.log and the chat history; the friends who came
// through it are about to time out.
// Thread: game window's; takes overlayLock (AddChatLine).
void ShowRelayFailure(const SessionEvent* event);

// On MsgWatchRelayLost, on the host: the watchers' relay failed during play
// (reason: its WatchEvent's), as the lobby's log says it, in mlo.log and the
// chat history; the watchers who came through it are about to lose the game.
// Thread: game window's; takes overlayLock (AddChatLine).
void ShowWatchRelayFailure(int32_t reason);

// On MsgLinkTitle: sets the prepared title.
// Thread: game window's thread; takes g_titleLock.
void ApplyLinkTitle(HWND window);

// At the end of online play: the title without figures.
// Thread: any (the end of play); takes g_titleLock.
void ClearLinkTitle();
