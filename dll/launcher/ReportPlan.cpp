#include "launcher/ReportPlan.h"

#include <cstdarg>
#include <cwchar>

#include "launcher/LauncherText.h"

static void FormatLine(wchar_t* out, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  _vsnwprintf(out, count - 1, format, args);
  va_end(args);
  // _vsnwprintf writes no terminator when the text fills or exceeds the space it was given, so the
  // last unit is kept for one. count must be at least 1.
  out[count - 1] = L'\0';
}

static void CopyLine(ReportPlan* plan, const wchar_t* text) {
  wcsncpy(plan->line, text, kReportLineLength - 1);
  // wcsncpy leaves a text that reaches its limit unterminated as well.
  plan->line[kReportLineLength - 1] = L'\0';
}

// The peer's address as the player reads it: dotted IPv4, or IPv6 in its
// short form.
struct PeerText {
  explicit PeerText(const SessionEvent& event) { FormatPeerAddressWide(event.peerAddress, text, kAddressTextUnits); }
  wchar_t text[kAddressTextUnits];
};

static void FormatAddressLine(ReportPlan* plan, const wchar_t* format, const SessionEvent* event) {
  FormatLine(plan->line, kReportLineLength, format, PeerText(*event).text, event->count, event->limit);
}

// The host's name as given, into a line of its own.
static void FormatHostTextLine(ReportPlan* plan, const wchar_t* format, const char* name) {
  wchar_t wide[kHostTextBytes] = {};
  for (size_t i = 0; name && name[i] != '\0' && i + 1 < kHostTextBytes; ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  FormatLine(plan->line, kReportLineLength, format, wide);
}

// A player who left or went silent, as the host sees it: the start button
// goes grey when nobody is left to play with.
static void PlanHostDeparture(ReportPlan* plan, const SessionEvent* event, const wchar_t* format) {
  plan->sound = kSoundLeave;
  if (event->count == 1) plan->start = ButtonChange::Disable;
  FormatAddressLine(plan, format, event);
}

static void PlanJoinRefused(ReportPlan* plan, const SessionEvent* event) {
  if (event && event->reason != 0) {
    CopyLine(plan, kLineRefusedClosed);
  } else {
    const unsigned v = event ? (event->hostVersion & 0xFFFF) : 0;
    FormatLine(plan->line, kReportLineLength, kFormatRefusedVersion, int(v >> 8),
               int((v >> 4) & 0xF), int(v & 0xF));
  }
  plan->postDisconnect = true;
}

// The rows that only read the event's record.
static void PlanRecordRow(ReportPlan* plan, int32_t code, const SessionEvent& event,
                          int32_t lastCount) {
  switch (code) {
    case PeerJoined:
      plan->sound = kSoundJoin;
      plan->start = ButtonChange::Enable;
      FormatAddressLine(plan, kFormatPeerJoined, &event);
      break;
    case JoinAccepted:
      plan->disconnect = ButtonChange::Enable;
      plan->newLastCount = event.count;
      FormatLine(plan->line, kReportLineLength, kFormatJoinAccepted, event.slot + 1, event.count,
                 event.limit);
      break;
    case HostStatus:
      if (event.count != lastCount) {
        FormatLine(plan->line, kReportLineLength, kFormatHostStatus, event.count, event.limit);
      }
      plan->newLastCount = event.count;
      break;
    case StartAcknowledged:
      FormatLine(plan->line, kReportLineLength, kFormatStartAcknowledged, PeerText(event).text);
      break;
    default:
      break;
  }
}

ReportPlan PlanLauncherReport(int32_t code, const SessionEvent* event, bool isHost,
                              int32_t lastCount) {
  ReportPlan plan;
  // Rows that read the record are skipped when a thread reports without one,
  // except the two that end the attempt (JoinRefused, SocketError): the
  // reporting thread has closed the socket, so their disconnect is still
  // posted to bring the window back to Idle.
  switch (code) {
    case PeerJoined:
    case JoinAccepted:
    case HostStatus:
    case StartAcknowledged:
      if (event) PlanRecordRow(&plan, code, *event, lastCount);
      break;
    case PeerLeft:
      if (isHost) {
        if (event) PlanHostDeparture(&plan, event, kFormatPeerLeftHost);
      } else {
        plan.sound = kSoundLeave;
        plan.disconnect = ButtonChange::Disable;
        CopyLine(&plan, kLinePeerLeftClient);
        plan.postDisconnect = true;
      }
      break;
    case JoinRefused:
      PlanJoinRefused(&plan, event);
      break;
    case PlayStarts:
      plan.disconnect = ButtonChange::Disable;
      plan.sound = kSoundStart;
      plan.playStarts = true;
      break;
    case SessionEnded:
      plan.lineFirst = true;
      CopyLine(&plan, kLineSessionEnded);
      plan.restoreIdle = true;
      break;
    case HostUnreachable:
      CopyLine(&plan, kLineHostUnreachable);
      plan.postDisconnect = true;
      break;
    case HostSilent:
      plan.sound = kSoundLeave;
      CopyLine(&plan, kLineHostSilent);
      plan.postDisconnect = true;
      break;
    case PeerTimedOut:
      if (isHost) {
        if (event) PlanHostDeparture(&plan, event, kFormatPeerTimedOutHost);
      } else {
        CopyLine(&plan, kLinePeerTimedOutClient);
        plan.postDisconnect = true;
      }
      break;
    case NobodyJoined:
      CopyLine(&plan, kLineNobodyJoined);
      plan.postDisconnect = true;
      break;
    case SocketError:
      FormatLine(plan.line, kReportLineLength, kFormatSocketError, event ? event->errorCode : 0);
      plan.postDisconnect = true;
      break;
    case HostNotFound:
      FormatHostTextLine(&plan, kFormatHostNotFound, event ? event->hostText : nullptr);
      plan.postDisconnect = true;
      break;
    default:
      break;  // DataReceived, 8 and unknown codes
  }
  return plan;
}

void FormatLauncherTitle(wchar_t* out, size_t count, uint32_t version) {
  FormatLine(out, count, kTextTitleFormat, unsigned(version >> 8), int((version >> 4) & 0xF),
             int(version & 0xF));
}
