// Texts the session controller and the game-window commands show: message
// boxes (UTF-16) and the game window's title (Shift-JIS, code page 932,
// because the game's window is an ANSI window).
#pragma once

namespace texts {

// Session controller.
constexpr wchar_t kKeyConfigFailed[] = L"keyconfig.dat\u306e\u8aad\u307f\u8fbc\u307f\u306b\u5931\u6557\u3057\u307e\u3057\u305f\u3002";  // keyconfig.datの読み込みに失敗しました。
constexpr wchar_t kReplayFolderMissing[] = L"\u6307\u5b9a\u3055\u308c\u305f\u30ea\u30d7\u30ec\u30a4\u30d5\u30a9\u30eb\u30c0\u306f\u5b58\u5728\u3057\u307e\u305b\u3093\u3002\r\n\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u306f\u4fdd\u5b58\u3055\u308c\u307e\u305b\u3093\u3002";  // 指定されたリプレイフォルダは存在しません。\r\nリプレイデータは保存されません。
constexpr wchar_t kReplayFolderTooLong[] = L"\u6307\u5b9a\u3055\u308c\u305f\u30ea\u30d7\u30ec\u30a4\u30d5\u30a9\u30eb\u30c0\u306e\u30d1\u30b9\u304c\u9577\u3059\u304e\u307e\u3059\u3002\r\n\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u306f\u4fdd\u5b58\u3055\u308c\u307e\u305b\u3093\u3002";  // 指定されたリプレイフォルダのパスが長すぎます。\r\nリプレイデータは保存されません。
// A replay dropped on the launcher whose path never reached the replay set-up.
constexpr wchar_t kReplayNotHandedOver[] = L"\u30ea\u30d7\u30ec\u30a4\u30d5\u30a1\u30a4\u30eb\u306e\u6307\u5b9a\u3092\u53d7\u3051\u53d6\u308c\u307e\u305b\u3093\u3067\u3057\u305f\u3002\r\n\u30aa\u30d5\u30e9\u30a4\u30f3\u3067\u8d77\u52d5\u3057\u307e\u3059\u3002";  // リプレイファイルの指定を受け取れませんでした。\r\nオフラインで起動します。
constexpr wchar_t kReplayLoadFailed[] = L"\u30ea\u30d7\u30ec\u30a4\u30d5\u30a1\u30a4\u30eb\u306e\u8aad\u307f\u8fbc\u307f\u306b\u5931\u6557\u3057\u307e\u3057\u305f\u3002";  // リプレイファイルの読み込みに失敗しました。
constexpr wchar_t kReplaySaveFailed[] = L"\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u306e\u4fdd\u5b58\u306b\u5931\u6557\u3057\u307e\u3057\u305f\u3002";  // リプレイデータの保存に失敗しました。

// Game-window commands.
constexpr wchar_t kReplaySaved[] = L"\u30ea\u30d7\u30ec\u30a4\u30c7\u30fc\u30bf\u3092\u4fdd\u5b58\u3057\u307e\u3057\u305f\u3002\r\n\uff08\u8a18\u9332\u306f\u5f15\u304d\u7d9a\u304d\u884c\u308f\u308c\u307e\u3059\uff09";  // リプレイデータを保存しました。\r\n（記録は引き続き行われます）
constexpr wchar_t kCaptionSaved[] = L"\u4fdd\u5b58";      // 保存
constexpr wchar_t kCaptionConfirm[] = L"\u78ba\u8a8d";    // 確認
constexpr wchar_t kAskEnd[] = L"\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3059\u304b\uff1f";  // 通信を終了しますか？
constexpr wchar_t kCaptionEnd[] = L"\u7d42\u4e86";        // 終了
constexpr wchar_t kEnded[] = L"\u901a\u4fe1\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002";  // 通信を終了しました。
constexpr wchar_t kCaptionNotice[] = L"\u901a\u77e5";     // 通知
// 参加者から%s（%s）: what happened and the address; %ls is the wide %s of the C run-time.
constexpr wchar_t kPeerNotice[] = L"\u53c2\u52a0\u8005\u304b\u3089%ls\uff08%ls\uff09";
constexpr wchar_t kPeerCut[] = L"\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002";  // 切断されました。
constexpr wchar_t kPeerNoAnswer[] = L"\u306e\u5fdc\u7b54\u304c\u3042\u308a\u307e\u305b\u3093\u3067\u3057\u305f\u3002";  // の応答がありませんでした。
constexpr wchar_t kHostCut[] = L"\u30db\u30b9\u30c8\u304b\u3089\u5207\u65ad\u3055\u308c\u307e\u3057\u305f\u3002";  // ホストから切断されました。
constexpr wchar_t kHostNoAnswer[] = L"\u30db\u30b9\u30c8\u304b\u3089\u306e\u5fdc\u7b54\u304c\u3042\u308a\u307e\u305b\u3093\u3067\u3057\u305f\u3002";  // ホストからの応答がありませんでした。
constexpr wchar_t kNetError[] = L"\u901a\u4fe1\u4e2d\u306b\u30a8\u30e9\u30fc\u304c\u767a\u751f\u3057\u307e\u3057\u305f\u3002\uff08%d\uff09\r\n";  // 通信中にエラーが発生しました。（%d）\r\n
constexpr wchar_t kPlaybackEnded[] = L"\u30ea\u30d7\u30ec\u30a4\u518d\u751f\u3092\u7d42\u4e86\u3057\u307e\u3057\u305f\u3002";  // リプレイ再生を終了しました。

constexpr int kPeerNoticeUnits = 256;
constexpr int kNetErrorUnits = 128;

// Window title "%s version %X.%d%d%s", Shift-JIS, at most 255 bytes.
constexpr char kTitleFormat[] = "%s version %X.%d%d%s";
constexpr char kProductName[] =  // マローランタンオンライン
    "\x83\x7d\x83\x8d\x81\x5b\x83\x89\x83\x93\x83\x5e\x83\x93\x83\x49\x83\x93\x83\x89\x83\x43\x83\x93";
constexpr char kSuffixPlayback[] = " [\x8d\xc4\x90\xb6\x92\x86]";   //  [再生中]
constexpr char kSuffixRecording[] = " [\x8b\x4c\x98\x5e\x92\x86]";  //  [記録中]
constexpr char kSuffixWatching[] = " [\x8a\xcf\x90\xed\x92\x86]";  //  [観戦中]
constexpr int kTitleBytes = 256;
constexpr int kVersionMajor = 2, kVersionMinor = 0, kVersionPatch = 2;  // shown as 2.02

}  // namespace texts
