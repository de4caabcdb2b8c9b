// The texts of the round-trip lines, apart from the window so that
// mlo_netcheck prints them too.
#include <cwchar>

#include "launcher/LinkLines.h"
#include "launcher/LinkTexts.h"

void FormatLinkLine(wchar_t* out, size_t count, int32_t slot, const PeerAddress& address,
                    const RttFigures& figures) {
  wchar_t text[kAddressTextUnits];
  FormatPeerAddressWide(address, text, kAddressTextUnits);
  // Slots count from 0 and players from 1, so slot 1 prints as 2P.
  std::swprintf(out, count, linktexts::kLinkLineFormat, static_cast<int>(slot) + 1, text,
                static_cast<unsigned>(figures.medianMs), SuggestedInputDelay(figures));
}

void FormatStartDelayLine(wchar_t* out, size_t count, int delay, uint32_t slowestMs, bool used) {
  const int n = std::swprintf(out, count, linktexts::kStartDelayFormat, delay,
                              static_cast<unsigned>(slowestMs));
  // swprintf returns a negative number when the text does not fit, so the second sentence follows
  // only a complete first one, starting on its terminator with the count - n units left.
  if (used && n > 0 && static_cast<size_t>(n) < count) {
    std::swprintf(out + n, count - n, linktexts::kStartDelayUsedFormat, delay);
  }
}
