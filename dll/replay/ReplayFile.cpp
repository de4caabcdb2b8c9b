// Reading and writing the .rep file format (see ReplayLog.h).
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "core/GameContext.h"
#include "core/LittleEndian.h"
#include "replay/ReplayLog.h"

namespace {

// Header fields after the magic, 4 bytes each: loop number, then the frame
// count F and the message count M, which are filled in last.
constexpr int kLoopNumberField = 4;
constexpr int kFrameCountField = 8;
constexpr int kMessageCountField = 12;
constexpr int kCountsBytes = 8;  // F and M
constexpr int kWordBytes = 2;
// Head of a message record: frame, slot, text length, 4 bytes each.
constexpr int kRecordSlotField = 4;
constexpr int kRecordLengthField = 8;
constexpr int kRecordHeadBytes = 12;
constexpr std::size_t kWordChunk = 4096;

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
  const std::size_t length = RecordableTextLength(text);
  if (length == 0) return true;
  ReplayMessageNode* node = NewMessageNode(frame, slot, text, length);
  if (node == nullptr) return false;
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
        const std::uint16_t word = ReadU16(chunk + kWordBytes * i);
        if (!AppendLoadedFrame(frames, word)) return false;
      }
      left -= n;
    }
  }
  for (std::int32_t m = 0; m < messageCount; ++m) {
    std::uint8_t head[kRecordHeadBytes];
    if (remaining < kRecordHeadBytes || !ReadAll(file, head, sizeof head)) return false;
    remaining -= kRecordHeadBytes;
    const auto frame = static_cast<std::int32_t>(ReadU32(head));
    const auto slot = static_cast<std::int32_t>(ReadU32(head + kRecordSlotField));
    const std::uint32_t length = ReadU32(head + kRecordLengthField);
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
      text[i] = static_cast<wchar_t>(ReadU16(raw + kWordBytes * i));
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
  const std::uint32_t loopNumber = ReadU32(header + kLoopNumberField);
  const auto frameCount = static_cast<std::int32_t>(ReadU32(header + kFrameCountField));
  const auto messageCount = static_cast<std::int32_t>(ReadU32(header + kMessageCountField));
  // A recording never writes a negative count: such a header is damaged, and
  // reading past it would drop the records the file holds without a word.
  if (frameCount < 0 || messageCount < 0 || frameCount > kReplayMaxWords ||
      messageCount > kReplayMaxMessages) {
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
  log->wordCount += frameCount;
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
  WriteU32(header + kLoopNumberField, log->loopNumber);
  ok = WriteAll(file, header, sizeof header);

  std::uint32_t frameCount = 0;
  EnterCriticalSection(&log->frameLock);
  {
    std::uint8_t chunk[kWordChunk * kWordBytes];
    std::size_t used = 0;
    for (const ReplayFrameNode* n = log->frameList.head; n != nullptr && ok; n = n->next) {
      WriteU16(chunk + used, n->word);
      used += kWordBytes;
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
    WriteU32(record, static_cast<std::uint32_t>(n->frame));
    WriteU32(record + kRecordSlotField, static_cast<std::uint32_t>(n->slot));
    WriteU32(record + kRecordLengthField, n->length);
    std::size_t used = kRecordHeadBytes;
    for (std::uint32_t i = 0; i <= n->length; ++i) {  // the text and its 0 unit
      const auto unit = static_cast<std::uint16_t>(i < n->length ? n->text[i] : 0);
      WriteU16(record + used, unit);
      used += kWordBytes;
    }
    ok = WriteAll(file, record, used);
    ++messageCount;
  }
  LeaveCriticalSection(&log->messageLock);

  if (ok) {
    std::uint8_t counts[kCountsBytes];
    WriteU32(counts, frameCount);
    WriteU32(counts + (kMessageCountField - kFrameCountField), messageCount);
    ok = std::fseek(file, kFrameCountField, SEEK_SET) == 0 && WriteAll(file, counts, sizeof counts);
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
