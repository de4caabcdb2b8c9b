// The DDS header, the two images carried in the module and the rules of the
// generated images.
#include "overlay/OverlayImages.h"

#include <cstring>

namespace {

// DDS header words (little-endian).
constexpr std::uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t kDdsHeaderSize = 124;
constexpr std::uint32_t kDdsFlags = 0x1007;      // caps, height, width, pixel format
constexpr std::uint32_t kPixelFormatSize = 32;
constexpr std::uint32_t kPixelFormatFlags = 0x41;  // RGB with alpha
constexpr std::uint32_t kBitsPerPixel = 16;
constexpr std::uint32_t kRedMask = 0x7C00;
constexpr std::uint32_t kGreenMask = 0x03E0;
constexpr std::uint32_t kBlueMask = 0x001F;
constexpr std::uint32_t kAlphaMask = 0x8000;
constexpr std::uint32_t kDdsCaps = 0x1002;  // texture, alpha

// Word positions within the 128 bytes (magic is word 0).
enum DdsWord {
  kWordMagic = 0,
  kWordSize = 1,
  kWordFlags = 2,
  kWordHeight = 3,
  kWordWidth = 4,
  // 5 pitch, 6 depth, 7 mipmap count, 8..18 reserved: all 0
  kWordFormatSize = 19,
  kWordFormatFlags = 20,
  // 21 FourCC: 0
  kWordBitCount = 22,
  kWordRedMask = 23,
  kWordGreenMask = 24,
  kWordBlueMask = 25,
  kWordAlphaMask = 26,
  kWordCaps = 27,
  // 28..31 caps 2..4 and reserved: 0
};

void PutWord(std::uint8_t* out, int word, std::uint32_t value) {
  std::uint8_t* p = out + 4 * word;
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Spans (first, last black column) of the backdrop's top rows 0..15; the
// bottom rows mirror them. A last column of 565 runs past the box's last
// column (563): those rows are full width.
struct Span {
  int lo;
  int hi;
};
constexpr Span kBackdropSpans[16] = {
    {12, 551}, {9, 554}, {8, 555}, {6, 557}, {5, 558}, {4, 559}, {3, 560}, {3, 560},
    {2, 561},  {1, 562}, {1, 562}, {1, 562}, {0, 565}, {0, 565}, {0, 565}, {0, 565},
};
constexpr int kRoundedRows = 16;

constexpr std::uint16_t _ = kPixelClear;
constexpr std::uint16_t B = kPixelBlack;
constexpr std::uint16_t W = kPixelWhite;

}  // namespace

// Upper-left corner of the rounded bubble box: a one-pixel black quarter
// circle from the top row (columns 12..15) to the left column (rows
// 12..15), white towards the lower right, transparent outside.
const std::uint16_t kCornerPixels[kSmallImagePixels] = {
    _, _, _, _, _, _, _, _, _, _, _, _, B, B, B, B,
    _, _, _, _, _, _, _, _, _, B, B, B, W, W, W, W,
    _, _, _, _, _, _, _, _, B, W, W, W, W, W, W, W,
    _, _, _, _, _, _, B, B, W, W, W, W, W, W, W, W,
    _, _, _, _, _, B, W, W, W, W, W, W, W, W, W, W,
    _, _, _, _, B, W, W, W, W, W, W, W, W, W, W, W,
    _, _, _, B, W, W, W, W, W, W, W, W, W, W, W, W,
    _, _, _, B, W, W, W, W, W, W, W, W, W, W, W, W,
    _, _, B, W, W, W, W, W, W, W, W, W, W, W, W, W,
    _, B, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
    _, B, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
    _, B, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
    B, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
    B, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
    B, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
    B, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
};

// Tail pointing down, rows 0..6: row 0 lies on the bubble's bottom line and
// opens it over columns 6..8; the tip is row 6, column 7.
const std::uint16_t kTailPixels[kSmallImagePixels] = {
    _, _, B, B, B, B, W, W, W, B, B, B, B, _, _, _,
    _, _, _, _, _, B, W, W, W, B, _, _, _, _, _, _,
    _, _, _, _, _, _, B, W, B, _, _, _, _, _, _, _,
    _, _, _, _, _, _, B, W, B, _, _, _, _, _, _, _,
    _, _, _, _, _, _, B, W, B, _, _, _, _, _, _, _,
    _, _, _, _, _, _, B, W, B, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, B, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
    _, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _,
};

void WriteDdsHeader(std::uint8_t* out, std::uint32_t width, std::uint32_t height) {
  std::memset(out, 0, kDdsHeaderBytes);
  PutWord(out, kWordMagic, kDdsMagic);
  PutWord(out, kWordSize, kDdsHeaderSize);
  PutWord(out, kWordFlags, kDdsFlags);
  PutWord(out, kWordHeight, height);
  PutWord(out, kWordWidth, width);
  PutWord(out, kWordFormatSize, kPixelFormatSize);
  PutWord(out, kWordFormatFlags, kPixelFormatFlags);
  PutWord(out, kWordBitCount, kBitsPerPixel);
  PutWord(out, kWordRedMask, kRedMask);
  PutWord(out, kWordGreenMask, kGreenMask);
  PutWord(out, kWordBlueMask, kBlueMask);
  PutWord(out, kWordAlphaMask, kAlphaMask);
  PutWord(out, kWordCaps, kDdsCaps);
}

void FillPixels(std::uint16_t* pixels, std::uint16_t colour) {
  for (int i = 0; i < kSmallImagePixels; ++i) pixels[i] = colour;
}

void MakeEdgePixels(std::uint16_t* pixels) {
  FillPixels(pixels, kPixelWhite);
  for (int c = 0; c < kSmallImageSide; ++c) pixels[c] = kPixelBlack;
}

bool BackdropPixelIsBlack(int row, int column) {
  if (row < 0 || row >= kBackdropBoxHeight || column < 0 || column >= kBackdropBoxWidth) {
    return false;
  }
  if (row >= kRoundedRows && row < kBackdropBoxHeight - kRoundedRows) return true;
  const Span& s = kBackdropSpans[row < kRoundedRows ? row : kBackdropBoxHeight - 1 - row];
  return s.lo <= column && column <= s.hi;
}

void DrawBackdropBox(std::uint16_t* pixels) {
  for (int r = 0; r < kBackdropBoxHeight; ++r) {
    std::uint16_t* line = pixels + static_cast<std::size_t>(r) * kBackdropWidth;
    for (int c = 0; c < kBackdropBoxWidth; ++c) {
      if (BackdropPixelIsBlack(r, c)) line[c] = kPixelBlack;
    }
  }
}

void BuildDdsFile(std::uint8_t* file, std::uint32_t width, std::uint32_t height,
                  const std::uint16_t* pixels) {
  WriteDdsHeader(file, width, height);
  std::uint8_t* out = file + kDdsHeaderBytes;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(pixels[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
  }
}
