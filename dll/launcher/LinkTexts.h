// Texts of the round-trip lines and the desync notice (UTF-16), and the
// round-trip figure in the game window's title (Shift-JIS, code page 932,
// because the game's window is an ANSI window).
#pragma once

namespace linktexts {

// 応答時間 %dP %ls: %u ms（推奨入力遅延 %d）: a peer's lobby round trip: the player (slot + 1, as the title names them; two friends behind one router share an address), the address, the median of its recent samples, the delay it calls for
constexpr wchar_t kLinkLineFormat[] = L"\u5fdc\u7b54\u6642\u9593 %dP %ls: %u ms\uff08\u63a8\u5968\u5165\u529b\u9045\u5ef6 %d\uff09\r\n";
// 推奨入力遅延は %d です（最も遅い応答時間 %u ms）。: at the start of play: the delay the slowest round trip calls for
constexpr wchar_t kStartDelayFormat[] = L"\u63a8\u5968\u5165\u529b\u9045\u5ef6\u306f %d \u3067\u3059\uff08\u6700\u3082\u9045\u3044\u5fdc\u7b54\u6642\u9593 %u ms\uff09\u3002\r\n";
// 推奨入力遅延 %d で開始します。: at the start of play, when the setting asks to start with it
constexpr wchar_t kStartDelayUsedFormat[] = L"\u63a8\u5968\u5165\u529b\u9045\u5ef6 %d \u3067\u958b\u59cb\u3057\u307e\u3059\u3002\r\n";
// 同期ずれを検出しました（フレーム %u、%dP）。: the desync notice, with the player whose game differs from the two others
constexpr wchar_t kDesyncOddFormat[] = L"\u540c\u671f\u305a\u308c\u3092\u691c\u51fa\u3057\u307e\u3057\u305f\uff08\u30d5\u30ec\u30fc\u30e0 %u\u3001%dP\uff09\u3002";
// 同期ずれを検出しました（フレーム %u）。: the desync notice when no single player can be named
constexpr wchar_t kDesyncFormat[] = L"\u540c\u671f\u305a\u308c\u3092\u691c\u51fa\u3057\u307e\u3057\u305f\uff08\u30d5\u30ec\u30fc\u30e0 %u\uff09\u3002";

// Title: "  応答時間 42 ms" for a client, "  応答時間 2P 42 ms / 3P 51 ms" for the host.
constexpr char kTitleLabel[] = "  \x89\x9e\x93\x9a\x8e\x9e\x8a\xd4";  // 応答時間 with its leading spaces

// Title: "  入力遅延 4", the input delay in force, after the round trips.
constexpr char kTitleDelayLabel[] = "  \x93\xfc\x97\xcd\x92" "x\x89\x84";  // 入力遅延 with its leading spaces
// 入力遅延 %d、フレーム余裕の平均 : the end-of-play line of the frame balance, followed by
// each peer's "%dP %.1f ms" (joined by " / ") and the hold share
constexpr wchar_t kPaceLineFormat[] = L"\u5165\u529b\u9045\u5ef6 %d\u3001\u30d5\u30ec\u30fc\u30e0\u4f59\u88d5\u306e\u5e73\u5747";
// 、調整の待ち %.1f %% : the share of time the balance held this PC's frames back
constexpr wchar_t kPaceHeldFormat[] = L"\u3001\u8abf\u6574\u306e\u5f85\u3061 %.1f %%\r\n";

// 入力遅延を自動で %d にしました。: the delay adaptation changed this PC's delay
constexpr wchar_t kAutoDelayFormat[] = L"\u5165\u529b\u9045\u5ef6\u3092\u81ea\u52d5\u3067 %d \u306b\u3057\u307e\u3057\u305f\u3002\r\n";

constexpr int kLinkLineUnits = 128;
constexpr int kDesyncNoticeUnits = 96;

}  // namespace linktexts
