// The sealing handshake between a host's door and a joiner, datagram by
// datagram: right and wrong passwords, repeats, forgeries and floods, and
// what the door says of plain requests. No sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SealDoubles.h"
#include "seal/SealBcrypt.h"
#include "seal/SealChannel.h"
#include "seal/SealHandshake.h"

namespace {

// Drives the handshake functions by hand, passing each side's output buffer to the other as a
// network would. A joiner's Hello makes the door keep an entry for that peer and answer with an
// Offer; the joiner settles its own result from the Offer and leaves a Confirm, from which the
// door settles the entry. The Handshake fixture runs this exchange for one peer, and the tests
// repeat, forge or leave out steps of it. Time is passed in as a number, so no test has to sleep.
const SealPeerKey kPeer = PeerKey(0x0100007F5DC0);  // 127.0.0.1, some port
constexpr uint32_t kNow = 1000;

// The crypto is borrowed: the destructor closes the door and the join but leaves the crypto to the
// test, which declares it first so that it lives longer.
struct Handshake {
  SealCrypto* crypto;
  SealDoor door;
  SealJoin join;
  uint8_t out[128];
  int length = 0;
  SealDoorStep doorStep = SealDoorStep::Ignored;
  SealJoinStep joinStep = SealJoinStep::Ignored;

  Handshake(SealCrypto* c, const std::string& hostPassword, const std::string& joinerPassword,
            SealPurpose purpose = SealPurpose::Player)
      : crypto(c) {
    Bytes h = Text(hostPassword), j = Text(joinerPassword);
    EXPECT_TRUE(OpenSealDoor(&door, crypto, purpose, h.data(), static_cast<int>(h.size())));
    EXPECT_TRUE(BeginSealJoin(&join, crypto, purpose, j.data(), static_cast<int>(j.size())));
  }
  ~Handshake() {
    CloseSealDoor(&door);
    EndSealJoin(&join);
  }
  // Hello -> Offer -> Confirm, each step's result kept.
  void Run() {
    uint8_t hello[kSealHelloLength];
    int n = BuildJoinHello(&join, hello);
    int offerLength = 0;
    doorStep = TakeSealHello(&door, crypto, kPeer, kNow, hello, n, out, &offerLength);
    // A failed ASSERT leaves only Run, not the test that called it, so tests that build on a
    // sealed pair assert doorStep again afterwards.
    ASSERT_EQ(doorStep, SealDoorStep::Offer);
    ASSERT_LE(offerLength, n);  // never more bytes back than came
    joinStep = TakeSealOffer(&join, crypto, out, offerLength);
    // An ignored Offer leaves no Confirm to send. A refused joiner does go on and send its
    // Confirm, and that is how the door comes to Refused too.
    if (joinStep == SealJoinStep::Ignored) return;
    doorStep = TakeSealConfirm(&door, kPeer, join.confirm, kSealConfirmLength);
  }
  // Valid only while the door has an entry for kPeer, since a missing one is a null pointer
  // dereferenced here.
  const SealDoorEntry& Entry() const { return *FindSealEntry(door, kPeer); }
};

TEST(SealHandshake, PasswordsDecideWhoIsSealedAndWhoIsRefused) {
  struct Case {
    const char* host;
    const char* joiner;
    bool sealed;
    SealRefusal refusal;  // the joiner's line
  };
  // Passwords count byte for byte, so a capital letter or a trailing space is a different one. A
  // joiner without a password learns that one is needed, but a joiner who brings a password to an
  // open room is told it is wrong.
  const Case cases[] = {
      {"", "", true, SealRefusal::None},
      {"kagero", "kagero", true, SealRefusal::None},
      {"\xe5\xa4\x9c\xe6\xa1\x9c", "\xe5\xa4\x9c\xe6\xa1\x9c", true, SealRefusal::None},  // 夜桜
      {"kagero", "Kagero", false, SealRefusal::WrongPassword},
      {"kagero", "kagero ", false, SealRefusal::WrongPassword},
      {"kagero", "", false, SealRefusal::NeedsPassword},
      {"", "kagero", false, SealRefusal::WrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("host '") + c.host + "', joiner '" + c.joiner + "'");
    // A new crypto for each case starts the derivation count at 0, so "kagero" on both sides must
    // give 2, on the host's side alone 1, and two empty passwords 0.
    QuickCrypto crypto;
    Handshake hs(&crypto, c.host, c.joiner);
    hs.Run();
    EXPECT_EQ(hs.joinStep, c.sealed ? SealJoinStep::Sealed : SealJoinStep::Refused);
    EXPECT_EQ(hs.join.refusal, c.refusal);
    EXPECT_EQ(hs.doorStep, c.sealed ? SealDoorStep::Sealed : SealDoorStep::Refused);
    EXPECT_EQ(hs.Entry().state, c.sealed ? SealEntryState::Sealed : SealEntryState::Refused);
    // Each side derives a password's key once, with the session's rounds.
    EXPECT_EQ(crypto.derivations, (c.host[0] ? 1 : 0) + (c.joiner[0] ? 1 : 0));
    // Without a derivation lastIterations is still 0 and says nothing about the rounds.
    if (crypto.derivations) {
      EXPECT_EQ(crypto.lastIterations, kSealPasswordIterations);
    }
    // The password is gone from the joiner once used.
    for (uint8_t b : hs.join.password) ASSERT_EQ(b, 0);
    if (!c.sealed) continue;
    // Both directions open on the other side, and only there.
    SealChannel host, joiner;
    // Each end is built from the keys that side worked out for itself, so a datagram that opens
    // shows that the two agree. The flag is true for the host's end and false for the joiner's.
    ASSERT_TRUE(MakeSealChannel(&crypto, hs.Entry().keys, true, &host));
    ASSERT_TRUE(MakeSealChannel(&crypto, hs.join.keys, false, &joiner));
    uint8_t d[64] = {0x5d, 0x52, 0x02, 0x01};
    int inner = 0;
    // Sealed in place: 24 bytes and the 16-byte trailer make 40, within the 64 of d.
    int n = SealOutgoing(&joiner.send, d, 24, d, sizeof d);
    EXPECT_EQ(OpenIncoming(&host.receive, d, n, &inner), SealOpenResult::Opened);
    n = SealOutgoing(&host.send, d, 24, d, sizeof d);
    EXPECT_EQ(OpenIncoming(&joiner.receive, d, n, &inner), SealOpenResult::Opened);
    ReleaseSealChannel(&host);
    ReleaseSealChannel(&joiner);
  }
}

TEST(SealHandshake, RepeatsAreAnsweredAlikeAndDeriveNothingMore) {
  QuickCrypto crypto;
  Handshake hs(&crypto, "kagero", "kagero");
  uint8_t hello[kSealHelloLength];
  int n = BuildJoinHello(&hs.join, hello);
  uint8_t first[128], second[128];
  int a = 0, b = 0;
  ASSERT_EQ(TakeSealHello(&hs.door, &crypto, kPeer, kNow, hello, n, first, &a), SealDoorStep::Offer);
  // The same Hello half a second later, as after a lost Offer. The door has to answer from the
  // entry it already holds, because a new host nonce would not fit a Confirm made from the first
  // Offer.
  ASSERT_EQ(TakeSealHello(&hs.door, &crypto, kPeer, kNow + 500, hello, n, second, &b),
            SealDoorStep::Offer);
  EXPECT_EQ(Bytes(first, first + a), Bytes(second, second + b));  // the same host nonce
  ASSERT_EQ(TakeSealOffer(&hs.join, &crypto, first, a), SealJoinStep::Sealed);
  // Repeat instead of a second Sealed lets a caller tell a duplicate from the moment the state
  // changed.
  EXPECT_EQ(TakeSealOffer(&hs.join, &crypto, second, b), SealJoinStep::Repeat);
  ASSERT_EQ(TakeSealConfirm(&hs.door, kPeer, hs.join.confirm, kSealConfirmLength), SealDoorStep::Sealed);
  EXPECT_EQ(TakeSealConfirm(&hs.door, kPeer, hs.join.confirm, kSealConfirmLength), SealDoorStep::Repeat);
  // A late copy of the Hello changes nothing once sealed.
  EXPECT_EQ(TakeSealHello(&hs.door, &crypto, kPeer, kNow + 900, hello, n, second, &b),
            SealDoorStep::Ignored);
  // One derivation for the door and one for the joiner; the repeated Hello and Offer add none.
  EXPECT_EQ(crypto.derivations, 2);
}

TEST(SealHandshake, ForgeriesNeitherSealNorUnsealAnybody) {
  QuickCrypto crypto;
  Handshake hs(&crypto, "kagero", "kagero");
  hs.Run();
  ASSERT_EQ(hs.doorStep, SealDoorStep::Sealed);
  // A copy, because Entry returns a reference into the door, and a reference would follow the very
  // change the comparison below looks for.
  const SealPairKeys keys = hs.Entry().keys;

  // A forger's Hello with the sealed peer's address: no new handshake.
  SealJoin forger;
  ASSERT_TRUE(BeginSealJoin(&forger, &crypto, SealPurpose::Player, nullptr, 0));
  uint8_t hello[kSealHelloLength];
  int n = BuildJoinHello(&forger, hello), length = 0;
  uint8_t offer[128];
  EXPECT_EQ(TakeSealHello(&hs.door, &crypto, kPeer, kNow, hello, n, offer, &length),
            SealDoorStep::Ignored);
  EXPECT_EQ(hs.Entry().state, SealEntryState::Sealed);
  EXPECT_EQ(0, std::memcmp(&hs.Entry().keys, &keys, sizeof keys));

  // An Offer made for another joiner's nonce is not taken.
  SealJoin other;
  const Bytes pw = Text("kagero");
  ASSERT_TRUE(BeginSealJoin(&other, &crypto, SealPurpose::Player, pw.data(), 6));
  const SealPeerKey otherPeer = PeerKey(0x0100007F5DC1);
  n = BuildJoinHello(&other, hello);
  ASSERT_EQ(TakeSealHello(&hs.door, &crypto, otherPeer, kNow, hello, n, offer, &length),
            SealDoorStep::Offer);
  // Ignored and not Refused: an Offer for another nonce says nothing about this joiner's password,
  // so it stays in Asking.
  EXPECT_EQ(TakeSealOffer(&forger, &crypto, offer, length), SealJoinStep::Ignored);
  EXPECT_EQ(forger.state, SealJoinState::Asking);

  // A Confirm with a made-up tag or from another address seals nobody.
  uint8_t confirm[kSealConfirmLength];
  uint8_t tag[kSealConfirmBytes] = {};
  // The host nonce is the true one from the door's entry, so the tag is the only thing wrong with
  // this Confirm.
  BuildSealConfirm(confirm, SealPurpose::Player, FindSealEntry(hs.door, otherPeer)->hostNonce, tag);
  // An address without an entry is tried first, and it leaves the other peer's handshake
  // untouched. The next call uses that handshake up, so the order matters.
  EXPECT_EQ(TakeSealConfirm(&hs.door, PeerKey(0x0100007F5DC2), confirm, kSealConfirmLength), SealDoorStep::Ignored);
  EXPECT_EQ(TakeSealConfirm(&hs.door, otherPeer, confirm, kSealConfirmLength), SealDoorStep::Refused);
  // The other joiner's true Confirm after that is refused as well: one
  // handshake, one try.
  ASSERT_EQ(TakeSealOffer(&other, &crypto, offer, length), SealJoinStep::Sealed);
  // The result is Ignored because the false tag has already settled the entry, although the joiner
  // counts itself Sealed from the Offer alone.
  EXPECT_EQ(TakeSealConfirm(&hs.door, otherPeer, other.confirm, kSealConfirmLength), SealDoorStep::Ignored);
  EndSealJoin(&forger);
  EndSealJoin(&other);
}

TEST(SealHandshake, APlayersHandshakeOpensNoWatchersDoor) {
  QuickCrypto crypto;
  Handshake players(&crypto, "kagero", "kagero");
  SealDoor watchers;
  // The copy takes neither a password nor a crypto object, so it cannot add a derivation to the
  // count checked below.
  CopySealDoor(&watchers, players.door, SealPurpose::Watcher);
  uint8_t hello[kSealHelloLength], offer[128];
  int n = BuildJoinHello(&players.join, hello), length = 0;
  // The purpose is the only mismatch here: the password and the peer are ones the players' door
  // accepts a few lines later.
  EXPECT_EQ(TakeSealHello(&watchers, &crypto, kPeer, kNow, hello, n, offer, &length),
            SealDoorStep::Ignored);
  players.Run();
  ASSERT_EQ(players.doorStep, SealDoorStep::Sealed);
  EXPECT_EQ(TakeSealConfirm(&watchers, kPeer, players.join.confirm, kSealConfirmLength),
            SealDoorStep::Ignored);
  // A watcher with the password is sealed at the watchers' door, whose
  // salt and master key are the players' door's.
  SealJoin watcher;
  Bytes pw = Text("kagero");
  ASSERT_TRUE(BeginSealJoin(&watcher, &crypto, SealPurpose::Watcher, pw.data(), 6));
  n = BuildJoinHello(&watcher, hello);
  ASSERT_EQ(TakeSealHello(&watchers, &crypto, kPeer, kNow, hello, n, offer, &length), SealDoorStep::Offer);
  ASSERT_EQ(TakeSealOffer(&watcher, &crypto, offer, length), SealJoinStep::Sealed);
  // This address is already sealed at the players' door. Each door keeps its own entries, so it
  // can be sealed here as well.
  EXPECT_EQ(TakeSealConfirm(&watchers, kPeer, watcher.confirm, kSealConfirmLength), SealDoorStep::Sealed);
  // The players' door, the player and this watcher: none for the watchers' door.
  EXPECT_EQ(crypto.derivations, 3);
  EndSealJoin(&watcher);
  CloseSealDoor(&watchers);
}

TEST(SealHandshake, AFloodOfHellosNeverPushesOutASealedPeer) {
  QuickCrypto crypto;
  Handshake hs(&crypto, "", "");
  hs.Run();
  ASSERT_EQ(hs.doorStep, SealDoorStep::Sealed);
  // Five times as many peers as the door has entries, each with its own key and each 1 ms later
  // than the one before, so it is clear which handshake is oldest. Every Hello still gets an
  // Offer, which means the door must let unsealed entries go to make room.
  for (uint64_t i = 0; i < 5 * kSealDoorEntries; ++i) {
    SealJoin j;
    ASSERT_TRUE(BeginSealJoin(&j, &crypto, SealPurpose::Player, nullptr, 0));
    uint8_t hello[kSealHelloLength], offer[128];
    int n = BuildJoinHello(&j, hello), length = 0;
    EXPECT_EQ(TakeSealHello(&hs.door, &crypto, PeerKey(0x9000 + i), kNow + static_cast<uint32_t>(i), hello,
                            n, offer, &length),
              SealDoorStep::Offer);
  }
  ASSERT_NE(FindSealEntry(hs.door, kPeer), nullptr);
  EXPECT_EQ(hs.Entry().state, SealEntryState::Sealed);
  // The newest handshakes have entries, the oldest were let go.
  EXPECT_NE(FindSealEntry(hs.door, PeerKey(0x9000 + 5 * kSealDoorEntries - 1)), nullptr);
  EXPECT_EQ(FindSealEntry(hs.door, PeerKey(0x9000)), nullptr);
}

TEST(SealHandshake, PlainRequestsAreAdmittedDelayedOrRefused) {
  struct Case {
    const char* what;
    bool passwordRoom;
    int handshake;           // 0 none, 1 Hello answered, 2 sealed, 3 refused
    uint32_t after;          // ms after the Hello
    SealPlainVerdict first;  // the first plain request
    SealPlainVerdict second;
  };
  const uint32_t late = kSealOfferPatienceMs + 1;
  // An open room admits a plain request unless a handshake is still fresh or the peer is sealed. A
  // password room never admits one: without a Hello the first request only waits, which leaves
  // time for a Hello to arrive, and the second is refused. In the cases under way the requests
  // come 10 and 510 ms after the Hello, both still within the door's patience; the stalled ones
  // start 1 ms past it.
  const Case cases[] = {
      {"open room, no Hello", false, 0, 0, SealPlainVerdict::Admit, SealPlainVerdict::Admit},
      {"open room, handshake under way", false, 1, 10, SealPlainVerdict::Wait, SealPlainVerdict::Wait},
      {"open room, handshake stalled", false, 1, late, SealPlainVerdict::Admit, SealPlainVerdict::Admit},
      {"open room, sealed", false, 2, 0, SealPlainVerdict::Wait, SealPlainVerdict::Wait},
      {"password room, no Hello", true, 0, 0, SealPlainVerdict::Wait, SealPlainVerdict::Refuse},
      {"password room, under way", true, 1, 10, SealPlainVerdict::Wait, SealPlainVerdict::Wait},
      {"password room, stalled", true, 1, late, SealPlainVerdict::Refuse, SealPlainVerdict::Refuse},
      {"password room, refused", true, 3, 0, SealPlainVerdict::Refuse, SealPlainVerdict::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuickCrypto crypto;
    Handshake hs(&crypto, c.passwordRoom ? "kagero" : "", c.handshake == 3 ? "other" : (c.passwordRoom ? "kagero" : ""));
    // Stops after the Offer, like a joiner whose Confirm never comes. Outcomes 2 and 3 both go
    // through Run, and only the joiner's password decides between them.
    if (c.handshake == 1) {
      uint8_t hello[kSealHelloLength], offer[128];
      int n = BuildJoinHello(&hs.join, hello), length = 0;
      TakeSealHello(&hs.door, &crypto, kPeer, kNow, hello, n, offer, &length);
    } else if (c.handshake >= 2) {
      hs.Run();
    }
    EXPECT_EQ(JudgePlainRequest(&hs.door, kPeer, kNow + c.after), c.first);
    // The door remembers the first request, so these two calls must stay in this order, once each.
    EXPECT_EQ(JudgePlainRequest(&hs.door, kPeer, kNow + c.after + 500), c.second);
  }
}

TEST(SealHandshake, AJoinerGivesUpOnAHostThatNeverOffers) {
  QuickCrypto crypto;
  SealJoin join;
  ASSERT_TRUE(BeginSealJoin(&join, &crypto, SealPurpose::Player, nullptr, 0));
  uint8_t hello[kSealHelloLength];
  // Building Hellos, not time passing, uses up the joiner's tries: it has not given up before the
  // last one is built, and has right after it.
  for (int i = 1; i <= kSealHellosBeforePlain; ++i) {
    EXPECT_FALSE(SealJoinGivenUp(join)) << i;
    BuildJoinHello(&join, hello);
  }
  EXPECT_TRUE(SealJoinGivenUp(join));
  EndSealJoin(&join);
}

TEST(SealHandshake, NoNonceNoHandshake) {
  QuickCrypto crypto;
  crypto.failRandom = true;
  SealJoin join;
  SealDoor door;
  EXPECT_FALSE(BeginSealJoin(&join, &crypto, SealPurpose::Player, nullptr, 0));
  EXPECT_FALSE(OpenSealDoor(&door, &crypto, SealPurpose::Player, nullptr, 0));
  Bytes tooLong(kSealPasswordMaxBytes + 1, 'x');
  // With random bytes working again, the password one byte over the limit is the only reason left
  // to refuse.
  crypto.failRandom = false;
  EXPECT_FALSE(BeginSealJoin(&join, &crypto, SealPurpose::Player, tooLong.data(),
                             static_cast<int>(tooLong.size())));
}

TEST(SealHandshake, TheSystemsCryptoWithTheSessionsRounds) {
  // QuickCrypto always passes one round to the system, so this is the test here that puts the full
  // count through real derivations. Two pairs with a password on each side make four of them,
  // which makes it slow.
  SealCrypto* crypto = SystemSealCrypto();
  ASSERT_NE(crypto, nullptr);
  Handshake right(crypto, "kagero", "kagero");
  right.Run();
  EXPECT_EQ(right.doorStep, SealDoorStep::Sealed);
  Handshake wrong(crypto, "kagero", "kageri");
  wrong.Run();
  EXPECT_EQ(wrong.doorStep, SealDoorStep::Refused);
  EXPECT_EQ(wrong.join.refusal, SealRefusal::WrongPassword);
}

}  // namespace
