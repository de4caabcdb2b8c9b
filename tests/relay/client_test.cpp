// The TURN allocation's state machine against a scripted server: what each
// answer (or its loss) leads to, when requests are repeated and given up,
// refreshes, the delete, channels and data both ways, the self-test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay/RelayCrypto.h"
#include "relay/StunMessage.h"
#include "relay/TurnClient.h"
#include "TurnScript.h"

namespace {

using turnscript::kPassword;
using turnscript::kRealm;
using turnscript::kUser;
// Four different endpoints, so a test that compares one cannot pass with another by mistake. No
// socket is involved: the server's address only goes into the config, and answers are handed
// straight to TurnReceive.
const RelayAddress kServer = MakeRelayAddressV4(0x7F000001, 3478);
const RelayAddress kRelayed = MakeRelayAddressV4(0x0B000001, 49152);
const RelayAddress kMapped = MakeRelayAddressV4(0x0B000002, 40000);
const RelayAddress kFriend = MakeRelayAddressV4(0x0B000003, 50000);

using turnscript::Bytes;

// One datagram the client sent: a copy of its bytes, and the harness's clock when it went out,
// from which the repeat times are checked.
struct Sent {
  Bytes bytes;
  uint32_t at;
};

// The client with what it sent, and a server that answers as a test says.
class Harness {
 public:
  // Clears the client before TurnStart, so a test never reads leftover stack bytes as state. This
  // works only while TurnClient stays a plain struct that may be filled with memset.
  Harness() { std::memset(&client, 0, sizeof client); }

  // The client gets this harness as its callback context, so a harness must stay where it is once
  // started. A failed ASSERT here returns from Start only, not from the test that called it.
  void Start(bool selfTest = false, bool reserve = false) {
    TurnConfig config{};
    config.server = kServer;
    std::strcpy(config.user, kUser);
    std::strcpy(config.password, kPassword);
    config.selfTest = selfTest;
    config.reserveNextPort = reserve;
    ASSERT_TRUE(TurnStart(&client, config, SystemRelayCrypto(), &Harness::Capture, this, now));
  }

  // The client's state after time moves on to at, in steps of 10 ms.
  void RunTo(uint32_t at) {
    // The signed difference keeps the loop right when the clock wraps, and makes a time already
    // past do nothing. Time stops at the first 10 ms step not before the target: from 1000000, a
    // target of 1003755 ends at 1003760.
    while (static_cast<int32_t>(at - now) > 0) {
      now += 10;
      TurnTick(&client, now);
    }
  }

  // The newest request the client sent (its method checked by the caller).
  StunView LastRequest() {
    StunView m;
    EXPECT_FALSE(sent.empty());
    // The view is parsed from this copy, which the next call replaces. Read the attributes needed
    // from one view before asking for another, or parse a separate copy as the channel tests do.
    last = sent.back().bytes;
    EXPECT_TRUE(ParseStun(last.data(), static_cast<int>(last.size()), &m));
    return m;
  }

  // An answer to request built by the server's side: success (integrity
  // keyed as the server keys it) or an error, with extras added by add.
  template <typename Add>
  TurnInput Answer(const StunView& request, uint16_t cls, int errorCode, Add add, bool keyed = true) {
    // The key comes from serverPassword, so changing that member makes every later keyed answer
    // look as if someone else had signed it. With keyed false the password has no effect.
    answer = turnscript::Answer(request, cls, errorCode, add, keyed, serverPassword.c_str());
    return Feed();
  }

  // Sent without integrity, since the client has no realm yet to derive the key from.
  TurnInput Challenge(const StunView& request, const char* nonce = "nonce-1") {
    answer = turnscript::Challenge(request, nonce);
    return Feed();
  }

  // Keyed with the script's standard password and not with serverPassword, so a test of a wrongly
  // keyed success has to go through Answer.
  TurnInput Grant(const StunView& request, uint32_t lifetime = 600) {
    answer = turnscript::Grant(request, kRelayed, kMapped, lifetime);
    return Feed();
  }

  // Delivers the bytes at the current time without moving the clock. Whatever the client sends in
  // reaction is captured before this returns, so LastRequest can be called right after it.
  TurnInput Feed() {
    return TurnReceive(&client, answer.data(), static_cast<int>(answer.size()), now, &delivery);
  }

  // Allocate, 401, Allocate with the credential, granted.
  void Open(bool selfTest = false) {
    // With selfTest the state is Open here as well, but the opened event is still held back until
    // the probe returns.
    Start(selfTest);
    Challenge(LastRequest());
    Grant(LastRequest());
    ASSERT_EQ(client.state, TurnState::Open);
  }

  // Counts datagrams and not distinct requests, so a repeat of the same bytes counts again.
  // ChannelData does not parse as STUN and is passed over.
  int CountSent(uint16_t method, uint16_t cls) {
    int n = 0;
    for (const Sent& s : sent) {
      StunView m;
      if (ParseStun(s.bytes.data(), static_cast<int>(s.bytes.size()), &m) && m.method == method && m.cls == cls) ++n;
    }
    return n;
  }

  TurnClient client;
  // The only clock the client sees, in milliseconds. It moves in RunTo alone, so the tests need no
  // real waiting.
  uint32_t now = 1000000;
  std::vector<Sent> sent;
  Bytes last, answer;
  TurnDelivery delivery{};
  // What the server believes the password is; the client's own copy is fixed in Start.
  std::string serverPassword = kPassword;

 private:
  // Static because the client takes a plain function and a context pointer. The bytes are copied,
  // so the tests can look at them after the client has moved on.
  static void Capture(void* context, const uint8_t* bytes, int length) {
    Harness* h = static_cast<Harness*>(context);
    h->sent.push_back({Bytes(bytes, bytes + length), h->now});
  }
};

auto NoExtras = [](StunWriter*) {};

TEST(RelayClient, TheFirstAllocateAsksForUdpAndTheChallengeBringsTheCredential) {
  Harness h;
  // The second argument asks for the next port to be reserved, which is what puts the EVEN-PORT
  // attribute checked below into the request.
  h.Start(false, true);
  StunView first = h.LastRequest();
  EXPECT_EQ(first.method, kMethodAllocate);
  EXPECT_EQ(first.cls, kClassRequest);
  // Neither user name nor integrity can be there yet: the long-term key needs the realm, which
  // arrives with the 401.
  EXPECT_EQ(first.username.value, nullptr);
  EXPECT_LT(first.integrityOffset, 0);
  EXPECT_GE(first.fingerprintOffset, 0);
  ASSERT_NE(first.evenPort.value, nullptr);
  EXPECT_EQ(first.evenPort.value[0], kEvenPortReserveNext);
  EXPECT_EQ(h.Challenge(first), TurnInput::Handled);
  StunView second = h.LastRequest();
  ASSERT_NE(second.username.value, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.username.value), second.username.length), kUser);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.nonce.value), second.nonce.length), "nonce-1");
  // The authenticated Allocate is a new request with a new 12-byte id, unlike a repeat after a
  // lost answer, which keeps its id.
  EXPECT_NE(std::memcmp(first.transactionId, second.transactionId, 12), 0);
  uint8_t key[16];
  // 8 is the length of the realm without its terminating zero. The key is derived here
  // independently, from user, realm and password, so the next check proves the client built the
  // same one.
  LongTermKey(SystemRelayCrypto(), kUser, kRealm, 8, kPassword, key);
  EXPECT_TRUE(StunIntegrityMatches(second, SystemRelayCrypto(), key, 16));
}

// Every row starts after the first challenge, so the answer under test is for an Allocate that
// already carries the credential. That is why a 401 here means a wrong password and not another
// challenge to follow.
TEST(RelayClient, WhatTheAnswerToTheAuthenticatedAllocateLeadsTo) {
  struct Case {
    const char* what;
    uint16_t cls;
    int code;
    bool withRelayed;
    const char* serverPassword;  // the password the server keys its answer with
    TurnState state;
    TurnFailure failure;
  } cases[] = {
      {"granted", kClassSuccess, 0, true, kPassword, TurnState::Open, TurnFailure::None},
      {"401 again: the password is wrong", kClassError, 401, true, kPassword, TurnState::Failed,
       TurnFailure::CredentialsRefused},
      {"486 quota", kClassError, 486, true, kPassword, TurnState::Failed, TurnFailure::Quota},
      {"508 capacity", kClassError, 508, true, kPassword, TurnState::Failed, TurnFailure::Capacity},
      {"403 forbidden", kClassError, 403, true, kPassword, TurnState::Failed, TurnFailure::Refused},
      {"442 transport", kClassError, 442, true, kPassword, TurnState::Failed, TurnFailure::Refused},
      {"a success without a relayed address", kClassSuccess, 0, false, kPassword, TurnState::Failed,
       TurnFailure::BadAnswer},
      {"a success keyed otherwise is not the server's", kClassSuccess, 0, true, "other", TurnState::Allocating,
       TurnFailure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Start();
    h.Challenge(h.LastRequest());
    h.serverPassword = c.serverPassword;
    // Errors are keyed here too, by Answer's default. In the last row the key comes from another
    // password, so the client drops the answer and goes on waiting in Allocating instead of
    // failing.
    h.Answer(h.LastRequest(), c.cls, c.code, [&](StunWriter* w) {
      if (c.withRelayed) StunAddXorAddress(w, kAttrXorRelayedAddress, kRelayed);
      StunAddXorAddress(w, kAttrXorMappedAddress, kMapped);
    });
    EXPECT_EQ(h.client.state, c.state);
    EXPECT_EQ(h.client.failure, c.failure);
    // The success without a relayed address fails as well, but it has no error code to compare,
    // hence the second condition.
    if (c.failure != TurnFailure::None && c.code != 0) {
      EXPECT_EQ(h.client.errorCode, c.code);
    }
    // Without a self-test the allocation counts as usable at once, so both events arrive together.
    // Taking them in one call shows that nothing else was raised.
    if (c.state == TurnState::Open) {
      EXPECT_TRUE(SameRelayAddress(h.client.relayed, kRelayed));
      EXPECT_TRUE(SameRelayAddress(h.client.mapped, kMapped));
      EXPECT_EQ(TurnTakeEvents(&h.client), kTurnEventAllocated | kTurnEventOpened);
    }
    if (c.state == TurnState::Failed) {
      EXPECT_EQ(TurnTakeEvents(&h.client), kTurnEventFailed);
    }
  }
}

TEST(RelayClient, LostAnswersAreAskedForAgainThenGivenUp) {
  // (answer the n-th send or never, when the client gives up)
  struct Case {
    const char* what;
    int answerAfterSends;  // 0: never
  } cases[] = {{"first send answered", 1}, {"third send answered", 3}, {"last send answered", 5}, {"never", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Start();
    const uint32_t start = h.now;
    const Bytes first = h.sent.back().bytes;
    // At most 50 steps of 100 ms, which is 5 seconds and longer than the client keeps trying, so
    // the loop ends even if no send count matches.
    for (int i = 0; i < 50 && h.client.state == TurnState::Allocating; ++i) {
      if (c.answerAfterSends != 0 && static_cast<int>(h.sent.size()) == c.answerAfterSends) {
        h.Challenge(h.LastRequest());
        break;
      }
      h.RunTo(h.now + 100);
    }
    if (c.answerAfterSends == 0) {
      // Runs on well past the point of giving up, so the send count below also shows that a failed
      // client stays silent.
      h.RunTo(start + 6000);
      EXPECT_EQ(h.client.state, TurnState::Failed);
      EXPECT_EQ(h.client.failure, TurnFailure::NoAnswer);
      ASSERT_EQ(h.sent.size(), static_cast<size_t>(kTurnSends));
      // The repeats are the same bytes (the same id), with doubling waits.
      const uint32_t expectedAt[] = {0, 250, 750, 1750, 2750};
      // The waits are 250, 500, 1000 and again 1000 ms: they double and then stop growing, giving
      // 0, 250, 750, 1750 and 2750. The table holds one time for each send, so it must change
      // together with kTurnSends.
      for (int i = 0; i < kTurnSends; ++i) {
        EXPECT_EQ(h.sent[i].bytes, first);
        // The 10 ms tolerance is one step of RunTo, as a repeat can only go out on a tick.
        EXPECT_NEAR(static_cast<double>(h.sent[i].at - start), expectedAt[i], 10.0) << "send " << i;
      }
      continue;
    }
    EXPECT_EQ(h.client.state, TurnState::Allocating);
    // An answer after the third send gives four datagrams: three identical first Allocates and one
    // with the credential. Even an answer to the last send is still taken.
    EXPECT_EQ(h.sent.size(), static_cast<size_t>(c.answerAfterSends + 1));  // the authenticated Allocate
    EXPECT_EQ(h.LastRequest().username.length, 3);
  }
}

TEST(RelayClient, NoServerFailsWithinAFewSeconds) {
  Harness h;
  h.Start();
  const uint32_t start = h.now;
  // The last send goes out at 2750 ms and is given 1000 ms more, so the client gives up at about
  // 3750. The two checks sit 50 ms to either side.
  h.RunTo(start + 3700);
  EXPECT_EQ(h.client.state, TurnState::Allocating);
  h.RunTo(start + 3800);
  EXPECT_EQ(h.client.state, TurnState::Failed);
  EXPECT_EQ(h.client.failure, TurnFailure::NoAnswer);
}

// The limit counts the 438 answers only: the 401 before them does not use one up, and exactly
// kTurnStaleNonceLimit of them still leads to Open.
TEST(RelayClient, StaleNoncesAreTakenUpToALimit) {
  struct Case {
    int staleAnswers;
    TurnState state;
  } cases[] = {{1, TurnState::Open}, {kTurnStaleNonceLimit, TurnState::Open},
               {kTurnStaleNonceLimit + 1, TurnState::Failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staleAnswers);
    Harness h;
    h.Start();
    h.Challenge(h.LastRequest());
    for (int i = 0; i < c.staleAnswers; ++i) {
      // A different nonce each round, so the check below proves the retry uses the newest one and
      // not the one from the challenge.
      const std::string nonce = "fresh-" + std::to_string(i);
      h.Answer(h.LastRequest(), kClassError, 438, [&](StunWriter* w) {
        StunAddBytes(w, kAttrRealm, kRealm, 8);
        StunAddBytes(w, kAttrNonce, nonce.data(), static_cast<int>(nonce.size()));
      }, false);
      // Once failed, the client sends no retry, and LastRequest would return the request just
      // answered.
      if (h.client.state != TurnState::Allocating) break;
      StunView retry = h.LastRequest();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(retry.nonce.value), retry.nonce.length), nonce);
    }
    if (h.client.state == TurnState::Allocating) h.Grant(h.LastRequest());
    EXPECT_EQ(h.client.state, c.state);
    if (c.state == TurnState::Failed) {
      EXPECT_EQ(h.client.errorCode, 438);
    }
  }
}

TEST(RelayClient, AnEarlierRunsAllocationIsDeletedFirst) {
  Harness h;
  h.Start();
  h.Challenge(h.LastRequest());
  // A 437 says that this address and port already have an allocation. The client must delete it,
  // with a Refresh of lifetime 0, before it asks for its own.
  h.Answer(h.LastRequest(), kClassError, 437, NoExtras, false);
  StunView del = h.LastRequest();
  ASSERT_EQ(del.method, kMethodRefresh);
  // Starts at 1 so that a read which stored nothing could not pass for the expected 0.
  uint32_t lifetime = 1;
  ASSERT_TRUE(ReadU32(del.lifetime, &lifetime));
  EXPECT_EQ(lifetime, 0u);
  // The delete's success is keyed, unlike the 437 above. It is what makes the client send the
  // Allocate again at once.
  h.Answer(del, kClassSuccess, 0, [](StunWriter* w) { StunAddU32(w, kAttrLifetime, 0); });
  StunView again = h.LastRequest();
  EXPECT_EQ(again.method, kMethodAllocate);
  // A second 437: the server is still ending the deleted one (coturn ends
  // it at its next second's timer). No second delete: asked again later.
  h.Answer(again, kClassError, 437, NoExtras, false);
  EXPECT_EQ(h.client.state, TurnState::Allocating);
  // Still one Refresh: after a delete has succeeded, a further 437 is answered by waiting, not by
  // deleting again.
  EXPECT_EQ(h.CountSent(kMethodRefresh, kClassRequest), 1);
}

TEST(RelayClient, AnAllocationStillHeldIsDeletedThenWaitedOut) {
  // This address and port still hold an allocation: coturn answers even
  // the first Allocate with 437, before any challenge; the delete's own
  // challenge brings the credential. A deleted allocation lasts until the
  // server's next second's timer, so later 437s are waited out.
  struct Case {
    const char* what;
    bool challengedFirst;  // 401 before the 437 (the credential already known)
    int mismatches;        // 437s after the delete
    bool deleteWhileWaiting;
    TurnState state;
  } cases[] = {
      {"437 first, gone at once", false, 0, false, TurnState::Open},
      {"437 first, gone after one wait", false, 1, false, TurnState::Open},
      {"challenged first, gone after the last wait", true, kTurnMismatchRetries, false, TurnState::Open},
      {"never gone", false, kTurnMismatchRetries + 1, false, TurnState::Failed},
      {"the host ends while waiting", false, 1, true, TurnState::Deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Start();
    // Decides whether the client knows realm and nonce when the 437 comes, and so whether its
    // delete can be authenticated at the first attempt.
    if (c.challengedFirst) h.Challenge(h.LastRequest());
    h.Answer(h.LastRequest(), kClassError, 437, NoExtras, false);
    StunView del = h.LastRequest();
    ASSERT_EQ(del.method, kMethodRefresh);
    uint32_t lifetime = 1;
    ASSERT_TRUE(ReadU32(del.lifetime, &lifetime));
    EXPECT_EQ(lifetime, 0u);
    if (!c.challengedFirst) {
      EXPECT_EQ(del.username.value, nullptr);
      // The challenge now answers a Refresh, not an Allocate. The client has to repeat the delete
      // with the credential, not go back to allocating.
      h.Challenge(del);
      del = h.LastRequest();
      ASSERT_EQ(del.method, kMethodRefresh);
      ASSERT_NE(del.username.value, nullptr) << "the delete again, with the credential";
    }
    h.Answer(del, kClassSuccess, 0, [](StunWriter* w) { StunAddU32(w, kAttrLifetime, 0); });
    for (int i = 0; i < c.mismatches; ++i) {
      StunView allocate = h.LastRequest();
      ASSERT_EQ(allocate.method, kMethodAllocate);
      // The credential learned from the delete's challenge is used for the Allocate too, so no
      // further 401 is needed.
      EXPECT_NE(allocate.username.value, nullptr);
      h.Answer(allocate, kClassError, 437, NoExtras, false);
      // The last 437 of the row that never succeeds ends the client, and no further Allocate would
      // come after the wait.
      if (h.client.state != TurnState::Allocating) break;
      if (c.deleteWhileWaiting) {
        // Called while the client has nothing in flight and only waits to ask again. The loop is
        // left here so that the wait does not run out before the delete is answered.
        TurnDelete(&h.client, h.now);
        break;
      }
      const size_t sentBefore = h.sent.size();
      const uint32_t answered = h.now;
      // Stops one step before the wait ends, then takes that last step: nothing may go out early,
      // and exactly one Allocate goes out on time.
      h.RunTo(answered + kTurnMismatchWaitMs - 10);
      EXPECT_EQ(h.sent.size(), sentBefore) << "asked again before the wait";
      h.RunTo(answered + kTurnMismatchWaitMs);
      ASSERT_EQ(h.sent.size(), sentBefore + 1);
    }
    if (c.deleteWhileWaiting) {
      // The host's own delete, for an Allocate that may have been granted.
      StunView own = h.LastRequest();
      ASSERT_EQ(own.method, kMethodRefresh);
      h.Answer(own, kClassSuccess, 0, [](StunWriter* w) { StunAddU32(w, kAttrLifetime, 0); });
      const int allocates = h.CountSent(kMethodAllocate, kClassRequest);
      // Two full waits later no Allocate may have followed. If the delete left the pending retry
      // in place, the client would create an allocation that nobody wants any more.
      h.RunTo(h.now + 2 * kTurnMismatchWaitMs);
      EXPECT_EQ(h.CountSent(kMethodAllocate, kClassRequest), allocates) << "an Allocate after the host's own delete";
    } else {
      // Two Refreshes in the unchallenged rows are one delete sent twice, first without and then
      // with the credential.
      EXPECT_EQ(h.CountSent(kMethodRefresh, kClassRequest), c.challengedFirst ? 1 : 2) << "one delete only";
      if (h.client.state == TurnState::Allocating) h.Grant(h.LastRequest());
    }
    EXPECT_EQ(h.client.state, c.state);
    if (c.state == TurnState::Failed) {
      EXPECT_EQ(h.client.failure, TurnFailure::Refused);
      EXPECT_EQ(h.client.errorCode, 437);
      // The Allocate answered by the first 437, the one right after the delete, and one after each
      // wait. The sum fits the unchallenged row; a challenged one would send one Allocate more.
      EXPECT_EQ(h.CountSent(kMethodAllocate, kClassRequest), 1 + 1 + kTurnMismatchRetries);
    }
  }
}

TEST(RelayClient, RefreshesAtHalfTheLifetime) {
  struct Case {
    const char* what;
    int answer;  // 0 success, -1 none, else an error code
    TurnState state;
    TurnFailure failure;
  } cases[] = {
      {"granted again", 0, TurnState::Open, TurnFailure::None},
      {"437: the server lost it", 437, TurnState::Failed, TurnFailure::Lost},
      {"unanswered until it ends", -1, TurnState::Failed, TurnFailure::Lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Start();
    h.Challenge(h.LastRequest());
    // Shorter than what the client asks for, so the row shows that the refresh follows the granted
    // lifetime: half of 120 seconds is 60.
    h.Grant(h.LastRequest(), 120);  // the server grants 2 minutes
    const uint32_t openedAt = h.now;
    const size_t before = h.sent.size();
    h.RunTo(openedAt + 59000);
    EXPECT_EQ(h.sent.size(), before);
    h.RunTo(openedAt + 60000);
    StunView refresh = h.LastRequest();
    ASSERT_EQ(refresh.method, kMethodRefresh);
    uint32_t asked = 0;
    ASSERT_TRUE(ReadU32(refresh.lifetime, &asked));
    // The refresh asks for the client's usual lifetime again, not for the 120 seconds the server
    // granted last time.
    EXPECT_EQ(asked, kTurnLifetimeSeconds);
    EXPECT_GE(refresh.integrityOffset, 0);
    if (c.answer == 0) {
      // The refresh grants only 60 seconds, so the next one is due after 30: silent at 29 seconds,
      // sent at 30. A client that kept the first lifetime would wait 60.
      h.Answer(refresh, kClassSuccess, 0, [](StunWriter* w) { StunAddU32(w, kAttrLifetime, 60); });
      const size_t afterRefresh = h.sent.size();
      h.RunTo(h.now + 29000);
      EXPECT_EQ(h.sent.size(), afterRefresh);
      h.RunTo(h.now + 1000);
      EXPECT_EQ(h.LastRequest().method, kMethodRefresh);
    } else if (c.answer > 0) {
      h.Answer(refresh, kClassError, c.answer, NoExtras, false);
    } else {
      // One second past the 120 granted. Until then the allocation may still be alive, so a round
      // of unanswered refreshes must not end it early.
      h.RunTo(openedAt + 121000);
      // Asked again and again while the allocation lived.
      EXPECT_GT(h.CountSent(kMethodRefresh, kClassRequest), kTurnSends);
    }
    EXPECT_EQ(h.client.state, c.state);
    EXPECT_EQ(h.client.failure, c.failure);
  }
}

TEST(RelayClient, DeleteAsksForLifetimeZero) {
  struct Case {
    const char* what;
    bool answered;
  } cases[] = {{"answered", true}, {"unanswered", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Open();
    // Takes the events from opening, so that the check at the end sees the delete's event alone.
    TurnTakeEvents(&h.client);
    TurnDelete(&h.client, h.now);
    EXPECT_EQ(h.client.state, TurnState::Deleting);
    StunView del = h.LastRequest();
    ASSERT_EQ(del.method, kMethodRefresh);
    uint32_t lifetime = 1;
    ASSERT_TRUE(ReadU32(del.lifetime, &lifetime));
    EXPECT_EQ(lifetime, 0u);
    if (c.answered) {
      h.Answer(del, kClassSuccess, 0, [](StunWriter* w) { StunAddU32(w, kAttrLifetime, 0); });
    } else {
      // Longer than a full round of repeats. A delete that nobody answers still ends in Deleted
      // and not in Failed, so the host can always finish.
      h.RunTo(h.now + 5000);
    }
    EXPECT_EQ(h.client.state, TurnState::Deleted);
    EXPECT_EQ(TurnTakeEvents(&h.client), kTurnEventDeleted);
    // Nothing goes to a peer any more.
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_FALSE(TurnSendToPeer(&h.client, kFriend, data, 3, h.now));
  }
}

TEST(RelayClient, PeersGoThroughSendIndicationsUntilTheirChannelIsBound) {
  Harness h;
  h.Open();
  const uint8_t data[4] = {0x02, 0x01, 0x02, 0x02};
  // The first data for a new peer does two things: it starts the binding and it goes out at once,
  // without waiting for the binding's answer.
  ASSERT_TRUE(TurnSendToPeer(&h.client, kFriend, data, 4, h.now));
  // The ChannelBind, then the data in a Send indication.
  ASSERT_GE(h.sent.size(), 2u);
  StunView bind;
  // The bind is the last datagram but one. It gets its own copy because LastRequest below replaces
  // the harness's buffer while bind is still needed for the answer.
  Bytes bindBytes = h.sent[h.sent.size() - 2].bytes;
  ASSERT_TRUE(ParseStun(bindBytes.data(), static_cast<int>(bindBytes.size()), &bind));
  ASSERT_EQ(bind.method, kMethodChannelBind);
  uint32_t channelWord = 0;
  ASSERT_TRUE(ReadU32(bind.channelNumber, &channelWord));
  // The channel number fills the upper 16 bits of the attribute and the lower 16 are zero: channel
  // 0x4000 reads as 0x40000000.
  EXPECT_EQ(channelWord, static_cast<uint32_t>(kFirstChannel) << 16);
  RelayAddress peer;
  ASSERT_TRUE(ReadXorAddress(bind, bind.xorPeer, &peer));
  EXPECT_TRUE(SameRelayAddress(peer, kFriend));
  StunView indication = h.LastRequest();
  ASSERT_EQ(indication.method, kMethodSend);
  ASSERT_EQ(indication.cls, kClassIndication);
  ASSERT_EQ(indication.data.length, 4);
  EXPECT_EQ(std::memcmp(indication.data.value, data, 4), 0);
  EXPECT_FALSE(TurnPeerBound(h.client, kFriend));

  // Only the success makes the peer bound. From then on data goes out as ChannelData, without the
  // larger STUN header.
  h.Answer(bind, kClassSuccess, 0, NoExtras);
  EXPECT_TRUE(TurnPeerBound(h.client, kFriend));
  ASSERT_TRUE(TurnSendToPeer(&h.client, kFriend, data, 4, h.now));
  // Two bytes of channel, 0x4000, two bytes of length, 4, then the payload as it was given.
  const Bytes expected = {0x40, 0x00, 0x00, 0x04, 0x02, 0x01, 0x02, 0x02};
  EXPECT_EQ(h.sent.back().bytes, expected);

  // In: ChannelData on the bound channel, with the peer's real address.
  const uint8_t in[] = {0x40, 0x00, 0x00, 0x02, 0xAA, 0xBB};
  ASSERT_EQ(TurnReceive(&h.client, in, sizeof in, h.now, &h.delivery), TurnInput::PeerData);
  EXPECT_TRUE(SameRelayAddress(h.delivery.from, kFriend));
  ASSERT_EQ(h.delivery.length, 2);
  EXPECT_EQ(h.delivery.data[0], 0xAA);
  // A channel nobody bound carries nothing of ours.
  const uint8_t stray[] = {0x40, 0x07, 0x00, 0x01, 0x01};
  // Handled and not Ignored: the datagram has the form of relay traffic, so it is used up here and
  // not passed on as a peer's data.
  EXPECT_EQ(TurnReceive(&h.client, stray, sizeof stray, h.now, &h.delivery), TurnInput::Handled);

  // The binding is renewed before the permission under it ends.
  const uint32_t boundAt = h.now;
  // Counted by method, so an allocation refresh or other request in the same stretch of time does
  // not disturb the comparison.
  const int binds = h.CountSent(kMethodChannelBind, kClassRequest);
  h.RunTo(boundAt + kChannelRefreshMs - 100);
  EXPECT_EQ(h.CountSent(kMethodChannelBind, kClassRequest), binds);
  h.RunTo(boundAt + kChannelRefreshMs + 100);
  EXPECT_EQ(h.CountSent(kMethodChannelBind, kClassRequest), binds + 1);
}

TEST(RelayClient, DataIndicationsBringThePeersRealAddress) {
  Harness h;
  h.Open();
  uint8_t buffer[kStunMaxMessage];
  // The remaining bytes are zero. An indication answers no request, so its id need not match
  // anything the client sent.
  const uint8_t id[12] = {9, 8, 7};
  StunWriter w;
  StunBegin(&w, buffer, sizeof buffer, kMethodData, kClassIndication, id);
  StunAddXorAddress(&w, kAttrXorPeerAddress, kFriend);
  const uint8_t payload[2] = {0x01, 0x02};
  StunAddBytes(&w, kAttrData, payload, 2);
  ASSERT_EQ(TurnReceive(&h.client, buffer, StunFinish(w), h.now, &h.delivery), TurnInput::PeerData);
  EXPECT_TRUE(SameRelayAddress(h.delivery.from, kFriend));
  ASSERT_EQ(h.delivery.length, 2);
  EXPECT_EQ(h.delivery.data[1], 0x02);
  // An answer to no request of ours, and bytes that are not STUN.
  const uint8_t junk[] = {0x02, 0x01, 0x00, 0x00};
  // Four bytes are too short for STUN's 20-byte header. Ignored tells the caller that the datagram
  // is not the relay's and may be its own.
  EXPECT_EQ(TurnReceive(&h.client, junk, sizeof junk, h.now, &h.delivery), TurnInput::Ignored);
}

TEST(RelayClient, APeerWhoseBindingIsRefusedGetsAPermission) {
  Harness h;
  h.Open();
  const uint8_t data[1] = {7};
  TurnSendToPeer(&h.client, kFriend, data, 1, h.now);
  StunView bind;
  Bytes bindBytes = h.sent[h.sent.size() - 2].bytes;
  ASSERT_TRUE(ParseStun(bindBytes.data(), static_cast<int>(bindBytes.size()), &bind));
  // No permission is asked for while the binding may still succeed, as a bound channel brings the
  // permission with it.
  EXPECT_EQ(h.CountSent(kMethodCreatePermission, kClassRequest), 0);
  // Refusing the binding must not cut the peer off: the client falls back to a permission, which
  // is enough for Send indications.
  h.Answer(bind, kClassError, 400, NoExtras, false);
  StunView permission = h.LastRequest();
  ASSERT_EQ(permission.method, kMethodCreatePermission);
  RelayAddress peer;
  ASSERT_TRUE(ReadXorAddress(permission, permission.xorPeer, &peer));
  EXPECT_TRUE(SameRelayAddress(peer, kFriend));
  h.Answer(permission, kClassSuccess, 0, NoExtras);
  // With the permission granted, data keeps going out as Send indications, and the peer is not
  // reported as bound.
  TurnSendToPeer(&h.client, kFriend, data, 1, h.now);
  EXPECT_EQ(h.LastRequest().method, kMethodSend);
  EXPECT_FALSE(TurnPeerBound(h.client, kFriend));
}

TEST(RelayClient, TheSelfTestDecidesWhetherFriendsCanJoin) {
  struct Case {
    const char* what;
    bool arrives;
  } cases[] = {{"the datagram comes back", true}, {"it never does", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Open(true);
    // Only the allocated event so far. The opened event waits for the probe, since an allocation
    // alone does not show that datagrams get through.
    EXPECT_EQ(TurnTakeEvents(&h.client), kTurnEventAllocated);
    uint8_t probe[kSelfTestPayloadLength];
    // The expected payload is asked of the client itself, so the test depends on its length but
    // not on its content.
    TurnSelfTestPayload(h.client, probe);
    if (c.arrives) {
      uint8_t buffer[kStunMaxMessage];
      const uint8_t id[12] = {1};
      StunWriter w;
      StunBegin(&w, buffer, sizeof buffer, kMethodData, kClassIndication, id);
      StunAddXorAddress(&w, kAttrXorPeerAddress, kMapped);
      StunAddBytes(&w, kAttrData, probe, kSelfTestPayloadLength);
      // Taken by the client, not handed on as a peer's datagram.
      EXPECT_EQ(TurnReceive(&h.client, buffer, StunFinish(w), h.now, &h.delivery), TurnInput::Handled);
      // The held-back event comes now, and alone, because the allocated event was already taken
      // above.
      EXPECT_EQ(TurnTakeEvents(&h.client), kTurnEventOpened);
    }
    // Past the deadline in both rows: the one whose probe came back must not be failed by a timer
    // left running.
    h.RunTo(h.now + kSelfTestWaitMs + 100);
    if (c.arrives) {
      EXPECT_EQ(h.client.state, TurnState::Open);
      continue;
    }
    EXPECT_EQ(h.client.state, TurnState::Failed);
    EXPECT_EQ(h.client.failure, TurnFailure::SelfTestFailed);
    EXPECT_EQ(TurnTakeEvents(&h.client), kTurnEventFailed);
    // The allocation is given back.
    StunView del = h.LastRequest();
    // The client is already Failed, yet its last request is a Refresh with lifetime 0. Without it
    // the server would hold the unusable allocation until its lifetime ran out.
    ASSERT_EQ(del.method, kMethodRefresh);
    uint32_t lifetime = 1;
    ASSERT_TRUE(ReadU32(del.lifetime, &lifetime));
    EXPECT_EQ(lifetime, 0u);
  }
}

TEST(RelayClient, AReservationTokenIsKeptAndAskedFor) {
  Harness h;
  h.Start(false, true);
  h.Challenge(h.LastRequest());
  const uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  h.Answer(h.LastRequest(), kClassSuccess, 0, [&](StunWriter* w) {
    StunAddXorAddress(w, kAttrXorRelayedAddress, kRelayed);
    StunAddBytes(w, kAttrReservationToken, token, 8);
  });
  ASSERT_TRUE(h.client.haveReservation);
  EXPECT_EQ(std::memcmp(h.client.reservation, token, 8), 0);

  // A second client stands for the one that takes the reserved port. It is started directly
  // because Start has no way to pass a token.
  Harness second;
  TurnConfig config{};
  config.server = kServer;
  std::strcpy(config.user, kUser);
  std::strcpy(config.password, kPassword);
  config.useReservation = true;
  std::memcpy(config.reservationToken, token, 8);
  // A lambda without captures converts to the plain function pointer TurnStart takes, so the
  // harness comes in through the context. The send time is left at 0, as this test does not read
  // it.
  ASSERT_TRUE(TurnStart(&second.client, config, SystemRelayCrypto(), [](void* ctx, const uint8_t* b, int n) {
    static_cast<Harness*>(ctx)->sent.push_back({Bytes(b, b + n), 0});
  }, &second, second.now));
  StunView asked = second.LastRequest();
  ASSERT_EQ(asked.reservationToken.length, 8);
  EXPECT_EQ(std::memcmp(asked.reservationToken.value, token, 8), 0);
  // A token and EVEN-PORT exclude each other in one Allocate: the port was already chosen when the
  // token was given out.
  EXPECT_EQ(asked.evenPort.value, nullptr);
}

}  // namespace
