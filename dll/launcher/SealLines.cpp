/*
 * Turns the session's notes of peers served plain into log lines, one per note. ReportSealLines
 * reads on from the index g_shownNotes until no note is left. ResetSealLines must run for a new
 * lobby, or its first notes would be passed over.
 */
#include "launcher/SealLines.h"

#include <cwchar>

#include "launcher/LauncherLog.h"
#include "launcher/SealText.h"
#include "launcher/Settings.h"

namespace {

int g_shownNotes = 0;  // launcher thread only

}  // namespace

void FormatPlainPeerLine(bool isHost, const PeerAddress& peer, wchar_t* out, size_t count) {
  if (count == 0) return;
  if (!isHost) {
    std::wcsncpy(out, kLineHostUnsealed, count - 1);
    out[count - 1] = L'\0';
    return;
  }
  wchar_t address[kAddressTextUnits];
  FormatPeerAddressWide(peer, address, kAddressTextUnits);
  // _snwprintf writes no terminator when the text fills the space, hence count - 1 and the line
  // below.
  _snwprintf(out, count - 1, kFormatPeerUnsealedHost, address);
  out[count - 1] = L'\0';
}

void ReportSealLines(NetSession* session) {
  if (!session) return;
  PeerAddress peer;
  while (ReadPlainNote(&session->seal, g_shownNotes, &peer)) {
    ++g_shownNotes;
    wchar_t line[128];
    FormatPlainPeerLine(g_launcherSettings.isHost != 0, peer, line, 128);
    AppendLogLine(line);
  }
}

void ResetSealLines() { g_shownNotes = 0; }
