// The plan for one watch event: plain logic over the event record.
#include <cstdarg>
#include <cwchar>

#include "launcher/LauncherText.h"
#include "launcher/WatchLauncher.h"
#include "launcher/WatchText.h"

namespace {

void Format(wchar_t* out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // _vsnwprintf writes no terminator when the text fills the count, so the last unit is kept back
  // and set below. Longer text is cut, and out must hold kReportLineLength units.
  _vsnwprintf(out, kReportLineLength - 1, format, args);
  va_end(args);
  out[kReportLineLength - 1] = L'\0';
}

void Copy(wchar_t* out, const wchar_t* text) {
  // wcsncpy also leaves a text that fills the count unterminated, hence the explicit terminator.
  std::wcsncpy(out, text, kReportLineLength - 1);
  out[kReportLineLength - 1] = L'\0';
}

}  // namespace

WatchReportPlan PlanWatchReport(int32_t code, const WatchEvent* e) {
  WatchReportPlan plan;
  if (e == nullptr) return plan;
  wchar_t a[kAddressTextUnits];
  FormatPeerAddressWide(e->address, a, kAddressTextUnits);
  switch (code) {
    case WatcherJoined:
      plan.sound = kSoundJoin;
      Format(plan.line, kFormatWatcherJoined, a, e->watchers, e->watcherLimit);
      break;
    case WatcherLeft:
    case WatcherTimedOut:
      plan.sound = kSoundLeave;
      Format(plan.line, code == WatcherLeft ? kFormatWatcherLeft : kFormatWatcherTimedOut, a, e->watchers,
             e->watcherLimit);
      break;
    case WatcherRefused:
      Format(plan.line,
             e->reason == kWatchRefuseVersion ? kFormatWatcherRefusedVersion
             : e->reason == kWatchRefuseFull  ? kFormatWatcherRefusedFull
                                              : kFormatWatcherRefusedClosed,
             a);
      break;
    case WatchPortFailed:
      Format(plan.line, kFormatWatchPortFailed, e->port, e->errorCode);
      break;
    case WatchAccepted:
      plan.disconnect = ButtonChange::Enable;
      Format(plan.line, kFormatWatchAccepted, e->watchers, e->watcherLimit);
      break;
    case WatchRefused: {
      const uint32_t v = e->hostVersion & 0xFFFF;
      if (e->reason == kWatchRefuseVersion) {
        Format(plan.line, kFormatWatchRefusedVersion, v >> 8, (v >> 4) & 0xF, v & 0xF);
      } else {
        Copy(plan.line, e->reason == kWatchRefuseFull ? kLineWatchRefusedFull : kLineWatchRefusedClosed);
      }
      break;
    }
    case WatchCountChanged:
      Format(plan.line, kFormatWatchCount, e->players, e->playerLimit, e->watchers, e->watcherLimit);
      break;
    case WatchStarts:
      plan.sound = kSoundStart;
      plan.disconnect = ButtonChange::Disable;
      plan.watchStarts = true;
      break;
    case WatchHostLeft:
      plan.sound = kSoundLeave;
      plan.disconnect = ButtonChange::Disable;
      Copy(plan.line, kLinePeerLeftClient);
      break;
    case WatchHostSilent:
      plan.sound = kSoundLeave;
      plan.disconnect = ButtonChange::Disable;
      Copy(plan.line, kLineHostSilent);
      break;
    case WatchNoAnswer:
      plan.disconnect = ButtonChange::Disable;
      Copy(plan.line, kLinePeerTimedOutClient);
      break;
    case WatchSocketError:
      plan.disconnect = ButtonChange::Disable;
      Format(plan.line, kFormatSocketError, e->errorCode);
      break;
    case WatchHostNotFound: {
      plan.disconnect = ButtonChange::Disable;
      wchar_t name[kHostTextBytes] = {};
      for (size_t i = 0; e->hostText && e->hostText[i] != '\0' && i + 1 < kHostTextBytes; ++i)
        name[i] = static_cast<wchar_t>(static_cast<unsigned char>(e->hostText[i]));
      Format(plan.line, kFormatHostNotFound, name);
      break;
    }
    case WatchClosed:
      plan.restoreIdle = true;
      Copy(plan.line, kLineSessionEnded);
      break;
    default:
      break;
  }
  return plan;
}
