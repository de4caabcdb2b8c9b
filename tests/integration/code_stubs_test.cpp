// The tracking stubs carry out exactly the host instructions they cover and
// keep the registers; the return-address hooks continue into the real import
// untouched. Run through a register harness, with the real tracker behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "core/GameContext.h"
#include "integration/CodeStubs.h"
#include "net/NetSession.h"
#include "overlay/PlayerTracker.h"

// The same order as the first six words of fakeImportSeen, which ExpectPassedOnUntouched compares
// one by one.
struct Registers {
  uint32_t eax, ebx, ecx, edx, esi, edi;
};

extern "C" {
void RunWithRegisters(void (*code)(), const Registers* in, Registers* out);
void CallImport(void* import, const Registers* in, Registers* out);
void ImportReturnPoint();
void FakeImport();
extern uint32_t fakeImportSeen[9];  // registers, return address, two arguments
}

namespace {

// Addresses fit in 32 bits here, so they can stand in registers and table words.
uint32_t U(const void* p) { return reinterpret_cast<uint32_t>(p); }

constexpr uint32_t kTag = 0x05000002;

class Stubs : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlayerTracker(); }
  // Every register starts with a different value, so a swapped or overwritten one shows up in the
  // checks.
  Registers in_{0xAAAA0001, 0xBBBB0002, 0xCCCC0003, 0xDDDD0004, 0x55550005, 0xEEEE0006};
  Registers out_{};
};

TEST_F(Stubs, ScanStubStoresEdiLoadsEdxAndScans) {
  // A player-slot record whose first payload the host is writing: words
  // 2..7 are tag, (EDI), tag, 0, tag, 2; word 0 and word 10 are other tags.
  uint32_t words[12] = {0x11, 0, kTag, 0xFFFF, kTag, 0, kTag, 2, 0, 0, 0x22, 0};
  uint32_t pointed = 0x0BEEF123;
  // EAX points at word 2, so EAX + 4 is word 3. It starts as 0xFFFF and must become 2, the value
  // in EDI.
  in_.eax = U(&words[2]);
  in_.edi = 2;
  in_.edx = U(&pointed);
  // Both start at values the scan has to change, so the checks below cannot pass on leftovers.
  g_playerTracker.slotKeys[0] = 5;
  g_playerTracker.positionsOff = 1;
  RunWithRegisters(ScanPlayerSlotsStub, &in_, &out_);

  EXPECT_EQ(words[3], 2u) << "EDI stored at EAX + 4";
  EXPECT_EQ(out_.edx, pointed) << "EDX loaded from the word it pointed at";
  EXPECT_EQ(out_.eax, in_.eax);
  EXPECT_EQ(out_.ebx, in_.ebx);
  EXPECT_EQ(out_.ecx, in_.ecx);
  EXPECT_EQ(out_.esi, in_.esi);
  EXPECT_EQ(out_.edi, in_.edi);
  // The three tags at words 2, 4 and 6 are followed by 2, 0 and 2. The slots with a 2 are expected
  // to hold -1 and the one with a 0 to hold 0.
  EXPECT_EQ(g_playerTracker.slotKeys[0], -1);
  EXPECT_EQ(g_playerTracker.slotKeys[1], 0);
  EXPECT_EQ(g_playerTracker.slotKeys[2], -1);
  EXPECT_EQ(g_playerTracker.positionsOff, 0);
}

TEST_F(Stubs, ArmingStubDoesTheNineBytesAndArmsOn200Only) {
  struct Case {
    int32_t value;
    int32_t armed;
  };
  // The tracker is not reset between cases, so 199 has to clear the flag that the first 200 set,
  // and the last 200 has to set it again.
  for (const Case& c : {Case{200, 1}, Case{199, 0}, Case{200, 1}}) {
    SCOPED_TRACE(c.value);
    uint32_t second[16] = {};
    second[9] = static_cast<uint32_t>(c.value);  // byte 36
    // Word 1 is ECX + 4 and word 2 is ECX + 8. ECX is itself replaced by word 2, so the load
    // through ECX + 4 has to come first.
    uint32_t first[4] = {0, U(second), 0x12344321, 0};
    in_.ecx = U(first);
    RunWithRegisters(ArmTrackingStub, &in_, &out_);
    EXPECT_EQ(out_.eax, U(second)) << "EAX from ECX + 4";
    EXPECT_EQ(out_.edx, static_cast<uint32_t>(c.value)) << "EDX from EAX + 36";
    EXPECT_EQ(out_.ecx, 0x12344321u) << "ECX from ECX + 8";
    EXPECT_EQ(out_.ebx, in_.ebx);
    EXPECT_EQ(out_.esi, in_.esi);
    EXPECT_EQ(out_.edi, in_.edi);
    EXPECT_EQ(g_playerTracker.armed, c.armed);
  }
}

TEST_F(Stubs, NoteStubNotesTheObjectThenLoadsItsMethod) {
  uint32_t table[24] = {};
  // Byte 92 is word 23 of the table, as 92 / 4 = 23. The object's first word leads to that table.
  table[23] = 0x00C0FFEE;  // byte 92
  uint32_t object[2] = {U(table), 0};
  g_playerTracker.armed = 1;
  // Slots 0 and 2 both hold -1. The object's address is expected in slot 0, the first of them,
  // which also becomes the current slot.
  g_playerTracker.slotKeys[0] = -1;
  g_playerTracker.slotKeys[1] = 0;
  g_playerTracker.slotKeys[2] = -1;
  in_.ecx = U(object);
  RunWithRegisters(NoteObjectStub, &in_, &out_);
  EXPECT_EQ(out_.eax, 0x00C0FFEEu) << "EAX holds the method the host calls";
  EXPECT_EQ(out_.ecx, U(object));
  EXPECT_EQ(out_.ebx, in_.ebx);
  EXPECT_EQ(out_.edx, in_.edx);
  EXPECT_EQ(out_.esi, in_.esi);
  EXPECT_EQ(out_.edi, in_.edi);
  EXPECT_EQ(g_playerTracker.slotKeys[0], static_cast<int32_t>(U(object)));
  EXPECT_EQ(g_playerTracker.currentSlot, 0);
}

class ReturnHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlayerTracker();
    ResetGameContext();
    // With both real imports replaced by the fake, whatever a hook passes on is recorded in
    // fakeImportSeen.
    realPositionsOffImport = reinterpret_cast<void*>(FakeImport);
    realEndOfPlayImport = reinterpret_cast<void*>(FakeImport);
  }
  void TearDown() override {
    hostImageBaseOverride = 0;
    // Has to come before the reset, which sets the session pointer back to null and would lose the
    // session.
    if (g_context.session) DestroyNetSession(g_context.session);
    ResetGameContext();
  }
  // Calls the hook as the host calls its import, from a return address that
  // is `rva` of a host image placed accordingly.
  void CallFrom(void (*hook)(), uint32_t rva) {
    // Moves the image base instead of the code, so that return address minus base equals rva. A
    // return point at 0x500000 with rva 810680 (0xC5EB8) gives a base of 0x43A148.
    hostImageBaseOverride = U(reinterpret_cast<void*>(ImportReturnPoint)) - rva;
    CallImport(reinterpret_cast<void*>(hook), &in_, &out_);
  }
  void ExpectPassedOnUntouched() {
    const uint32_t* seen = fakeImportSeen;
    EXPECT_EQ(seen[0], in_.eax);
    EXPECT_EQ(seen[1], in_.ebx);
    EXPECT_EQ(seen[2], in_.ecx);
    EXPECT_EQ(seen[3], in_.edx);
    EXPECT_EQ(seen[4], in_.esi);
    EXPECT_EQ(seen[5], in_.edi);
    EXPECT_EQ(seen[6], U(reinterpret_cast<void*>(ImportReturnPoint))) << "return address";
    EXPECT_EQ(seen[7], 0xA1A1A1A1u);
    EXPECT_EQ(seen[8], 0xB2B2B2B2u);
    EXPECT_EQ(out_.eax, 0x600Du) << "the real import's result reaches the host";
  }
  Registers in_{0x10000001, 0x20000002, 0x30000003, 0x40000004, 0x50000005, 0x60000006};
  Registers out_{};
};

TEST_F(ReturnHooks, PositionsOffOnlyFromItsReturnAddress) {
  struct Case {
    uint32_t rva;
    int32_t positionsOff;
  };
  // The first case lies five bytes past the matching address and the second is the one
  // EndOfPlayHook reacts to. Neither may set the flag.
  for (const Case& c : {Case{1036002 + 5, 0}, Case{810680, 0}, Case{1036002, 1}}) {
    SCOPED_TRACE(c.rva);
    // Cleared for each case, so a 1 can only come from the call that follows.
    g_playerTracker.positionsOff = 0;
    CallFrom(PositionsOffHook, c.rva);
    ExpectPassedOnUntouched();
    EXPECT_EQ(g_playerTracker.positionsOff, c.positionsOff);
  }
}

TEST_F(ReturnHooks, EndOfPlayEndsOnlineOnlyFromItsReturnAddressInPlay) {
  struct Case {
    const char* name;
    uint32_t rva;
    int32_t inPlay;
    bool ends;
  };
  const Case cases[] = {
      {"other caller", 1036002, 1, false},
      {"not in play", 810680, 0, false},
      {"the host leaves play", 810680, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases must leave the session alive, and it is then reused. The last one must
    // end it, which leaves TearDown nothing to destroy.
    if (!g_context.session) g_context.session = CreateNetSession();
    g_context.inPlay = c.inPlay;
    CallFrom(EndOfPlayHook, c.rva);
    // Checked in every case: the import must receive the same registers and arguments even when
    // the hook has just ended the session.
    ExpectPassedOnUntouched();
    EXPECT_EQ(g_context.session == nullptr, c.ends);
    EXPECT_EQ(g_context.inPlay, c.ends ? 0 : c.inPlay);
  }
}

}  // namespace
