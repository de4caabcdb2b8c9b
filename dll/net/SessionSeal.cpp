/*
 * Ties the seal's table of peers to a session and to its socket's path. Sending looks up the
 * receiver's key and seals into a separate buffer before the next layer down sees the bytes;
 * receiving lets that layer unwrap first, then opens the result in place. The table and the notes
 * of plain peers are shared between threads, so the functions here that touch them hold the seal's
 * lock.
 */
#include "net/SessionSeal.h"

#include <cstring>
#include <mutex>

#include "seal/SealBcrypt.h"

// Layout: family in byte 0, address from 1, port in 17 and 18, scope in 19 to 22, low bytes first;
// port 3478 (0x0D96) gives 0x96, 0x0D. The rest is zeroed, so that equal addresses give equal
// keys.
SealPeerKey SealPeerKeyOf(const PeerAddress& a) {
  SealPeerKey key;
  std::memset(&key, 0, sizeof key);
  key.bytes[0] = static_cast<uint8_t>(a.family);
  std::memcpy(key.bytes + 1, a.bytes, sizeof a.bytes);
  key.bytes[17] = static_cast<uint8_t>(a.port);
  key.bytes[18] = static_cast<uint8_t>(a.port >> 8);
  for (int i = 0; i < 4; ++i) key.bytes[19 + i] = static_cast<uint8_t>(a.scope >> (8 * i));
  return key;
}

void ResetSessionSeal(SessionSeal* seal) {
  {
    std::lock_guard<SrwLock> guard(seal->lock);
    ClearSealTable(&seal->table);
    seal->plainNoteCount = 0;
  }
  CloseSealDoor(&seal->door);
  seal->doorOpen = false;
  EndSealJoin(&seal->join);
  seal->joinOpen = false;
  seal->plainReported = false;
}

// Unlike ResetSessionSeal, keeps the plain notes, the door and the join as they are.
void ForgetSessionSealedPeers(SessionSeal* seal) {
  std::lock_guard<SrwLock> guard(seal->lock);
  ClearSealTable(&seal->table);
}

namespace {

int SealSend(DatagramTransform* self, SOCKET socket, const UdpPath& path, const uint8_t* bytes,
             int length, const PeerAddress& to) {
  SealTransform* t = reinterpret_cast<SealTransform*>(self);
  uint8_t out[kSealedBufferSize];
  const int n = SealForSession(t->seal, SealPeerKeyOf(to), bytes, length, out, sizeof out);
  // A result of 0 means nothing was sealed; the send fails rather than letting the datagram out
  // unsealed.
  if (n == 0) {
    WSASetLastError(WSAEMSGSIZE);
    return SOCKET_ERROR;
  }
  UdpPath below = path;
  // The path handed in still names this transform; sending on it unchanged would enter SealSend
  // again without end.
  below.transform = t->beneath;
  const int sent = UdpSend(socket, below, out, n, to);
  // The caller counts its own bytes.
  return sent == n ? length : sent;
}

int SealReceive(DatagramTransform* self, uint8_t* bytes, int length, int capacity,
                PeerAddress* from) {
  SealTransform* t = reinterpret_cast<SealTransform*>(self);
  if (t->beneath) {
    // The layer beneath goes first because it may replace *from: for a relayed datagram the key
    // must be that of the peer, not of the relay server.
    length = t->beneath->receive(t->beneath, bytes, length, capacity, from);
    if (length < 0) return length;
  }
  switch (OpenForSession(t->seal, SealPeerKeyOf(*from), bytes, &length)) {
    case SealReceiveVerdict::Plain:
      return length;
    case SealReceiveVerdict::Opened:
      // What lay beyond the datagram reads as 0, as beyond any received length.
      std::memset(bytes + length, 0, kSealTrailerBytes);
      return length;
    case SealReceiveVerdict::TooLong:
      // The -1 alone does not say why the datagram was lost; the flag keeps the reason until
      // TakeSealReceiveNote.
      t->lastTooLong = true;
      return -1;
    case SealReceiveVerdict::Dropped:
      t->lastDropped = true;
      return -1;
  }
  return -1;
}

}  // namespace

// Install once per path: a second call with the same t would record t as its own layer beneath and
// recurse forever. The path keeps a pointer into t, so t must outlive its use.
void InstallSealTransform(SealTransform* t, SessionSeal* seal, UdpPath* path) {
  t->base.send = SealSend;
  t->base.receive = SealReceive;
  t->seal = seal;
  t->beneath = path->transform;
  t->lastDropped = false;
  t->lastTooLong = false;
  path->transform = &t->base;
}

// Reports one reason and clears both; when both flags are set, the drop wins and the other is
// lost.
int TakeSealReceiveNote(SealTransform* t) {
  const int note = t->lastDropped ? kSealNoteDropped : t->lastTooLong ? kSealNoteTooLong : 0;
  t->lastDropped = false;
  t->lastTooLong = false;
  return note;
}

int SealForSession(SessionSeal* seal, const SealPeerKey& peer, const uint8_t* datagram, int length,
                   uint8_t* out, int capacity) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealForPeer(&seal->table, peer, datagram, length, out, capacity);
}

SealReceiveVerdict OpenForSession(SessionSeal* seal, const SealPeerKey& peer, const uint8_t* buffer,
                                  int* length) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return OpenFromPeer(&seal->table, peer, buffer, length, kReceiveBufferSize);
}

// Without a crypto provider it returns false and leaves the table untouched.
bool AddSessionSealedPeer(SessionSeal* seal, const SealPeerKey& peer, const SealPairKeys& keys, bool asHost) {
  SealCrypto* crypto = SystemSealCrypto();
  if (!crypto) return false;
  std::lock_guard<SrwLock> guard(seal->lock);
  return AddSealedPeer(&seal->table, crypto, peer, keys, asHost);
}

void ForgetSessionSealedPeer(SessionSeal* seal, const SealPeerKey& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  RemoveSealedPeer(&seal->table, peer);
}

bool SessionPeerSealed(SessionSeal* seal, const SealPeerKey& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return PeerIsSealed(seal->table, peer);
}

bool SessionSealedPeerHeard(SessionSeal* seal, const SealPeerKey& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealedPeerHeard(seal->table, peer);
}

void CountSessionSealDrops(SessionSeal* seal, uint32_t* forged, uint32_t* replayed) {
  std::lock_guard<SrwLock> guard(seal->lock);
  CountSealDrops(seal->table, forged, replayed);
}

bool SessionSealedPeerDrops(SessionSeal* seal, const SealPeerKey& peer, uint32_t* forged, uint32_t* replayed) {
  std::lock_guard<SrwLock> guard(seal->lock);
  return SealedPeerDrops(seal->table, peer, forged, replayed);
}

// Once kSealPlainNotes are held, further peers are ignored until ResetSessionSeal. Duplicates are
// not filtered, so a peer noted twice takes two places.
void NotePlainPeer(SessionSeal* seal, const PeerAddress& peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  if (seal->plainNoteCount < kSealPlainNotes) seal->plainNotes[seal->plainNoteCount++] = peer;
}

// Reading removes nothing, so each reader can keep its own index and count up from 0 until this
// returns false.
bool ReadPlainNote(SessionSeal* seal, int index, PeerAddress* peer) {
  std::lock_guard<SrwLock> guard(seal->lock);
  if (index < 0 || index >= seal->plainNoteCount) return false;
  *peer = seal->plainNotes[index];
  return true;
}
