// mlo_netcheck's round-trip figures: for each peer, over the lobby (at the
// start of play) and over the play (after --frames), the round trip (min,
// median, max), the share of questions that went unanswered, and the
// suggested input delay; then the launcher's own line for it.
#include <cmath>
#include <cstdio>

#include "NetCheck.h"
#include "launcher/LinkLines.h"
#include "launcher/LinkTexts.h"
#include "net/link/LinkExchange.h"

void PrintLinkFigures(NetSession* session, LinkPhase phase) {
  const char* name = phase == LinkPhase::Lobby ? "lobby" : "play";
  for (int k = 0; k < kSlotCount; ++k) {
    if (k == session->localSlot) continue;
    PeerAddress address = NoPeerAddress();
    // Figures over every sample of the phase; the suggested delay, as the
    // launcher shows it, over the recent ones.
    const RttFigures all = ReadLinkFigures(&session->link, k, phase, 0, &address);
    if (PeerAddressEmpty(address)) continue;
    const RttFigures recent = ReadLinkFigures(&session->link, k, phase, kRttRecentSamples);
    char peer[kAddressTextUnits];
    FormatPeerAddressWithPort(address, peer, sizeof peer);
    const double loss = all.lossPermille / 10.0;
    // Loss of a question and its answer; the same loss each way would be
    // 1 - sqrt(1 - loss).
    const double eachWay = 100.0 * (1.0 - std::sqrt(1.0 - all.lossPermille / 1000.0));
    if (all.samples == 0) {
      std::printf("LINK %s peer=%s unknown asked=%u lost=%u\n", name, peer, all.asked, all.lost);
      continue;
    }
    std::printf(
        "LINK %s peer=%s min=%u median=%u max=%u loss=%.1f%% asked=%u lost=%u "
        "each_way=%.1f%% suggested=%d\n",
        name, peer, all.minMs, all.medianMs, all.maxMs, loss,
        all.asked, all.lost, eachWay, SuggestedInputDelay(recent));
    wchar_t line[linktexts::kLinkLineUnits];
    FormatLinkLine(line, linktexts::kLinkLineUnits, k, address, recent);
    std::wstring text(line);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    std::printf("%s\n", Utf8(text).c_str());
  }
  std::fflush(stdout);
}

void PrintDesyncNotice(NetSession* session) {
  uint32_t frame = 0;
  uint8_t odd = kNoOddSlot;
  if (!TakeSessionDesyncNotice(session, &frame, &odd)) return;
  if (odd == kNoOddSlot) {
    std::printf("DESYNC frame=%u\n", frame);
  } else {
    std::printf("DESYNC frame=%u player=%dP\n", frame, odd + 1);
  }
  std::fflush(stdout);
}
