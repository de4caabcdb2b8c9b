// The router's port in the connection window: the check box "ルーターの
// ポートを自動で開く" (host mode, remembered as Network/PortMapping), the
// start of the mapping when the host starts accepting, the log lines of its
// result and the button that copies the address friends must enter. The
// lines themselves are plain formatting (PortMapLines.cpp), shared with the
// check tool.
#pragma once

#include <windows.h>

#include <cstddef>

#include "net/PeerAddress.h"
#include "portmap/PortMap.h"

// Posted to the connection window by the mapping thread when a result (the
// mapping's or the pinhole's) is in.
constexpr UINT MsgPortMapResult = WM_APP + 7;

constexpr size_t kPortMapLineLength = 320;

// The log lines for a result ("\r\n" after each), and "A.B.C.D:PORT" of a
// mapped one (empty otherwise). Plain formatting, any thread.
void FormatPortMapLines(const PortMapResult& result, wchar_t* out, size_t capacity);
void FormatPortMapAsking(uint16_t port, bool watchPort, wchar_t* out, size_t capacity);
void FormatMappedAddress(const PortMapResult& result, wchar_t* out, size_t capacity);
// The log lines for the IPv6 firewall's result (none for a PC without a
// global IPv6 address); mapping, when known, decides the line that says
// which address IPv4 and IPv6 friends enter. Plain formatting, any thread.
void FormatPinholeLines(const PinholeResult& pinhole, const PortMapResult* mapping, wchar_t* out, size_t capacity);
// "[ADDRESS]:PORT" of a pinhole friends can reach (empty otherwise), for the
// copy button. Plain formatting, any thread.
void FormatPinholeAddress(const PinholeResult& pinhole, wchar_t* out, size_t capacity);
// "参加者が入力するアドレス（IPv6）：[ADDRESS]:PORT" for the host's own IPv6
// address (net/LocalAddresses.h), and the "[ADDRESS]:PORT" the copy button
// gives. Plain formatting, any thread.
void FormatSharedIpv6Line(const PeerAddress& address, uint16_t port, wchar_t* out, size_t capacity);
void FormatSharedIpv6(const PeerAddress& address, uint16_t port, wchar_t* out, size_t capacity);

// Launcher thread, window creation: the check box (ticked as the setting
// says) and the hidden copy button.
void CreatePortMapControls(HWND window, HINSTANCE instance, HFONT font);
// Launcher thread, destruction: the tick goes to g_launcherSettings.
void SavePortMapControl(HWND window);
// Launcher thread, after StartHost succeeded: starts the mapping when
// ticked, with the IPv6 pinhole for this PC's global address.
void StartLauncherPortMapping(HWND window, uint16_t port, bool watchPort);
// Launcher thread, after StartHost succeeded: when this PC has a global
// IPv6 address, its line, and the copy button (in place of the check box)
// gives it. A mapping's address, when one comes, is given instead, and a
// pinhole's when no mapping came: the button copies the address the log
// named last for friends of either kind.
void ShowHostIpv6Address(HWND window, uint16_t port);
// Launcher thread, MsgPortMapResult: the results' lines (the mapping's,
// then the pinhole's), and the copy button in place of the check box when
// friends can reach an address.
void ShowPortMapResult(HWND window);
// Launcher thread, the copy button: the address goes to the clipboard.
void CopyMappedAddress(HWND window);
// Any thread, the lobby has ended without play: the mapping is removed and
// the check box comes back. Takes the result's lock briefly.
void EndLauncherPortMapping(HWND window);

// Launcher thread: address (the relay's) becomes what the copy button gives,
// the button in place of the router's check box.
void OfferCopyAddress(HWND window, const wchar_t* address);
// Launcher thread: how the router's port stands in this lobby.
enum class PortMapProgress { NotAsked, Waiting, Mapped, Failed };
PortMapProgress CurrentPortMapProgress();
