// Reading and writing the .rep file format (see ReplayLog.h).
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "core/GameContext.h"
#include "replay/ReplayLog.h"

namespace {

constexpr long kCountsOffset = 8;  // F and M stand here, filled in last
constexpr int kWordBytes = 2;
constexpr int kRecordHeadBytes = 12;  // frame, slot, length
constexpr std::size_t kWordChunk = 4096;

void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool WriteAll(std::FILE* file, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

bool ReadAll(std::FILE* file, void* data, std::size_t size) {
  return size == 0 || std::fread(data, 1, size, file) == size;
}

// Chains of nodes read from a file, appended to the ReplayLog only when
// the whole file has been read.
struct LoadedFrames {
  ReplayFrameNode* head = nullptr;
  ReplayFrameNode* tail = nullptr;
};
struct LoadedMessages {
  ReplayMessageNode* head = nullptr;
  ReplayMessageNode* tail = nullptr;
};

void FreeLoaded(LoadedFrames& frames, LoadedMessages& messages) {
  for (ReplayFrameNode* n = frames.head; n != nullptr;) {
    ReplayFrameNode* next = n->next;
    delete n;
    n = next;
  }
  for (ReplayMessageNode* n = messages.head; n != nullptr;) {
    ReplayMessageNode* next = n->next;
    delete[] n->text;
    delete n;
    n = next;
  }
  frames = LoadedFrames{};
  messages = LoadedMessages{};
}

bool AppendLoadedFrame(LoadedFrames& frames, std::uint16_t word) {
  ReplayFrameNode* node = new (std::nothrow) ReplayFrameNode{word, nullptr};
  if (node == nullptr) return false;
  (frames.tail ? frames.tail->next : frames.head) = node;
  frames.tail = node;
  return true;
}

// The checks of AddMessage: text up to its first 0, 1 to 255 characters;
// anything else is skipped, not an error.
bool AppendLoadedMessage(LoadedMessages& messages, std::int32_t frame, std::int32_t slot,
                         const wchar_t* text, std::int32_t* count) {
  const std::size_t length = wcsnlen(text, kReplayTextBufferLength);
  if (length == 0 || length > static_cast<std::size_t>(kReplayMaxTextLength)) return true;
  wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
  if (copy == nullptr) return false;
  std::wmemcpy(copy, text, length);
  copy[length] = L'\0';
  ReplayMessageNode* node = new (std::nothrow)
      ReplayMessageNode{frame, slot, static_cast<std::uint32_t>(length), copy, nullptr};
  if (node == nullptr) {
    delete[] copy;
    return false;
  }
  (messages.tail ? messages.tail->next : messages.head) = node;
  messages.tail = node;
  ++*count;
  return true;
}

// Reads the words and records after the header. Every count is checked
// against the bytes the file still holds, so a count that promises more than
// the file has fails at once instead of reading on past its end.
bool ReadBody(std::FILE* file, long long remaining, std::int32_t frameCount,
              std::int32_t messageCount, LoadedFrames& frames, LoadedMessages& messages,
              std::int32_t* loadedMessages) {
  if (frameCount > 0) {
    if (static_cast<long long>(frameCount) * kWordBytes > remaining) return false;
    remaining -= static_cast<long long>(frameCount) * kWordBytes;
    std::uint8_t chunk[kWordChunk * kWordBytes];
    std::size_t left = static_cast<std::size_t>(frameCount);
    while (left > 0) {
      const std::size_t n = left < kWordChunk ? left : kWordChunk;
      if (!ReadAll(file, chunk, n * kWordBytes)) return false;
      for (std::size_t i = 0; i < n; ++i) {
        const auto word = static_cast<std::uint16_t>(chunk[2 * i] | chunk[2 * i + 1] << 8);
        if (!AppendLoadedFrame(frames, word)) return false;
      }
      left -= n;
    }
  }
  for (std::int32_t m = 0; m < messageCount; ++m) {
    std::uint8_t head[kRecordHeadBytes];
    if (remaining < kRecordHeadBytes || !ReadAll(file, head, sizeof head)) return false;
    remaining -= kRecordHeadBytes;
    const auto frame = static_cast<std::int32_t>(GetU32(head));
    const auto slot = static_cast<std::int32_t>(GetU32(head + 4));
    const std::uint32_t length = GetU32(head + 8);
    // Playback shows the lines in order as their frames come; a line that
    // belongs to no player or to no frame would hold every later line back.
    if (slot < 0 || slot >= kReplaySlotCount || frame < 0) return false;
    // A longer text lies outside the format and would not fit the buffer.
    if (length > static_cast<std::uint32_t>(kReplayMaxTextLength)) return false;
    const long long textBytes = (static_cast<long long>(length) + 1) * kWordBytes;
    if (textBytes > remaining) return false;
    remaining -= textBytes;

    std::uint8_t raw[kReplayTextBufferLength * kWordBytes];
    if (!ReadAll(file, raw, static_cast<std::size_t>(textBytes))) return false;
    wchar_t text[kReplayTextBufferLength + 1] = {};  // always ends in a 0 unit
    for (std::uint32_t i = 0; i <= length; ++i) {
      text[i] = static_cast<wchar_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    }
    if (!AppendLoadedMessage(messages, frame, slot, text, loadedMessages)) return false;
  }
  return true;
}

}  // namespace

int LoadReplay(const wchar_t* path) {
  ReplayLog* log = g_context.replay;
  if (log == nullptr || path == nullptr) return 0;
  std::FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return 0;

  long long size = -1;
  if (_fseeki64(file, 0, SEEK_END) == 0) size = _ftelli64(file);
  std::uint8_t header[kReplayHeaderBytes];
  if (size < kReplayHeaderBytes || _fseeki64(file, 0, SEEK_SET) != 0 ||
      !ReadAll(file, header, sizeof header) ||
      std::memcmp(header, kReplayMagic, sizeof kReplayMagic) != 0) {
    std::fclose(file);
    return 0;
  }
  const std::uint32_t loopNumber = GetU32(header + 4);
  const auto frameCount = static_cast<std::int32_t>(GetU32(header + 8));
  const auto messageCount = static_cast<std::int32_t>(GetU32(header + 12));
  if (frameCount > kReplayMaxWords || messageCount > kReplayMaxMessages) {
    std::fclose(file);
    return 0;
  }

  LoadedFrames frames;
  std::int32_t loadedMessages = 0;
  LoadedMessages messages;
  const bool ok = ReadBody(file, size - kReplayHeaderBytes, frameCount, messageCount,
                           frames, messages, &loadedMessages);
  std::fclose(file);
  if (!ok) {
    FreeLoaded(frames, messages);
    return 0;
  }

  log->loopNumber = loopNumber;
  EnterCriticalSection(&log->frameLock);
  if (frames.head != nullptr) {
    (log->frameList.tail ? log->frameList.tail->next : log->frameList.head) = frames.head;
    log->frameList.tail = frames.tail;
  }
  if (frameCount > 0) log->wordCount += frameCount;
  if (frameCount != 0) log->frameList.cursor = log->frameList.head;
  LeaveCriticalSection(&log->frameLock);

  EnterCriticalSection(&log->messageLock);
  if (messages.head != nullptr) {
    (log->messageList.tail ? log->messageList.tail->next : log->messageList.head) =
        messages.head;
    log->messageList.tail = messages.tail;
  }
  log->messageCount += loadedMessages;
  if (messageCount != 0) log->messageList.cursor = log->messageList.head;
  LeaveCriticalSection(&log->messageLock);
  return 1;
}

int WriteReplayStream(std::FILE* file) {
  ReplayLog* log = g_context.replay;
  if (log == nullptr || file == nullptr) return 0;
  bool ok = true;

  std::uint8_t header[kReplayHeaderBytes] = {};
  std::memcpy(header, kReplayMagic, sizeof kReplayMagic);
  PutU32(header + 4, log->loopNumber);
  ok = WriteAll(file, header, sizeof header);

  std::uint32_t frameCount = 0;
  EnterCriticalSection(&log->frameLock);
  {
    std::uint8_t chunk[kWordChunk * kWordBytes];
    std::size_t used = 0;
    for (const ReplayFrameNode* n = log->frameList.head; n != nullptr && ok; n = n->next) {
      chunk[used++] = static_cast<std::uint8_t>(n->word);
      chunk[used++] = static_cast<std::uint8_t>(n->word >> 8);
      ++frameCount;
      if (used == sizeof chunk) {
        ok = WriteAll(file, chunk, used);
        used = 0;
      }
    }
    if (ok) ok = WriteAll(file, chunk, used);
  }
  LeaveCriticalSection(&log->frameLock);

  std::uint32_t messageCount = 0;
  EnterCriticalSection(&log->messageLock);
  for (const ReplayMessageNode* n = log->messageList.head; n != nullptr && ok; n = n->next) {
    std::uint8_t record[kRecordHeadBytes + kReplayTextBufferLength * kWordBytes];
    PutU32(record, static_cast<std::uint32_t>(n->frame));
    PutU32(record + 4, static_cast<std::uint32_t>(n->slot));
    PutU32(record + 8, n->length);
    std::size_t used = kRecordHeadBytes;
    for (std::uint32_t i = 0; i <= n->length; ++i) {  // the text and its 0 unit
      const auto unit = static_cast<std::uint16_t>(i < n->length ? n->text[i] : 0);
      record[used++] = static_cast<std::uint8_t>(unit);
      record[used++] = static_cast<std::uint8_t>(unit >> 8);
    }
    ok = WriteAll(file, record, used);
    ++messageCount;
  }
  LeaveCriticalSection(&log->messageLock);

  if (ok) {
    std::uint8_t counts[8];
    PutU32(counts, frameCount);
    PutU32(counts + 4, messageCount);
    ok = std::fseek(file, kCountsOffset, SEEK_SET) == 0 && WriteAll(file, counts, sizeof counts);
  }
  // Buffered bytes reach the file only here; a full disk shows up now.
  if (ok) ok = std::fflush(file) == 0;
  return ok && !std::ferror(file) ? 1 : 0;
}

int WriteReplay(const wchar_t* path) {
  if (g_context.replay == nullptr || path == nullptr) return 0;
  std::FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return 0;
  int ok = WriteReplayStream(file);
  if (std::fclose(file) != 0) ok = 0;
  // A half-written file could never be played back; leave none behind.
  if (!ok) _wremove(path);
  return ok;
}
