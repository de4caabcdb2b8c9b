// What the players read of the round trips and the desync check: the
// launcher's round-trip and start lines, the title's figure part and the
// desync notice, as tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "integration/LinkDisplay.h"
#include "launcher/LinkLines.h"

namespace {

RttFigures Figures(uint32_t median, uint32_t upper) {
  RttFigures f = {};
  f.samples = 8;
  f.minMs = median;
  f.medianMs = median;
  f.upperMs = upper;
  f.maxMs = upper;
  return f;
}

TEST(LinkTexts, LauncherLines) {
  wchar_t line[128];
  const PeerAddress address = PeerAddressFromIn4(0x0100007F, 7500);  // 127.0.0.1
  FormatLinkLine(line, 128, 1, address, Figures(42, 44));
  EXPECT_EQ(std::wstring(line), L"応答時間 2P 127.0.0.1: 42 ms（推奨入力遅延 3）\r\n");
  FormatLinkLine(line, 128, 0, PeerAddressFromIn4(0x0A01A8C0, 7500), Figures(160, 170));  // 192.168.1.10
  EXPECT_EQ(std::wstring(line), L"応答時間 1P 192.168.1.10: 160 ms（推奨入力遅延 5）\r\n");
  // Two friends behind one router: one address, told apart by the player.
  const PeerAddress router = PeerAddressFromIn4(0x0A0A0A0A, 7500);  // 10.10.10.10
  wchar_t other[128];
  FormatLinkLine(line, 128, 1, router, Figures(36, 40));
  FormatLinkLine(other, 128, 2, router, Figures(36, 40));
  EXPECT_EQ(std::wstring(line), L"応答時間 2P 10.10.10.10: 36 ms（推奨入力遅延 3）\r\n");
  EXPECT_EQ(std::wstring(other), L"応答時間 3P 10.10.10.10: 36 ms（推奨入力遅延 3）\r\n");
  wchar_t start[256];
  FormatStartDelayLine(start, 256, 4, 61, false);
  EXPECT_EQ(std::wstring(start), L"推奨入力遅延は 4 です（最も遅い応答時間 61 ms）。\r\n");
  FormatStartDelayLine(start, 256, 4, 61, true);
  EXPECT_EQ(std::wstring(start),
            L"推奨入力遅延は 4 です（最も遅い応答時間 61 ms）。\r\n推奨入力遅延 4 で開始します。\r\n");
}

TEST(LinkTexts, TitleFiguresAndNotice) {
  struct Case {
    int32_t medians[3];
    int32_t localSlot;
    const char* figures;  // Shift-JIS: "  応答時間" is 20 20 89 9E 93 9A 8E 9E 8A D4
  };
  const Case cases[] = {
      {{-1, 42, -1}, 1, ""},  // this PC's own slot is never shown
      {{42, -1, -1}, 1, "  \x89\x9e\x93\x9a\x8e\x9e\x8a\xd4 42 ms"},
      {{-1, 46, 48}, 0, "  \x89\x9e\x93\x9a\x8e\x9e\x8a\xd4 2P 46 ms / 3P 48 ms"},
      {{-1, -1, 7}, 0, "  \x89\x9e\x93\x9a\x8e\x9e\x8a\xd4 7 ms"},
      {{-1, -1, -1}, 0, ""},
  };
  for (const Case& c : cases) {
    char out[256];
    FormatLinkTitleFigures(out, sizeof out, c.medians, c.localSlot);
    EXPECT_EQ(std::string(out), c.figures) << c.localSlot;
  }
  // The delay in force after the round trips: "  入力遅延 4" is 20 20 93 FC 97 CD 92 78 89 84.
  char title[256] = "  \x89\x9e\x93\x9a\x8e\x9e\x8a\xd4 42 ms";
  AppendTitleDelay(title, sizeof title, 4);
  EXPECT_EQ(std::string(title),
            "  \x89\x9e\x93\x9a\x8e\x9e\x8a\xd4 42 ms  \x93\xfc\x97\xcd\x92\x78\x89\x84 4");
  char alone[32] = "";
  AppendTitleDelay(alone, sizeof alone, 0);
  EXPECT_EQ(std::string(alone), "  \x93\xfc\x97\xcd\x92\x78\x89\x84 0");
  char outside[32] = "";
  AppendTitleDelay(outside, sizeof outside, -1);
  EXPECT_EQ(std::string(outside), "") << "nothing outside play";
  wchar_t notice[96];
  FormatDesyncNotice(notice, 96, 1234, 2);
  EXPECT_EQ(std::wstring(notice), L"同期ずれを検出しました（フレーム 1234、3P）。");
  FormatDesyncNotice(notice, 96, 660, 0);
  EXPECT_EQ(std::wstring(notice), L"同期ずれを検出しました（フレーム 660、1P）。");
  FormatDesyncNotice(notice, 96, 60, kNoOddSlot);
  EXPECT_EQ(std::wstring(notice), L"同期ずれを検出しました（フレーム 60）。");
}

}  // namespace
