// Instant messaging: the one-line chat dialog, the sending of a chat line,
// the chat log mlo_im.log, the quick messages and the chat settings.
//
// A chat line travels as a chat record (kind 0x601 and the UTF-16 text) in a
// reliable message. The host is the hub: its own line is shown at once, a
// client's line is shown only when the host has relayed it back.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/Payloads.h"

// Dialog template in mlo.dll's resources and its one edit box.
constexpr WORD kChatDialogTemplate = 24576;  // 0x6000
constexpr int kChatEditBox = 24577;          // 0x6001

// Chat record (kind 0x601, core/Payloads.h): kind word, then the text in
// UTF-16LE, zero-padded to 512 bytes.
constexpr std::size_t kChatRecordBytes = 512;
constexpr std::size_t kChatUnitBytes = 2;  // one UTF-16 unit
constexpr std::size_t kChatRecordTextUnits =
    (kChatRecordBytes - kPayloadKindBytes) / kChatUnitBytes;  // 254
// Longest line a record carries with its terminating zero within the 512
// bytes a reliable message accepts: 2 x 253 + 6 = 512. The dialog accepts no
// more and longer quick messages are cut to it, so a line shown on one PC is
// a line every PC receives.
constexpr std::size_t kChatTextMax = 253;

// Quick messages: IM keys "0".."9" at 0..9, "A".."Z" at 10..35. Empty when
// the key is missing. Written once by InitInstantMessaging (main thread).
constexpr int kQuickMessageCount = 36;
constexpr int kQuickMessageUnits = 256;
extern wchar_t quickMessages[kQuickMessageCount][kQuickMessageUnits];

// 1 when chat lines go to mlo_im.log (IM/LogFile == 1). Initially 1. Set
// when the settings are read, read by whichever thread writes a chat line.
extern std::atomic<std::int32_t> chatLogToFile;

// Runs once right after the host's device was created and stored in
// GameContext.device: builds the ChatOverlay (stored under overlayLock),
// reads the quick messages, IM/DisplayTime and IM/LogFile, and writes the
// chat log's stamp line when logging. Without the settings file's path
// (BuildSettingsPath failing) every value takes its default.
// Thread: the device-creating host thread; takes overlayLock to store the
// overlay and set its display time.
void InitInstantMessaging();

// Procedure of the modal chat dialog opened on the game window. Enter sends
// and closes (1), Shift/Ctrl+Enter inserts backslash-n at the caret, Esc
// closes (2). Thread: the host's main thread (game window); no lock of its own.
INT_PTR CALLBACK ChatDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Sends a chat line to every PC while in play; the host also shows it in
// slot 0's bubble, logs it and records it in the replay. A line longer than
// kChatTextMax is cut to it first. Thread: the host's main thread; no lock
// of its own (AddChatLine takes overlayLock); blocks until acknowledged.
void SendChatLine(const wchar_t* text);

// Shows a chat line of player `slot` (0..2): its bubble and the history
// (AddChatLine), the slot's message time, and, unless a replay is being
// played back, the chat log and the replay when recording. Every line a PC
// shows goes through here: its own line on the host, a line the host relayed,
// a line of the replay played back. On the host, a line it logs also goes
// to its watchers (WatchHostChat, while they watch its play) with the frame
// stamp it records.
// Thread: the host's main thread (game window) or, in playback, the input
// thread; takes overlayLock (AddChatLine), and after it the replay's
// messageLock (AddMessage), never both at once.
void ShowChatLine(std::int32_t slot, const wchar_t* text);
// The same with the frame stamp given: a watcher shows the host's lines with
// the stamps the host recorded, so that its replay holds what the host's holds.
void ShowChatLineStamped(std::int32_t slot, const wchar_t* text, std::int32_t stamp);

// Appends the text and a line end to mlo_im.log when chatLogToFile is set;
// a log that cannot be opened is skipped. Thread: the host's main thread; no lock.
void AppendChatLog(const wchar_t* text);

// Appends the stamp line "[ yyyy/mm/dd hh:mm:ss ]" of the current local time
// to mlo_im.log when chatLogToFile is set.
// Thread: the device-creating host thread (InitInstantMessaging); no lock.
void AppendChatLogStamp();

// --- Plain text rules (no platform calls) ---

// Units of `text` that a chat record carries: its length, at most kChatTextMax.
std::size_t ChatSendableLength(const wchar_t* text);

// Fills the 512-byte record with kind 0x601 and the first `length` units of
// text (length at most kChatTextMax), zero-padded. Returns the number of
// bytes to send: 2 x length + 6 (kind, text and its terminating zero).
std::int32_t BuildChatRecord(const wchar_t* text, std::size_t length,
                             std::uint8_t record[kChatRecordBytes]);

// The text of a chat record of `length` bytes into `text` (at most
// capacity - 1 units, then a zero; a record without its zero is cut at its
// end). False when the payload is no chat record.
bool ParseChatRecord(const std::uint8_t* payload, std::int32_t length, wchar_t* text,
                     std::size_t capacity);

// Writes into `out` the text with the two characters backslash and n put in
// at `index` (clamped to the length). Returns the new length, or 0 when the
// result would exceed `limit` units or not fit `capacity` with its zero.
std::size_t InsertLineBreakAt(const wchar_t* text, std::size_t length, std::size_t index,
                              std::size_t limit, wchar_t* out, std::size_t capacity);

// Top-left corner that centres a dialog of the given size over the 800 x 600
// picture whose client-area origin is (originX, originY).
void ChatDialogPosition(int originX, int originY, int width, int height, int* x, int* y);

// "[ %04d/%02d/%02d %02d:%02d:%02d ]" into out (at least 128 units).
void FormatChatStamp(int year, int month, int day, int hour, int minute, int second,
                     wchar_t* out, std::size_t capacity);
