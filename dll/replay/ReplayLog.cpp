// The ReplayLog's lists: creation, appends and destruction.
#include "replay/ReplayLog.h"

#include <cwchar>
#include <new>

#include "core/GameContext.h"

// Builds, grows and tears down the replay held in g_context.replay: one linked list of input words
// and one of chat lines, each with its own lock and count. Appends check the bound, allocate the
// node, and only then take the lock to link it at the tail. Teardown deletes the locks first and
// walks the lists without them, so every thread that appends or reads must have finished with the
// log by then.
ReplayLog* CreateReplayLog() {
  // The braces zero the counts and list pointers; null cursors mean recording.
  ReplayLog* log = new (std::nothrow) ReplayLog{};
  if (log == nullptr) return nullptr;
  log->loopNumber = 1;
  InitializeCriticalSection(&log->frameLock);
  InitializeCriticalSection(&log->messageLock);
  return log;
}

// Game's input thread during online play; frameLock.
void AddFrame(std::uint16_t word) {
  ReplayLog* log = g_context.replay;
  if (log == nullptr) return;
  // Only this thread appends, so the count read here stays true until the
  // append below.
  if (log->wordCount >= kReplayMaxWords) return;
  // Allocating before taking the lock keeps the locked part short, and a failure leaves list and
  // count untouched.
  ReplayFrameNode* node = new (std::nothrow) ReplayFrameNode{word, nullptr};
  if (node == nullptr) return;
  EnterCriticalSection(&log->frameLock);
  ++log->wordCount;
  // A null tail means an empty list, so the node must become the head too.
  if (log->frameList.tail != nullptr) {
    log->frameList.tail->next = node;
  } else {
    log->frameList.head = node;
  }
  log->frameList.tail = node;
  LeaveCriticalSection(&log->frameLock);
}

// Game window's thread (chat lines) or LoadReplay; messageLock.
std::size_t RecordableTextLength(const wchar_t* text) {
  if (text == nullptr) return 0;
  // The scan stops at 256 units, so an unterminated text isn't read further. A length of 255 is
  // kept; 256 means too long and gives 0.
  const std::size_t length = wcsnlen(text, kReplayTextBufferLength);
  return length <= static_cast<std::size_t>(kReplayMaxTextLength) ? length : 0;
}

ReplayMessageNode* NewMessageNode(std::int32_t frame, std::int32_t slot, const wchar_t* text,
                                  std::size_t length) {
  wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text, length);
  copy[length] = L'\0';
  ReplayMessageNode* node = new (std::nothrow)
      ReplayMessageNode{frame, slot, static_cast<std::uint32_t>(length), copy, nullptr};
  // The node would have owned the copy; without a node it has to be freed here.
  if (node == nullptr) delete[] copy;
  return node;
}

void AddMessage(std::int32_t frame, std::int32_t slot, const wchar_t* text) {
  ReplayLog* log = g_context.replay;
  if (log == nullptr) return;
  const std::size_t length = RecordableTextLength(text);
  if (length == 0) return;
  // Read outside messageLock, so the bound holds only while a single thread appends lines.
  if (log->messageCount >= kReplayMaxMessages) return;
  ReplayMessageNode* node = NewMessageNode(frame, slot, text, length);
  if (node == nullptr) return;  // out of memory: the line goes unrecorded
  EnterCriticalSection(&log->messageLock);
  ++log->messageCount;
  if (log->messageList.tail != nullptr) {
    log->messageList.tail->next = node;
  } else {
    log->messageList.head = node;
  }
  log->messageList.tail = node;
  LeaveCriticalSection(&log->messageLock);
}

void DestroyReplay() {
  ReplayLog* log = g_context.replay;
  if (log == nullptr) return;
  // Needs initialised locks, so this may run only once for each log.
  DeleteCriticalSection(&log->frameLock);
  DeleteCriticalSection(&log->messageLock);
  for (ReplayFrameNode* n = log->frameList.head; n != nullptr;) {
    ReplayFrameNode* next = n->next;
    delete n;
    n = next;
  }
  for (ReplayMessageNode* n = log->messageList.head; n != nullptr;) {
    ReplayMessageNode* next = n->next;
    delete[] n->text;
    delete n;
    n = next;
  }
  // Leaves no pointers to freed nodes, but the log can't take appends again, as its locks are
  // gone.
  log->frameList = ReplayFrameList{};
  log->messageList = ReplayMessageList{};
  log->wordCount = 0;
  log->messageCount = 0;
}

void DiscardReplay() {
  ReplayLog* log = g_context.replay;
  if (log == nullptr) return;
  // Must come before the pointer is cleared, because DestroyReplay finds the log through
  // g_context.replay and would otherwise free nothing.
  DestroyReplay();
  g_context.replay = nullptr;
  delete log;
}
