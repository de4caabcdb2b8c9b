// The relay server in the connection window. Launcher thread, except
// NoteRelayReport and NoteWatchRelayReport (the reporters' threads, post
// only) and EndLauncherRelay.
#include "launcher/RelayLauncher.h"

#include <cstring>
#include <cwchar>
#include <mutex>

#include "launcher/LauncherControls.h"
#include "launcher/LauncherLog.h"
#include "launcher/PortMapLauncher.h"
#include "launcher/RelayText.h"
#include "launcher/Settings.h"

namespace {

// At the watch box's place (which a host does not use), bottom row left.
constexpr int kBoxX = 14, kBoxY = 216, kBoxWidth = 92, kBoxHeight = 21;

struct RelayReport {
  // One slot: a newer report replaces the older. An opening stays waiting after its first line
  // until its address is dealt with.
  bool waiting;  // a report not yet shown (or, opened, its address not yet)
  bool openingShown;  // opened: its first line is shown, the address waits for the router
  int32_t code;
  SessionEvent event;
};
// The watchers' relay line, held until the players' relay has said its
// first line in this lobby (the watchers' allocation follows the players').
struct WatchRelayReport {
  bool waiting;
  bool playersShown;
  wchar_t line[kRelayLineLength];
};
// Guards both reports, which the reporters' threads write and the launcher thread reads. It is
// held only to copy and decide; formatting, log lines and posting happen outside it.
std::mutex g_reportLock;
RelayReport g_report = {};
WatchRelayReport g_watchReport = {};

// UTF-16 text of mlo.ini to the narrow text the session takes (UTF-8:
// plain ASCII for names, users and passwords stays as it is).
void Narrow(const wchar_t* text, char* out, int capacity) {
  out[0] = '\0';
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, nullptr, nullptr);
  // The call fails when the text does not fit and may leave part of it behind. Such a text becomes
  // empty rather than going to the server cut short.
  if (n <= 0) out[0] = '\0';
  out[capacity - 1] = '\0';
}

bool Chosen(HWND window) {
  // A tick alone is not enough: without a server named in the settings the relay counts as not
  // chosen.
  return IsDlgButtonChecked(window, kIdRelay) == BST_CHECKED && g_launcherSettings.relayServer[0] != L'\0';
}

void OfferRelayed(HWND window, const SessionEvent& event) {
  wchar_t address[kAddressTextUnits];
  FormatPeerAddressWithPortWide(event.peerAddress, address, kAddressTextUnits);
  OfferCopyAddress(window, address);
}

void Show(HWND window, const RelayReport& report, bool withAddress) {
  wchar_t lines[kRelayLineLength];
  FormatRelayLines(report.code, report.event, g_launcherSettings.relayServer, withAddress, lines, kRelayLineLength);
  AppendLogLine(lines);
  // The copy button is offered only together with the address line, so a relay address withheld in
  // favour of the router's cannot be copied either.
  if (report.code == RelayOpened && withAddress) OfferRelayed(window, report.event);
}

// The address line of an opening whose first line is already shown.
void ShowRelayedAddress(HWND window, const RelayReport& report) {
  wchar_t address[kAddressTextUnits];
  FormatPeerAddressWithPortWide(report.event.peerAddress, address, kAddressTextUnits);
  wchar_t line[kRelayLineLength];
  std::swprintf(line, kRelayLineLength, kFormatRelayFriendsEnter, address);
  AppendLogLine(line);
  OfferRelayed(window, report.event);
}

}  // namespace

void FormatRelayLines(int32_t code, const SessionEvent& e, const wchar_t* server, bool withAddress, wchar_t* out,
                      size_t capacity) {
  out[0] = L'\0';
  if (code == RelayOpened) {
    wchar_t address[kAddressTextUnits];
    FormatPeerAddressWithPortWide(e.peerAddress, address, kAddressTextUnits);
    const int n = std::swprintf(out, capacity, kFormatRelayOpened, server);
    // n is negative when the first line did not fit; the address line is then left out, since out
    // + n would lie before the buffer.
    if (withAddress && n > 0) std::swprintf(out + n, capacity - n, kFormatRelayFriendsEnter, address);
    return;
  }
  if (code != RelayFailed) return;
  // relayFailure carries either a kRelay constant or a TurnFailure value in one number, so the two
  // sets must not overlap. Anything unlisted is shown as a refusal with the server's error code.
  switch (e.relayFailure) {
    case kRelayNameNotFound:
    case kRelayNoRoute: std::swprintf(out, capacity, kFormatRelayNotFound, server); return;
    case static_cast<int32_t>(TurnFailure::NoAnswer): std::swprintf(out, capacity, kFormatRelayNoAnswer, server); return;
    case static_cast<int32_t>(TurnFailure::CredentialsRefused): std::swprintf(out, capacity, L"%ls", kLineRelayCredentials); return;
    case static_cast<int32_t>(TurnFailure::Quota): std::swprintf(out, capacity, L"%ls", kLineRelayQuota); return;
    case static_cast<int32_t>(TurnFailure::Capacity): std::swprintf(out, capacity, L"%ls", kLineRelayCapacity); return;
    case static_cast<int32_t>(TurnFailure::Lost): std::swprintf(out, capacity, L"%ls", kLineRelayLost); return;
    case static_cast<int32_t>(TurnFailure::SelfTestFailed): std::swprintf(out, capacity, L"%ls", kLineRelaySelfTest); return;
    default: std::swprintf(out, capacity, kFormatRelayRefused, static_cast<int>(e.errorCode)); return;
  }
}

void FormatWatchRelayLine(int32_t code, const WatchEvent& e, wchar_t* out, size_t capacity) {
  out[0] = L'\0';
  // The empty text tells NoteWatchRelayReport that there is nothing to keep or post.
  if (code != WatchRelayFailed) return;
  std::swprintf(out, capacity, L"%ls",
                e.reason == static_cast<int32_t>(TurnFailure::Lost) ? kLineRelayWatchLost : kLineRelayWatchFailed);
}

void CreateRelayControl(HWND window, HINSTANCE instance, HFONT font) {
  // Created without WS_VISIBLE, so it stays hidden until other code shows it.
  HWND box = CreateWindowExW(0, L"BUTTON", kTextRelay, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, kBoxX, kBoxY,
                             kBoxWidth, kBoxHeight, window, reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdRelay)),
                             instance, nullptr);
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  CheckDlgButton(window, kIdRelay, g_launcherSettings.relayUse ? BST_CHECKED : BST_UNCHECKED);
  EnableRelayControl(window, true);
}

void SaveRelayControl(HWND window) {
  // Reads the live box, so it must run while the box still exists and before SaveSettings writes
  // relayUse to the file.
  g_launcherSettings.relayUse = IsDlgButtonChecked(window, kIdRelay) == BST_CHECKED ? 1 : 0;
}

void PrepareLauncherRelay(HWND window, NetSession* session, bool watchers) {
  {
    // Leftovers of an earlier lobby go first, before the session can report anything. With
    // playersShown false, a watchers' line waits again for the players' first line.
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_report.waiting = false;
    g_report.openingShown = false;
    g_watchReport.waiting = false;
    g_watchReport.playersShown = false;
  }
  RelaySettings& r = session->relaySettings;
  // The texts below are filled in even when use is false, so use alone decides whether the relay
  // is taken.
  r.use = Chosen(window);
  Narrow(g_launcherSettings.relayServer, r.server, sizeof r.server);
  Narrow(g_launcherSettings.relayUser, r.user, sizeof r.user);
  Narrow(g_launcherSettings.relayPassword, r.password, sizeof r.password);
  r.noWatchers = !watchers;
}

void NoteRelayReport(HWND window, int32_t code, const SessionEvent* event) {
  if (event == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_report.waiting = true;
    // Counts as a new report even after an opening was shown. If the relay fails while its address
    // is held back, the failure takes the slot and the address is never shown.
    g_report.openingShown = false;
    g_report.code = code;
    g_report.event = *event;
  }
  // Posted after the lock is released, so the launcher thread does not wake only to wait for it.
  PostMessageW(window, MsgRelayResult, 0, 0);
}

void NoteWatchRelayReport(HWND window, int32_t code, const WatchEvent* event) {
  if (event == nullptr) return;
  wchar_t line[kRelayLineLength];
  // Formatted before the lock is taken, into a local line, which keeps the locked part to a copy.
  FormatWatchRelayLine(code, *event, line, kRelayLineLength);
  if (line[0] == L'\0') return;
  {
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_watchReport.waiting = true;
    std::memcpy(g_watchReport.line, line, sizeof line);
  }
  PostMessageW(window, MsgRelayResult, 0, 0);
}

void ShowRelayResult(HWND window) {
  // In any other phase the reports stay where they are, still waiting.
  if (g_launcher.launcherPhase != LauncherPhase::Communicating) return;
  RelayReport report;
  bool opening = false;  // the opening's first line alone: the router is still asked
  bool players = false;
  wchar_t watchers[kRelayLineLength];
  bool watchersDue = false;
  {
    std::lock_guard<std::mutex> guard(g_reportLock);
    // The relay is told open at once; the address friends enter waits for
    // the router's answer, so that they are given one address.
    const bool routerAsked = CurrentPortMapProgress() == PortMapProgress::Waiting;
    // waiting stays true here, so the later call finds the report again for its address.
    // openingShown keeps a further message in between, such as the watchers', from showing the
    // first line twice.
    if (g_report.waiting && g_report.code == RelayOpened && routerAsked) {
      if (!g_report.openingShown) {
        g_report.openingShown = true;
        g_watchReport.playersShown = true;
        report = g_report;
        opening = true;
      }
    } else if (g_report.waiting) {
      report = g_report;
      g_report.waiting = false;
      g_watchReport.playersShown = true;
      players = true;
    }
    // Looked at after the players' report, so one call can release both. The line is appended last
    // below, which keeps the players' line ahead of it.
    if (g_watchReport.waiting && g_watchReport.playersShown) {
      std::memcpy(watchers, g_watchReport.line, sizeof watchers);
      g_watchReport.waiting = false;
      watchersDue = true;
    }
  }
  if (opening) Show(window, report, false);
  if (players) {
    // Friends get one address. If the router mapped a port, an opening already announced adds
    // nothing more, and one not yet announced shows its first line alone. If the router failed,
    // the relay's address is shown in either case.
    const bool withAddress = CurrentPortMapProgress() != PortMapProgress::Mapped;
    if (report.code == RelayOpened && report.openingShown) {
      if (withAddress) ShowRelayedAddress(window, report);
    } else {
      Show(window, report, withAddress);
    }
  }
  if (watchersDue) AppendLogLine(watchers);
}

void ShowRelayAfterPortMap(HWND window) {
  const PortMapProgress progress = CurrentPortMapProgress();
  if (progress == PortMapProgress::Failed && !Chosen(window) && g_launcherSettings.relayServer[0] != L'\0') {
    AppendLogLine(kLineRelayWouldHelp);
  }
  // With the router's answer in, progress is no longer Waiting, so an opening held back now takes
  // the second branch and is finished.
  ShowRelayResult(window);
}

void EndLauncherRelay(HWND) {
  // A MsgRelayResult still in the queue then finds nothing waiting and shows nothing.
  std::lock_guard<std::mutex> guard(g_reportLock);
  g_report.waiting = false;
  g_report.openingShown = false;
  g_watchReport.waiting = false;
}
