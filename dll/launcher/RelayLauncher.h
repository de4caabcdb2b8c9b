// The relay server in the connection window: the check box "中継を使う"
// (host mode, remembered as Relay/Use, enabled when mlo.ini names a
// server), the relay chosen for the session before StartHost, and the log
// lines of what the server said. With the router's box ticked too, friends
// are given one address: the router's when it opened the port, else the
// relay's. The lines are plain formatting (RelayLines.cpp), shared with the
// check tool.
#pragma once

#include <windows.h>

#include <cstddef>

#include "net/NetSession.h"
#include "watch/Watchers.h"

// Posted to the connection window by the reporter when the relay opened or
// failed.
constexpr UINT MsgRelayResult = WM_APP + 8;

constexpr size_t kRelayLineLength = 320;

// The log lines of a RelayOpened or RelayFailed event ("\r\n" after each);
// server is the text of mlo.ini's Relay/Server; withAddress: the line with
// the address friends enter. Plain formatting, any thread.
void FormatRelayLines(int32_t code, const SessionEvent& event, const wchar_t* server, bool withAddress,
                      wchar_t* out, size_t capacity);

// The log line of the watchers' relay: for WatchRelayFailed that watchers
// cannot come through the relay (or that its relay was lost); nothing for
// any other code. Plain formatting, any thread.
void FormatWatchRelayLine(int32_t code, const WatchEvent& event, wchar_t* out, size_t capacity);

// Launcher thread, window creation: the check box, ticked as the setting says.
void CreateRelayControl(HWND window, HINSTANCE instance, HFONT font);
// Launcher thread, destruction: the tick goes to g_launcherSettings.
void SaveRelayControl(HWND window);
// Launcher thread, just before StartHost: the session's relay settings,
// used when the box is ticked and a server is named; watchers: the host
// takes watchers (a port is kept beside the players' for their relay).
void PrepareLauncherRelay(HWND window, NetSession* session, bool watchers);
// Reporting worker (the accept thread): keeps the event and posts
// MsgRelayResult; never waits for the window. Takes the module's lock.
void NoteRelayReport(HWND window, int32_t code, const SessionEvent* event);
// Reporting worker (the host's watch thread): keeps the watchers' relay
// line and posts MsgRelayResult; never waits for the window. Takes the
// module's lock.
void NoteWatchRelayReport(HWND window, int32_t code, const WatchEvent* event);
// Launcher thread, MsgRelayResult: the lines and the copy button; while
// the router's answer is still awaited, an opening's first line alone (its
// address then comes from ShowRelayAfterPortMap, and none when the router
// gave friends an address); the watchers' line after the players' relay's
// first line. Takes the module's lock.
void ShowRelayResult(HWND window);
// Launcher thread, after the router's result is shown: the relay's lines
// (or the address) held back for it, or, when the router could give no reachable address and
// a server is named but not chosen, the line that the relay would help.
void ShowRelayAfterPortMap(HWND window);
// Any thread, the lobby has ended without play: nothing is held back.
// Takes the module's lock.
void EndLauncherRelay(HWND window);
