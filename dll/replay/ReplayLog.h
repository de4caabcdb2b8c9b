// The in-memory replay of one online game and its file format (.rep).
//
// File, little-endian, no padding:
//   0   4    magic 'M' 'L' 'R' 'P'
//   4   4    loopNumber (unsigned)
//   8   4    F: number of InputWords, three per recorded frame (signed)
//   12  4    M: number of message records (signed)
//   16  2F   the InputWords in recording order
//   ..       M records: frame (int32), slot (int32), length L (uint32, 1..255),
//            L + 1 UTF-16LE units ending in 0; 14 + 2L bytes each
//
// Lock order: frameLock and messageLock are never held together.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

constexpr std::uint8_t kReplayMagic[4] = {'M', 'L', 'R', 'P'};
constexpr int kReplayHeaderBytes = 16;
constexpr int kReplayRecordFixedBytes = 14;  // record bytes besides 2 per character
constexpr int kReplayMaxTextLength = 255;    // longest chat line recorded
constexpr int kReplayTextBufferLength = 256; // units a record's text may take, 0 included
constexpr int kReplaySlotCount = 3;          // a record's slot is 0..2

// The longest game a replay holds: 24 hours at 60 frames per second, three
// InputWords per frame. No session lasts a day, so a file that counts more is
// damaged or forged; it is refused before anything is allocated, because a
// count near the format's limit would fill the 32-bit address space (about
// 24 bytes per word in memory; at the end of the address space an allocation
// may crash instead of failing). A recording stops growing at the same bound,
// so that what is saved can always be loaded.
constexpr std::int32_t kReplayMaxWords = 3 * 60 * 60 * 60 * 24;  // 15 552 000
// Chat lines over those 24 hours: one per player and second. Each line is
// typed or sent by a key release and waits for every peer's acknowledgement,
// so a real game stays far below; at the bound the lines take about 140 MB.
constexpr std::int32_t kReplayMaxMessages = 3 * 60 * 60 * 24;  // 259 200

struct ReplayFrameNode {
  std::uint16_t word;  // one InputWord
  ReplayFrameNode* next;
};

struct ReplayMessageNode {
  std::int32_t frame;   // GameContext.frameNumber when the line was logged
  std::int32_t slot;    // writer's player slot, 0..2
  std::uint32_t length; // characters without the terminator, 1..255
  wchar_t* text;        // owned, length + 1 units, last one 0
  ReplayMessageNode* next;
};

struct ReplayFrameList {
  ReplayFrameNode* head;
  ReplayFrameNode* cursor;  // null while recording; next word to play back
  ReplayFrameNode* tail;
};

struct ReplayMessageList {
  ReplayMessageNode* head;
  ReplayMessageNode* cursor;  // null while recording; next line to play back
  ReplayMessageNode* tail;
};

struct ReplayLog {
  std::uint32_t loopNumber;  // 1 when created; the agreed loop number
  ReplayFrameList frameList;
  ReplayMessageList messageList;
  std::int32_t wordCount;     // nodes in frameList, at most kReplayMaxWords
  std::int32_t messageCount;  // nodes in messageList, at most kReplayMaxMessages
  CRITICAL_SECTION frameLock;    // guards appends to frameList and walks over it
  CRITICAL_SECTION messageLock;  // guards appends to messageList and walks over it
};

// Results of PrepareReplayFrom.
constexpr int kReplayPlayback = 2;      // a replay file was named and loaded
constexpr int kReplayRecord = 1;        // the replay folder exists: record
constexpr int kReplayNone = 0;          // no replay folder configured
constexpr int kReplayNoFolder = -1;     // the folder configured is not an existing folder
constexpr int kReplayLoadFailed = -2;   // the file named could not be loaded (or is
                                        // longer than 255 characters)
constexpr int kReplayFolderTooLong = -3;  // the folder configured leaves no room for
                                          // the replay's file names: no recording

// Creates a ReplayLog (loopNumber 1, empty lists, locks initialised), or
// returns null when memory cannot be had. The caller stores it.
ReplayLog* CreateReplayLog();

// Creates the ReplayLog in GameContext.replay and chooses the replay side of
// the run from Replay/File and Replay/Folder of the settings file at
// `settingsPath` (results above). Replay/File counts only when it holds
// `droppedFile`, the path dropped on the launcher in this run (null or empty:
// none was dropped). Runs on the game's main thread, once.
int PrepareReplayFrom(const wchar_t* settingsPath, const wchar_t* droppedFile);

// Writes GameContext.replay to "<replayDirectory>\YYYYMMDD_hhmmss.rep".
// 1 when the whole file was written, 0 otherwise (also when the path does not
// fit 256 units). Game window's thread; takes frameLock, then messageLock.
int SaveReplay();

// Formats the file name for a local time: "%04d%02d%02d_%02d%02d%02d.rep".
// name must hold 20 units.
void FormatReplayFileName(const SYSTEMTIME& time, wchar_t* name);

// Appends one InputWord to GameContext.replay; nothing once it holds
// kReplayMaxWords. Game's input thread; frameLock.
void AddFrame(std::uint16_t word);

// Appends one chat line; ignored when text is null, empty or 256 characters
// or longer, and once kReplayMaxMessages are held. Game window's thread;
// messageLock.
void AddMessage(std::int32_t frame, std::int32_t slot, const wchar_t* text);

// The two steps of adding a chat line, shared by AddMessage and the loading
// of a file. The length the replay keeps of `text` (up to its first 0): 1 to
// kReplayMaxTextLength, or 0 when the line is null, empty or longer.
std::size_t RecordableTextLength(const wchar_t* text);
// A new node holding its own copy of the first `length` units of text; null
// when memory cannot be had. Any thread; no lock (the node is not shared yet).
ReplayMessageNode* NewMessageNode(std::int32_t frame, std::int32_t slot, const wchar_t* text,
                                  std::size_t length);

// Reads a replay file into GameContext.replay and points both cursors at the
// heads of their lists. 1 on success, 0 on failure (cannot open, no magic,
// counts or lengths that the file does not hold, negative counts or counts
// above the bounds, a record whose slot is not 0..2 or whose frame is
// negative); on failure nothing is appended.
int LoadReplay(const wchar_t* path);

// Writes GameContext.replay to path. 1 on success, 0 when the file cannot be
// created or any write fails. Takes frameLock, then messageLock.
int WriteReplay(const wchar_t* path);

// The body of WriteReplay on a stream opened for binary writing: 1 when every
// write (and the final flush) succeeded. The stream stays open.
int WriteReplayStream(std::FILE* file);

// Frees every node and text of GameContext.replay and deletes both locks. The
// ReplayLog itself is then freed by its owner.
void DestroyReplay();

// DestroyReplay, free the ReplayLog and clear GameContext.replay; nothing when
// it is null. What the owners do when a recording or playback ends.
void DiscardReplay();
