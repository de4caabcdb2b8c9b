// The data-block edits, the two data hooks around doubles of the host's
// routines, and the agreement's records, without a network.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <chrono>
#include <future>
#include <thread>

#include "SendReliableDouble.h"
#include "TestFiles.h"
#include "core/GameContext.h"
#include "integration/FileGuards.h"
#include "integration/LoopAgreement.h"
#include "replay/ReplayLog.h"

namespace {

using testfiles::Builder;
using testfiles::Bytes;

// Checks how the loop number in a block of game data is edited, agreed on between players and
// stored. The first tests run the two edit functions on blocks laid out by Block. The DataHooks
// tests go a level up: a load runs from g_hostBlock through HostLoad and LoadDataHook to the value
// the game would see, and a save runs through SaveDataHook and HostSave into g_savedBlock. These
// steps share globals such as g_context, g_loopNumberRecords and g_sentRecords, so SetUp renews
// them before a hook runs. The last tests take the record format and the per-slot store on their
// own.
constexpr int kAgreementLimitMs = 10000;  // far above the few ms an agreement here takes

void ZeroValue(Bytes& b, std::size_t offset) {
  for (std::size_t i = 0; i < 4; ++i) b.at(offset + i) = 0;
}

// Copied with memcpy because a value field can lie at any alignment: for a loopNum at offset 4 it
// starts at 15.
std::uint32_t ValueAt(const Bytes& b, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// A block: filler, then "\0loopNum" + 4 bytes + value, and so on.
struct Block {
  Builder b;
  // Returns the offset of the key's first letter, not of the byte before it. The value follows the
  // name and 4 filler bytes, so it starts 7 + 4 = 11 bytes after the start of loopNum and 11 + 4 =
  // 15 after the start of lastPlayLap. The 11 and 15 throughout these tests are those distances.
  std::size_t Key(const char* key, std::uint32_t value, std::uint8_t before = 0) {
    b.U8(before);
    const std::size_t at = b.bytes.size();
    b.Ascii(key).Fill(4, 0xEE).U32(value);
    return at;
  }
};

// The step function handed to EditLoadedBlock. The untyped pointer carries the caller's int
// counter, so a case can check how often the function ran as well as what it returned.
std::uint32_t PlusHundred(std::uint32_t v, void* calls) {
  ++*static_cast<int*>(calls);
  return v + 100;
}

TEST(DataBlockEdits, LoadedBlocks) {
  struct Case {
    const char* what;
    Bytes block;
    std::int32_t size;  // as the real routine reports it
    Bytes expected;
    // Expected calls of PlusHundred. A key that should be passed over is noticed here even if its
    // bytes come out unchanged.
    int steps;
  };
  std::vector<Case> cases;
  {
    Block k;
    k.b.Ascii("hdr");
    const std::size_t loop = k.Key("loopNum", 5);
    const std::size_t lap = k.Key("lastPlayLap", 9, 'x');
    Bytes expected = k.b.bytes;
    // The value is little-endian and 5 + 100 = 105 fits in one byte, so the low byte is the one
    // that changes.
    expected[loop + 11] = 105;
    ZeroValue(expected, lap + 15);
    cases.push_back({"both keys at their offsets", k.b.bytes, (std::int32_t)k.b.bytes.size(), expected, 1});
  }
  {
    Builder b;
    // A name at offset 0 has no byte before it that could be 0, so the value stays 5 and the step
    // function is not called.
    b.Ascii("loopNum").Fill(4, 0).U32(5);
    cases.push_back({"loopNum at offset 0", b.bytes, (std::int32_t)b.bytes.size(), b.bytes, 0});
  }
  {
    Block k;
    k.Key("loopNum", 5, 'A');
    cases.push_back({"loopNum without a 0 before", k.b.bytes, (std::int32_t)k.b.bytes.size(), k.b.bytes, 0});
  }
  {
    Block k;
    k.Key("loopNum", 0x01020304);
    // The block is 1 + 7 + 4 + 4 = 16 bytes and the value fills 12 to 15, so a count of 15 cuts
    // off its last byte. The field must be skipped whole, not changed in the three bytes that
    // remain.
    const std::int32_t cut = (std::int32_t)k.b.bytes.size() - 1;  // value field ends past the data
    cases.push_back({"loopNum value past the data", k.b.bytes, cut, k.b.bytes, 0});
  }
  {
    Builder b;
    b.Ascii("lastPlayLap").Fill(4, 0).U32(7);
    Bytes expected = b.bytes;
    ZeroValue(expected, 15);
    cases.push_back({"lastPlayLap at offset 0 has no condition", b.bytes, (std::int32_t)b.bytes.size(), expected, 0});
  }
  {
    Builder b;
    b.Ascii("lastPlayLap").Fill(4, 0).U32(7);
    // The block is 19 bytes with the value at 15 to 18. A count of 17 leaves two of its bytes
    // inside, and neither may be cleared.
    cases.push_back({"lastPlayLap value past the data", b.bytes, (std::int32_t)b.bytes.size() - 2, b.bytes, 0});
  }
  {
    Block k;
    const std::size_t first = k.Key("loopNum", 1);
    const std::size_t second = k.Key("loopNum", 2);
    Bytes expected = k.b.bytes;
    // The scan goes on after an edit, giving 1 + 100 and 2 + 100. RaiseSavedLoopNumber differs
    // here: it stops at the first key that counts.
    expected[first + 11] = 101;
    expected[second + 11] = 102;
    cases.push_back({"every loopNum is stepped", k.b.bytes, (std::int32_t)k.b.bytes.size(), expected, 2});
  }
  {
    Block k;
    k.Key("loopNum", 1);
    // The count is signed. Taken as unsigned, -1 would be a huge length and the scan would run off
    // the block.
    cases.push_back({"a negative count edits nothing", k.b.bytes, -1, k.b.bytes, 0});
    cases.push_back({"a zero count edits nothing", k.b.bytes, 0, k.b.bytes, 0});
  }
  for (Case& c : cases) {
    Bytes block = c.block;
    // The extra bytes are compared along with the block, so a write beyond its end shows up as a
    // changed 0xCD.
    block.resize(block.size() + 32, 0xCD);  // the buffer beyond the count
    int steps = 0;
    EditLoadedBlock(block.data(), c.size, PlusHundred, &steps);
    Bytes expected = c.expected;
    expected.resize(expected.size() + 32, 0xCD);
    EXPECT_EQ(block, expected) << c.what;
    EXPECT_EQ(steps, c.steps) << c.what;
  }
}

TEST(DataBlockEdits, SavedBlocks) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;  // value, byte before
    std::int32_t cut;  // bytes taken off the end for the length
    std::uint32_t floor;
    std::vector<std::uint32_t> after;
  };
  // With {1, 2} and a floor of 5, the first value becomes 5 and the search ends, so the 2 stays
  // although it is below the floor. With 'z' before the first key, that key is passed over and the
  // second is raised instead. 0x80000000 would be negative in a signed comparison and be replaced
  // by 5.
  const Case cases[] = {
      {"raised to the floor", {{3, 0}}, 0, 5, {5}},
      {"not lowered", {{9, 0}}, 0, 5, {9}},
      {"only the first counting one", {{1, 0}, {2, 0}}, 0, 5, {5, 2}},
      {"one without a 0 before does not count", {{1, 'z'}, {2, 0}}, 0, 5, {1, 5}},
      {"unsigned comparison", {{0x80000000u, 0}}, 0, 5, {0x80000000u}},
      {"value past the length", {{1, 0}}, 1, 5, {1}},
  };
  for (const Case& c : cases) {
    Block k;
    std::vector<std::size_t> at;
    for (auto [value, before] : c.keys) at.push_back(k.Key("loopNum", value, before));
    Bytes block = k.b.bytes;
    RaiseSavedLoopNumber(block.data(), (std::int32_t)block.size() - c.cut, c.floor);
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(ValueAt(block, at[i] + 11), c.after[i]) << c.what;
  }
  Builder atZero;
  // Same rule as for loading: without a byte before the name the key does not count, so the 1
  // stays below the floor of 5.
  atZero.Ascii("loopNum").Fill(4, 0).U32(1);
  Bytes block = atZero.bytes;
  RaiseSavedLoopNumber(block.data(), (std::int32_t)block.size(), 5);
  EXPECT_EQ(ValueAt(block, 11), 1u) << "loopNum at offset 0";
}

// ---- The data hooks around doubles of the host's routines --------------------

Bytes g_hostBlock;          // what the host's load routine places in the buffer
std::uint32_t g_loadArgs[2];
Bytes g_savedBlock;          // what the host's save routine received
std::uint32_t g_saveThird;

// Copies without knowing the buffer's size, so the caller must provide at least g_hostBlock.size()
// bytes. The arguments are kept so that GameLoads can check that the hook passes them on in order.
std::int32_t __cdecl HostLoad(std::uint32_t first, std::uint32_t second, std::uint8_t* buffer) {
  g_loadArgs[0] = first;
  g_loadArgs[1] = second;
  std::memcpy(buffer, g_hostBlock.data(), g_hostBlock.size());
  return static_cast<std::int32_t>(g_hostBlock.size());
}

std::int32_t __cdecl HostSave(std::uint8_t* buffer, std::int32_t length, std::uint32_t third) {
  // Copied during the call, so the test sees the bytes as the hook handed them on.
  g_savedBlock.assign(buffer, buffer + length);
  g_saveThird = third;
  // An arbitrary result that GameSaves expects back, which shows that the hook returns what the
  // host's routine returned.
  return 0x5A5A;
}

// Slot state of a session the agreement reads, without a network.
struct FakeSession {
  NetSession session{};
  // State 1 marks a slot as playing in these tests, while 0 and 2 do not count as playing. The
  // tests store a pointer to session in g_context, so the object must outlive the reads made with
  // it.
  FakeSession(std::uint8_t s0, std::uint8_t s1, std::uint8_t s2) {
    session.slotState[0] = s0;
    session.slotState[1] = s1;
    session.slotState[2] = s2;
  }
};

class DataHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    ResetLoopNumberRecords(&g_loopNumberRecords);
    g_sentRecords.clear();
    realLoadData = HostLoad;
    realSaveData = HostSave;
    Block k;
    loopAt_ = k.Key("loopNum", 5);
    lapAt_ = k.Key("lastPlayLap", 44);
    g_hostBlock = k.b.bytes;
  }
  void TearDown() override {
    DiscardReplay();
    ResetGameContext();
    g_onSendReliable = nullptr;
  }
  // The game's read: the value it ends up with.
  std::uint32_t GameLoads() {
    Bytes buffer(g_hostBlock.size() + 8, 0);
    EXPECT_EQ(LoadDataHook(11, 22, buffer.data()), static_cast<std::int32_t>(g_hostBlock.size()));
    EXPECT_EQ(g_loadArgs[0], 11u);
    EXPECT_EQ(g_loadArgs[1], 22u);
    EXPECT_EQ(ValueAt(buffer, lapAt_ + 15), 0u) << "lastPlayLap is cleared in every mode";
    return ValueAt(buffer, loopAt_ + 11);
  }
  // The game's read in online play, given at most kAgreementLimitMs: an
  // agreement that waits longer fails the test, and its wait is then ended
  // the way the session ends it, by its peers no longer playing.
  std::uint32_t GameLoadsInPlay(FakeSession& fake) {
    std::future<std::uint32_t> read = std::async(std::launch::async, [this] { return GameLoads(); });
    if (read.wait_for(std::chrono::milliseconds(kAgreementLimitMs)) != std::future_status::ready) {
      ADD_FAILURE() << "the agreement did not end within " << kAgreementLimitMs << " ms";
      for (std::atomic<std::uint8_t>& state : fake.session.slotState) state = 0;
    }
    return read.get();
  }
  std::uint32_t GameSaves(std::uint32_t value) {
    Bytes block = g_hostBlock;
    std::memcpy(block.data() + loopAt_ + 11, &value, 4);
    EXPECT_EQ(SaveDataHook(block.data(), (std::int32_t)block.size(), 99), 0x5A5A);
    EXPECT_EQ(g_saveThird, 99u);
    return ValueAt(g_savedBlock, loopAt_ + 11);
  }
  std::size_t loopAt_ = 0, lapAt_ = 0;
};

TEST_F(DataHooks, OfflineModesKeepTheValueAndPlaybackTakesTheReplays) {
  struct Case {
    SessionMode mode;
    std::uint32_t loaded;
  };
  const Case cases[] = {
      {SessionMode::NoReplay, 5},        // after the end of online play
      {SessionMode::RecordingEnded, 5},
      {SessionMode::PlaybackEnded, 5},
      {SessionMode::Playback, 17},       // the recorded value
  };
  for (const Case& c : cases) {
    g_context.mode = c.mode;
    g_context.replay = CreateReplayLog();
    g_context.replay->loopNumber = 17;
    EXPECT_EQ(GameLoads(), c.loaded) << static_cast<int>(c.mode);
    // This value, not the 17 given to the game in playback, is the floor for later writes. That is
    // why a write of 2 becomes 5 in all four modes, while 8 is above the floor and passes.
    EXPECT_EQ(g_context.localLoopNumber, 5u) << "the value the game read";
    EXPECT_TRUE(g_sentRecords.empty());
    EXPECT_EQ(GameSaves(2), 5u) << "a write is raised to the value read";
    EXPECT_EQ(GameSaves(8), 8u);
    DiscardReplay();
  }
}

// The record written out by hand, without BuildLoopNumberRecord, so a mistake in that function
// cannot hide in the expectation. It is 8 bytes: the tag 0x501, then the value.
Bytes RecordBytes(std::uint32_t value) { return Builder().U32(0x501).U32(value).bytes; }

TEST_F(DataHooks, AHostWithNoClientPlayingAgreesOnItsOwnValueAndStillSends) {
  // Neither state 0 nor state 2 counts as playing, so there is no client to wait for and the read
  // must end without a record from slot 1 or 2.
  FakeSession fake(1, 0, 2);
  g_context.session = &fake.session;
  g_context.inPlay = 1;
  g_context.mode = SessionMode::Recording;
  g_context.replay = CreateReplayLog();
  EXPECT_EQ(GameLoadsInPlay(fake), 5u);
  ASSERT_EQ(g_sentRecords.size(), 1u);
  EXPECT_EQ(g_sentRecords[0].payload, RecordBytes(5));
  EXPECT_EQ(g_sentRecords[0].origin, 0);
  EXPECT_EQ(g_context.replay->loopNumber, 5u) << "the agreed value is recorded";
}

TEST_F(DataHooks, TheHostTakesTheSmallestOfNewRecordsOnly) {
  FakeSession fake(1, 1, 1);
  g_context.session = &fake.session;
  g_context.inPlay = 1;
  g_context.mode = SessionMode::Recording;
  g_context.replay = CreateReplayLog();
  // Records of an earlier round, already used.
  NoteLoopNumberRecord(&g_loopNumberRecords, 1, RecordBytes(1).data(), 8);
  NoteLoopNumberRecord(&g_loopNumberRecords, 2, RecordBytes(1).data(), 8);
  // Taking the two records uses them up. If the agreement counted them again, the result would be
  // 1, below the 5, 3 and 7 of this round.
  std::uint32_t stale;
  ASSERT_TRUE(TakeLoopNumberRecord(&g_loopNumberRecords, 1, &stale));
  ASSERT_TRUE(TakeLoopNumberRecord(&g_loopNumberRecords, 2, &stale));

  std::thread clients([] {
    // The pauses give the host's read time to start waiting and bring the records in one by one.
    // After the 7 from slot 2 the host must still wait, because slot 1 is playing and has not
    // answered.
    Sleep(50);
    NoteLoopNumberRecord(&g_loopNumberRecords, 2, RecordBytes(7).data(), 8);
    Sleep(50);
    // Another kind of payload from the same slot, right behind its record, must not displace a 3
    // that the host may not have taken yet.
    const Bytes chat = Builder().U32(0x601).Utf16(L"later chat").bytes;
    NoteLoopNumberRecord(&g_loopNumberRecords, 1, RecordBytes(3).data(), 8);
    NoteLoopNumberRecord(&g_loopNumberRecords, 1, chat.data(), (std::int32_t)chat.size());
  });
  EXPECT_EQ(GameLoadsInPlay(fake), 3u) << "the smallest of 5, 3 and 7, not the stale 1";
  clients.join();
  ASSERT_EQ(g_sentRecords.size(), 1u);
  EXPECT_EQ(g_sentRecords[0].payload, RecordBytes(3));
  EXPECT_EQ(g_context.replay->loopNumber, 3u);
  EXPECT_EQ(g_context.localLoopNumber, 5u);
  // The floor is localLoopNumber, the 5 read from the host's own block, and not the agreed 3.
  EXPECT_EQ(GameSaves(3), 5u) << "the host's later save stores its own 5 again";
}

TEST_F(DataHooks, AClientSendsItsValueAndTakesTheHostsOrKeepsItsOwn) {
  FakeSession fake(1, 1, 1);
  g_context.session = &fake.session;
  g_context.inPlay = 1;
  g_context.localSlot = 2;
  // The exchange depends on inPlay and not on the mode: the offline test loads in NoReplay too,
  // with inPlay unset, and sends nothing.
  g_context.mode = SessionMode::NoReplay;
  // The host answers once the client's record has gone out.
  g_onSendReliable = [] { NoteLoopNumberRecord(&g_loopNumberRecords, 0, RecordBytes(3).data(), 8); };
  EXPECT_EQ(GameLoadsInPlay(fake), 3u);
  ASSERT_EQ(g_sentRecords.size(), 1u);
  EXPECT_EQ(g_sentRecords[0].payload, RecordBytes(5));
  EXPECT_EQ(g_sentRecords[0].origin, 2);

  // The next read: the host leaves instead of answering.
  g_onSendReliable = [&fake] { fake.session.slotState[0] = 0; };
  // The block gives 5 again. The 3 was used up by the first read, and slot 0 stops playing as soon
  // as the client's record is sent, so the wait must end without an answer and the client's own
  // value stands.
  EXPECT_EQ(GameLoadsInPlay(fake), 5u) << "the host's earlier 3 is not taken again";
}

TEST(LoopNumberRecords, BuiltAsTheWireHasItAndParsedBack) {
  for (std::uint32_t value : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    std::uint8_t record[kLoopNumberRecordBytes];
    ASSERT_EQ(BuildLoopNumberRecord(value, record), 8);
    EXPECT_EQ(Bytes(record, record + 8), RecordBytes(value)) << value;
    std::uint32_t parsed = 0;
    ASSERT_TRUE(ParseLoopNumberRecord(record, 8, &parsed));
    EXPECT_EQ(parsed, value);
  }
  // Starts at 7 because the payloads below carry 9, so a refused parse that still wrote its value
  // would be seen.
  std::uint32_t parsed = 7;
  const Bytes chat = Builder().U32(0x601).U32(9).bytes;
  EXPECT_FALSE(ParseLoopNumberRecord(chat.data(), 8, &parsed));
  EXPECT_FALSE(ParseLoopNumberRecord(RecordBytes(9).data(), 7, &parsed)) << "one byte short";
  EXPECT_FALSE(ParseLoopNumberRecord(nullptr, 8, &parsed));
  EXPECT_EQ(parsed, 7u) << "a refused payload leaves the value alone";
}

TEST(LoopNumberRecords, OnlyLoopNumberRecordsFromSlotsZeroToTwoAreKept) {
  LoopNumberRecords records{};
  const Bytes chat = Builder().U32(0x601).U32(9).bytes;
  // The tag is right, but 4 + 2 = 6 bytes do not hold a whole value.
  const Bytes shortRecord = Builder().U32(0x501).U16(9).bytes;
  NoteLoopNumberRecord(&records, 1, chat.data(), 8);
  NoteLoopNumberRecord(&records, 1, shortRecord.data(), 6);
  // Slots 3 and -1 lie just outside the range on either side, and a record for them must be
  // dropped rather than stored out of bounds.
  NoteLoopNumberRecord(&records, 3, RecordBytes(9).data(), 8);
  NoteLoopNumberRecord(&records, -1, RecordBytes(9).data(), 8);
  NoteLoopNumberRecord(&records, 1, nullptr, 8);
  std::uint32_t value = 0;
  for (int s = 0; s < 3; ++s) EXPECT_FALSE(TakeLoopNumberRecord(&records, s, &value)) << s;

  // Bytes after the first 8 are ignored, so the trailing 1 has no effect. 0xFFFFFFFF must come
  // back as an ordinary value, which means the store cannot use it to mark an empty slot.
  const Bytes longer = Builder().U32(0x501).U32(0xFFFFFFFF).U32(1).bytes;
  NoteLoopNumberRecord(&records, 1, longer.data(), 12);
  ASSERT_TRUE(TakeLoopNumberRecord(&records, 1, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_FALSE(TakeLoopNumberRecord(&records, 1, &value)) << "each record is taken once";
  // A second record before the first is taken replaces it: there is one place per slot, not a
  // queue, so the 4 is lost.
  NoteLoopNumberRecord(&records, 1, RecordBytes(4).data(), 8);
  NoteLoopNumberRecord(&records, 1, RecordBytes(6).data(), 8);
  ASSERT_TRUE(TakeLoopNumberRecord(&records, 1, &value));
  EXPECT_EQ(value, 6u) << "the latest one";
}

}  // namespace
