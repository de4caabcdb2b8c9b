// The room password's bytes: the same UTF-8 from the settings file's text
// and from a command line, empty for no password, refused when too long.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seal/RoomPassword.h"

namespace {

std::vector<uint8_t> BytesOf(const RoomPassword& p) {
  return std::vector<uint8_t>(p.bytes, p.bytes + p.length);
}

TEST(RoomPassword, TextBecomesUtf8) {
  struct Case {
    const wchar_t* text;
    std::vector<uint8_t> utf8;
  };
  const Case cases[] = {
      {L"", {}},
      {L"kagero", {'k', 'a', 'g', 'e', 'r', 'o'}},
      {L"\u591c\u685c", {0xe5, 0xa4, 0x9c, 0xe6, 0xa1, 0x9c}},        // 夜桜
      {L"\U0001F338", {0xf0, 0x9f, 0x8c, 0xb8}},                      // a flower, two units
  };
  for (const Case& c : cases) {
    RoomPassword p;
    ASSERT_TRUE(RoomPasswordFromText(c.text, &p));
    EXPECT_EQ(BytesOf(p), c.utf8);
  }
}

TEST(RoomPassword, ACommandLineGivesTheSameBytes) {
  RoomPassword fromText, fromAnsi;
  ASSERT_TRUE(RoomPasswordFromText(L"Kagero-2027", &fromText));
  ASSERT_TRUE(RoomPasswordFromAnsi("Kagero-2027", &fromAnsi));
  EXPECT_EQ(BytesOf(fromText), BytesOf(fromAnsi));
}

TEST(RoomPassword, TooLongOrBrokenTextIsRefusedAndLeavesNoPassword) {
  RoomPassword p;
  const std::wstring fits(kSealPasswordMaxBytes, L'x');
  EXPECT_TRUE(RoomPasswordFromText(fits.c_str(), &p));
  EXPECT_EQ(p.length, kSealPasswordMaxBytes);
  const std::wstring longer(kSealPasswordMaxBytes + 1, L'x');
  EXPECT_FALSE(RoomPasswordFromText(longer.c_str(), &p));
  EXPECT_EQ(p.length, 0);
  const wchar_t lone[] = {L'a', 0xD800, L'b', 0};  // half of a surrogate pair
  EXPECT_FALSE(RoomPasswordFromText(lone, &p));
  EXPECT_EQ(p.length, 0);
}

}  // namespace
