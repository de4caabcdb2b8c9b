#include "PlaySupport.h"

#include <mmsystem.h>

#include <cstring>
#include <random>

#include "net/link/LinkExchange.h"
#include "RawSockets.h"

PeerAddress LoopbackPeer(uint16_t port) { return Loopback4(port); }

PeerAddress HostMarker() {
  PeerAddress p = NoPeerAddress();
  p.port = kHostMarkerPort;
  return p;
}

SOCKET OpenLoopbackSocket(uint16_t port) { return BindRawSocket(LoopbackPeer(port)); }

RawPeer::RawPeer(uint16_t port) : port_(port) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 0), &wsa);
  socket_ = OpenLoopbackSocket(port);
}

RawPeer::~RawPeer() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  WSACleanup();
}

void RawPeer::Send(const uint8_t* bytes, int length, const PeerAddress& to) {
  RawSendTo(socket_, bytes, length, to);
}

int RawPeer::Receive(uint8_t* buffer, int capacity, int timeoutMs, PeerAddress* from) {
  const DWORD t0 = timeGetTime();
  for (int polls = 0; polls < timeoutMs + 1; ++polls) {
    PeerAddress source;
    int n = RawReceiveFrom(socket_, buffer, capacity, &source);
    if (n >= 0) {
      if (from) *from = source;
      return n;
    }
    if (timeGetTime() - t0 >= static_cast<DWORD>(timeoutMs)) break;
    Sleep(1);
  }
  return -1;
}

// Datagrams of other types are read and lost. All reads share one budget: with 150 of 200 ms
// spent, the next waits at most 50. buffer must hold kReceiveBufferSize bytes.
int RawPeer::ReceiveType(DatagramType type, uint8_t* buffer, int timeoutMs) {
  const DWORD t0 = timeGetTime();
  for (int count = 0; count < 100000; ++count) {
    DWORD spent = timeGetTime() - t0;
    if (spent >= static_cast<DWORD>(timeoutMs)) break;
    int n = Receive(buffer, kReceiveBufferSize, timeoutMs - static_cast<int>(spent));
    if (n < 0) break;
    if (n >= 2 && buffer[1] == static_cast<uint8_t>(type)) return n;
  }
  return -1;
}

// The session keeps a bare pointer to this log, which must outlive its events.
void EventLog::Attach(NetSession* session) {
  session->eventHandler = &EventLog::Handler;
  session->eventContext = this;
}

void EventLog::Handler(int32_t code, SessionEvent* event, void* context) {
  EventLog* log = static_cast<EventLog*>(context);
  RecordedEvent e;
  e.code = code;
  e.hasRecord = event != nullptr;
  std::memset(&e.record, 0, sizeof e.record);
  if (event) {
    e.record = *event;
    // Copying the record copies only the data pointer, so the bytes are saved separately to
    // outlast the callback.
    if (code == DataReceived && event->data && event->length > 0) {
      e.payload.assign(event->data, event->data + event->length);
    }
  }
  e.time = timeGetTime();
  std::lock_guard<std::mutex> lock(log->mutex_);
  log->events_.push_back(e);
}

std::vector<RecordedEvent> EventLog::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int EventLog::Count(int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const RecordedEvent& e : events_) n += e.code == code;
  return n;
}

bool EventLog::WaitFor(int32_t code, int count, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    if (Count(code) >= count) return true;
    Sleep(5);
  }
  return Count(code) >= count;
}

PlayPeer::PlayPeer() {
  ConstructNetSession(&session);
  events.Attach(&session);
}

// Runs before the members are destroyed, so events can still take anything the session reports
// while it ends.
PlayPeer::~PlayPeer() { DestructNetSession(&session); }

void SetUpHostSession(NetSession* session, uint16_t ownPort, const PeerAddress& client1,
                      const PeerAddress& client2, const uint8_t slotState[3]) {
  session->socket = OpenLoopbackSocket(ownPort);
  session->localSlot = 0;
  session->peers[0] = HostMarker();
  session->peers[1] = client1;
  session->peers[2] = client2;
  SetSlotStates(session, slotState);
}

void PlayPeer::SetUpHost(uint16_t ownPort, const PeerAddress& client1, const PeerAddress& client2,
                         const uint8_t slotState[3]) {
  SetUpHostSession(&session, ownPort, client1, client2, slotState);
}

void PlayPeer::SetUpClient(uint16_t ownPort, int slot, const PeerAddress& host,
                           const uint8_t slotState[3]) {
  session.socket = OpenLoopbackSocket(ownPort);
  session.localSlot = slot;
  session.peers[0] = host;
  SetSlotStates(&session, slotState);
}

GameThread::GameThread(NetSession* session, const GameScript& script)
    : session_(session), script_(script) {
  record_.polled.assign(script.frames, 0);
  record_.seen.assign(script.frames, {0, 0, 0});
  record_.doneAt.assign(script.frames, 0);
  record_.delay.assign(script.frames, 0);
  record_.advantage.assign(script.frames, {0, 0, 0});
  thread_ = std::thread([this] { Run(); });
}

GameThread::~GameThread() { Join(); }

void GameThread::Join() {
  if (thread_.joinable()) thread_.join();
}

namespace {

double NowMs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

void GameThread::Run() {
  std::mt19937 random(script_.seed);
  size_t nextChange = 0;
  if (script_.startLateMs > 0) Sleep(static_cast<DWORD>(script_.startLateMs));
  const DWORD t0 = timeGetTime();
  const double scheduleStart = NowMs();
  const int frames = script_.stopAfter >= 0 ? script_.stopAfter : script_.frames;
  FramePace pace;
  if (script_.paced) StartFramePace(&pace, session_, script_.autoDelay);
  int adaptRequest = -1;
  for (int n = 0; n < frames; ++n) {
    if (script_.frameMs > 0) {
      const DWORD due = t0 + static_cast<DWORD>(n) * static_cast<DWORD>(script_.frameMs);
      while (static_cast<int32_t>(timeGetTime() - due) < 0) Sleep(1);
    }
    if (script_.fps > 0) {
      const double due = scheduleStart + n * 1000.0 / script_.fps;
      for (int k = 0; k < 1000 && NowMs() < due; ++k) Sleep(NowMs() + 1.5 < due ? 1 : 0);
    }
    // The frame's last delay change goes with the step, as the game's own
    // request does; earlier ones of the same frame are applied first.
    int32_t delay = kKeepInputDelay;
    while (nextChange < script_.delayChanges.size() &&
           script_.delayChanges[nextChange].frame == n) {
      if (delay != kKeepInputDelay) ApplyInputDelay(session_, delay);
      delay = script_.delayChanges[nextChange].delay;
      ++nextChange;
    }
    if (script_.paced) HoldPacedFrame(&pace);
    if (adaptRequest >= 0) {
      ApplyInputDelay(session_, adaptRequest);
      record_.adapted.push_back({n, adaptRequest});
      adaptRequest = -1;
    }
    InputWord input = static_cast<InputWord>(random() & 0x1FF);
    record_.polled[n] = input;
    InputWord applied[kSlotCount];
    StepOnlineFrame(session_, n, input, delay, applied);
    for (int p = 0; p < kSlotCount; ++p) record_.seen[n][p] = applied[p];
    record_.doneAt[n] = timeGetTime();
    record_.framesPlayed = n + 1;
    record_.delay[n] = session_->inputDelay;
    if (script_.paced) {
      const int32_t zero[kSlotCount] = {0, 0, 0};
      NoteOnlineFrame(session_, record_.seen[n].data(), zero, zero, static_cast<uint32_t>(n + 1));
      adaptRequest = EndPacedFrame(&pace, n);
      for (int k = 0; k < kSlotCount; ++k) {
        record_.advantage[n][k] = pace.balance.peers[k].filteredMs;
      }
    }
  }
  record_.elapsedMs = timeGetTime() - t0;
  if (script_.endAfter) EndSession(session_);
}

std::vector<int> ExpectedSchedule(const std::vector<uint16_t>& polled,
                                  const std::vector<DelayChange>& changes, int frames) {
  // -1 marks a free frame, which no 16-bit input can equal. The extra cells take inputs that land
  // past the last frame.
  std::vector<int> value(frames + kMaxInputDelay + 2, -1);
  for (int n = 0; n < kFirstUnknownCell; ++n) value[n] = 0;
  int delay = kStartInputDelay;
  int head = kFirstUnknownCell - 1;
  size_t next = 0;
  for (int n = 0; n < frames && n < static_cast<int>(polled.size()); ++n) {
    while (next < changes.size() && changes[next].frame == n) {
      int d = changes[next].delay < 0 ? 0 : (changes[next].delay > 5 ? 5 : changes[next].delay);
      // Raising 3 to 5 at frame 10: head is 12, so 13 and 14 repeat frame 9's input and frame 10's
      // goes to 15.
      for (int k = 1; k <= d - delay; ++k) value[head + k] = value[head];
      if (d > delay) head += d - delay;
      delay = d;
      ++next;
    }
    int pos = n + delay;
    // Lowering 3 to 1 at frame 10: frames 11 and 12 are taken, so inputs 10 and 11 are dropped and
    // input 12 goes to 13.
    if (value[pos] != -1) continue;
    value[pos] = polled[n];
    head = pos;
  }
  value.resize(frames);
  return value;
}
