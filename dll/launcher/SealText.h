// Texts of sealed sessions and of the room password, as the player sees
// them (UTF-16, written as escapes). Lines carry their own "\r\n". None
// ever shows a password.
#pragma once

// Client: the host's tag did not match this PC's password.
constexpr wchar_t kLineRefusedPassword[] = L"\u53c2\u52a0\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u9055\u3044\u307e\u3059\uff09\r\n";  // 参加が拒否されました。（パスワードが違います）
// Client without a password: the room has one.
constexpr wchar_t kLineRefusedNeedsPassword[] = L"\u53c2\u52a0\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u5fc5\u8981\u3067\u3059\uff09\r\n";  // 参加が拒否されました。（パスワードが必要です）
// Client with a password: the host cannot seal, so the password would keep nobody out.
constexpr wchar_t kLineHostCannotSeal[] = L"\u53c2\u52a0\u3092\u4e2d\u6b62\u3057\u307e\u3057\u305f\u3002\uff08\u30db\u30b9\u30c8\u304c\u30d1\u30b9\u30ef\u30fc\u30c9\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 参加を中止しました。（ホストがパスワードに対応していません）
// Client without a password: the host is built to the common protocol alone.
constexpr wchar_t kLineHostUnsealed[] = L"\u30db\u30b9\u30c8\u3068\u306e\u901a\u4fe1\u306f\u4fdd\u8b77\u3055\u308c\u307e\u305b\u3093\u3002\uff08\u30db\u30b9\u30c8\u304c\u901a\u4fe1\u306e\u4fdd\u8b77\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // ホストとの通信は保護されません。（ホストが通信の保護に対応していません）
// Host: a joiner's tag did not match the room's password.
constexpr wchar_t kFormatRefusedPasswordHost[] = L"\u53c2\u52a0\u306e\u7533\u3057\u8fbc\u307f\u3092\u65ad\u308a\u307e\u3057\u305f\u3002\uff08%ls\uff09\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u9055\u3044\u307e\u3059\uff09\r\n";  // 参加の申し込みを断りました。（%ls）（パスワードが違います）
// Host of a password room: a joiner that cannot seal.
constexpr wchar_t kFormatRefusedUnsealableHost[] = L"\u53c2\u52a0\u306e\u7533\u3057\u8fbc\u307f\u3092\u65ad\u308a\u307e\u3057\u305f\u3002\uff08%ls\uff09\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 参加の申し込みを断りました。（%ls）（パスワードに対応していません）
// Host of a room without a password: a player built to the common protocol alone.
constexpr wchar_t kFormatPeerUnsealedHost[] = L"\u53c2\u52a0\u8005\uff08%ls\uff09\u3068\u306e\u901a\u4fe1\u306f\u4fdd\u8b77\u3055\u308c\u307e\u305b\u3093\u3002\uff08\u901a\u4fe1\u306e\u4fdd\u8b77\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 参加者（%ls）との通信は保護されません。（通信の保護に対応していません）
// Watcher: as the players' lines.
constexpr wchar_t kLineWatchRefusedPassword[] = L"\u89b3\u6226\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u9055\u3044\u307e\u3059\uff09\r\n";  // 観戦が拒否されました。（パスワードが違います）
constexpr wchar_t kLineWatchRefusedNeedsPassword[] = L"\u89b3\u6226\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u5fc5\u8981\u3067\u3059\uff09\r\n";  // 観戦が拒否されました。（パスワードが必要です）
constexpr wchar_t kLineWatchHostCannotSeal[] = L"\u89b3\u6226\u3092\u4e2d\u6b62\u3057\u307e\u3057\u305f\u3002\uff08\u30db\u30b9\u30c8\u304c\u30d1\u30b9\u30ef\u30fc\u30c9\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 観戦を中止しました。（ホストがパスワードに対応していません）
constexpr wchar_t kLineWatchUnsealed[] = L"\u89b3\u6226\u306e\u901a\u4fe1\u306f\u4fdd\u8b77\u3055\u308c\u307e\u305b\u3093\u3002\uff08\u30db\u30b9\u30c8\u304c\u901a\u4fe1\u306e\u4fdd\u8b77\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 観戦の通信は保護されません。（ホストが通信の保護に対応していません）
// Host: a watcher's refusals and a watcher that cannot seal.
constexpr wchar_t kFormatWatcherRefusedPassword[] = L"\u89b3\u6226\u306e\u7533\u3057\u8fbc\u307f\u3092\u65ad\u308a\u307e\u3057\u305f\u3002\uff08%ls\uff09\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u9055\u3044\u307e\u3059\uff09\r\n";  // 観戦の申し込みを断りました。（%ls）（パスワードが違います）
constexpr wchar_t kFormatWatcherRefusedUnsealable[] = L"\u89b3\u6226\u306e\u7533\u3057\u8fbc\u307f\u3092\u65ad\u308a\u307e\u3057\u305f\u3002\uff08%ls\uff09\uff08\u30d1\u30b9\u30ef\u30fc\u30c9\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 観戦の申し込みを断りました。（%ls）（パスワードに対応していません）
constexpr wchar_t kFormatWatcherUnsealed[] = L"\u89b3\u6226\u8005\uff08%ls\uff09\u3068\u306e\u901a\u4fe1\u306f\u4fdd\u8b77\u3055\u308c\u307e\u305b\u3093\u3002\uff08\u901a\u4fe1\u306e\u4fdd\u8b77\u306b\u5bfe\u5fdc\u3057\u3066\u3044\u307e\u305b\u3093\uff09\r\n";  // 観戦者（%ls）との通信は保護されません。（通信の保護に対応していません）
// The launcher: mlo.ini's RoomPassword is no valid text (half of a surrogate pair).
constexpr wchar_t kLineBadRoomPassword[] = L"\u30eb\u30fc\u30e0\u30d1\u30b9\u30ef\u30fc\u30c9\u306b\u4f7f\u3048\u306a\u3044\u6587\u5b57\u304c\u3042\u308a\u307e\u3059\u3002\r\n";  // ルームパスワードに使えない文字があります。
