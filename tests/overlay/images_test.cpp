// The DDS files and images the overlay builds its textures from.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "overlay/OverlayImages.h"

namespace {

// The header as a byte list: "DDS ", then the 124-byte header words.
std::vector<std::uint8_t> ExpectedHeader(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t words[32] = {
      0x20534444,  // "DDS "
      124,         // header size
      0x1007,      // caps, height, width, pixel format
      height, width,
      0, 0, 0,     // pitch, depth, mipmap count
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // eleven reserved words
      32, 0x41, 0,  // pixel format size, RGB with alpha, FourCC
      16, 0x7C00, 0x03E0, 0x001F, 0x8000,  // bits, masks R G B A
      0x1002,      // caps: texture, alpha
      0, 0, 0, 0,
  };
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

TEST(DdsFile, HeadersByteForByte) {
  struct Case {
    std::uint32_t width, height;
    const std::uint8_t leading[20];  // the first 20 bytes, spelt out
  } const cases[] = {
      {16, 16, {'D', 'D', 'S', ' ', 124, 0, 0, 0, 0x07, 0x10, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0}},
      {1024, 512, {'D', 'D', 'S', ' ', 124, 0, 0, 0, 0x07, 0x10, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::uint8_t header[kDdsHeaderBytes];
    std::memset(header, 0xAB, sizeof header);
    WriteDdsHeader(header, c.width, c.height);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + kDdsHeaderBytes),
              ExpectedHeader(c.width, c.height));
    EXPECT_EQ(0, std::memcmp(header, c.leading, sizeof c.leading));
  }
  EXPECT_EQ(kSmallDdsBytes, 640u);
  EXPECT_EQ(kBackdropDdsBytes, 128u + 1048576u);
}

TEST(DdsFile, PixelsFollowTheHeaderLittleEndian) {
  std::uint16_t pixels[kSmallImagePixels];
  MakeEdgePixels(pixels);
  std::uint8_t file[kSmallDdsBytes];
  BuildDdsFile(file, 16, 16, pixels);
  EXPECT_EQ(file[128], 0x00);  // 0x8000: row 0 black
  EXPECT_EQ(file[129], 0x80);
  EXPECT_EQ(file[128 + 32], 0xFF);  // row 1 white
  EXPECT_EQ(file[639], 0xFF);
}

int CountPixels(const std::uint16_t* pixels, int count, std::uint16_t colour) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += pixels[i] == colour;
  return n;
}

TEST(SmallImages, EdgeFillAndPanelBackdrop) {
  std::uint16_t pixels[kSmallImagePixels];
  MakeEdgePixels(pixels);
  EXPECT_EQ(CountPixels(pixels, kSmallImagePixels, kPixelBlack), 16);
  for (int c = 0; c < 16; ++c) EXPECT_EQ(pixels[c], kPixelBlack) << c;
  EXPECT_EQ(CountPixels(pixels + 16, kSmallImagePixels - 16, kPixelWhite), 240);
  FillPixels(pixels, kPixelWhite);
  EXPECT_EQ(CountPixels(pixels, kSmallImagePixels, kPixelWhite), 256);
  FillPixels(pixels, kPixelBlack);
  EXPECT_EQ(CountPixels(pixels, kSmallImagePixels, kPixelBlack), 256);
}

std::uint16_t At(const std::uint16_t* image, int row, int column) {
  return image[row * kSmallImageSide + column];
}

TEST(SmallImages, CornerMeetsTheEdgeLine) {
  // Top row: transparent, then the outline over columns 12..15, where the
  // edge image's black row 0 continues it.
  for (int c = 0; c < 12; ++c) EXPECT_EQ(At(kCornerPixels, 0, c), kPixelClear) << c;
  for (int c = 12; c < 16; ++c) EXPECT_EQ(At(kCornerPixels, 0, c), kPixelBlack) << c;
  // Left column: the outline over rows 12..15, as the left edge meets it.
  for (int r = 0; r < 12; ++r) EXPECT_EQ(At(kCornerPixels, r, 0), kPixelClear) << r;
  for (int r = 12; r < 16; ++r) EXPECT_EQ(At(kCornerPixels, r, 0), kPixelBlack) << r;
  // White towards the lower right, nothing else but black and clear.
  EXPECT_EQ(At(kCornerPixels, 15, 15), kPixelWhite);
  EXPECT_EQ(At(kCornerPixels, 8, 8), kPixelWhite);
  for (int r = 0; r < 16; ++r) {
    // Each row: clear, then black, then white, in that order.
    int phase = 0;
    for (int c = 0; c < 16; ++c) {
      const std::uint16_t p = At(kCornerPixels, r, c);
      const int kind = p == kPixelClear ? 0 : p == kPixelBlack ? 1 : p == kPixelWhite ? 2 : 9;
      ASSERT_NE(kind, 9);
      EXPECT_GE(kind, phase) << r << "," << c;
      phase = kind;
    }
    // The quarter circle is its own mirror image about the diagonal.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(At(kCornerPixels, r, c), At(kCornerPixels, c, r));
  }
}

TEST(SmallImages, TailPointsDownFromTheBottomLine) {
  struct Row {
    int row;
    const char* pixels;  // '.' clear, 'B' black, 'W' white
  } const rows[] = {
      {0, "..BBBBWWWBBBB..."}, {2, "......BWB......."}, {5, "......BWB......."},
      {6, ".......B........"}, {7, "................"}, {15, "................"},
  };
  for (const Row& r : rows) {
    for (int c = 0; c < 16; ++c) {
      const char ch = r.pixels[c];
      const std::uint16_t want = ch == 'B' ? kPixelBlack : ch == 'W' ? kPixelWhite : kPixelClear;
      EXPECT_EQ(At(kTailPixels, r.row, c), want) << r.row << "," << c;
    }
  }
}

TEST(HistoryBackdrop, RoundedRectangleRule) {
  std::vector<std::uint16_t> image(static_cast<std::size_t>(kBackdropWidth) * kBackdropHeight, 0);
  DrawBackdropBox(image.data());
  auto px = [&](int r, int c) { return image[static_cast<std::size_t>(r) * kBackdropWidth + c]; };
  auto blackRun = [&](int r, int first, int last) {
    for (int c = 0; c < kBackdropWidth; ++c) {
      const bool black = c >= first && c <= last;
      if ((px(r, c) == kPixelBlack) != black) return false;
    }
    return true;
  };
  EXPECT_TRUE(blackRun(0, 12, 551));
  EXPECT_TRUE(blackRun(359, 12, 551));
  EXPECT_TRUE(blackRun(1, 9, 554));
  EXPECT_TRUE(blackRun(358, 9, 554));
  EXPECT_TRUE(blackRun(11, 1, 562));
  EXPECT_TRUE(blackRun(12, 0, 563));
  EXPECT_TRUE(blackRun(15, 0, 563));
  EXPECT_TRUE(blackRun(16, 0, 563));
  EXPECT_TRUE(blackRun(200, 0, 563));
  EXPECT_TRUE(blackRun(343, 0, 563));
  EXPECT_TRUE(blackRun(347, 0, 563));
  EXPECT_EQ(px(0, 11), kPixelClear);
  int blackOutside = 0;
  for (int r = 0; r < kBackdropHeight; ++r) {
    for (int c = 0; c < kBackdropWidth; ++c) {
      const bool outside = r >= 360 || c >= 564;
      if (outside && px(r, c) != kPixelClear) ++blackOutside;
      ASSERT_EQ(px(r, c) == kPixelBlack, BackdropPixelIsBlack(r, c)) << r << "," << c;
    }
  }
  EXPECT_EQ(blackOutside, 0);
}

}  // namespace
