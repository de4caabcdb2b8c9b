// The overlay's images as plain data: the DDS header that every texture
// file starts with, the corner and tail images carried in the module, and
// the rules of the generated images. Textures are made by handing such a
// file, built in memory, to D3DXCreateTextureFromFileInMemory.
#pragma once

#include <cstddef>
#include <cstdint>

// A1R5G5B5 colours.
constexpr std::uint16_t kPixelClear = 0x0000;  // transparent
constexpr std::uint16_t kPixelBlack = 0x8000;  // opaque black
constexpr std::uint16_t kPixelWhite = 0xFFFF;  // opaque white

constexpr std::size_t kDdsHeaderBytes = 128;
constexpr int kSmallImageSide = 16;
constexpr int kSmallImagePixels = kSmallImageSide * kSmallImageSide;
constexpr std::size_t kSmallDdsBytes = kDdsHeaderBytes + kSmallImagePixels * 2;  // 640

// The chat history backdrop: a 1024 x 512 image with a black rounded
// rectangle of 564 x 360 pixels at its top-left corner.
constexpr int kBackdropWidth = 1024;
constexpr int kBackdropHeight = 512;
constexpr int kBackdropBoxWidth = 564;
constexpr int kBackdropBoxHeight = 360;
constexpr std::size_t kBackdropDdsBytes =
    kDdsHeaderBytes + static_cast<std::size_t>(kBackdropWidth) * kBackdropHeight * 2;

// Writes the 128-byte header ("DDS " and the 124-byte A1R5G5B5 header, no
// mipmaps) of a width x height image.
void WriteDdsHeader(std::uint8_t* out, std::uint32_t width, std::uint32_t height);

// Images stored in the module, row by row (16 x 16).
extern const std::uint16_t kCornerPixels[kSmallImagePixels];  // upper-left box corner
extern const std::uint16_t kTailPixels[kSmallImagePixels];    // tail pointing down

// Generated small images.
void FillPixels(std::uint16_t* pixels, std::uint16_t colour);  // all 256 pixels
void MakeEdgePixels(std::uint16_t* pixels);  // row 0 black, rows 1..15 white

// True when the backdrop pixel (row, column) is black under the span rule.
bool BackdropPixelIsBlack(int row, int column);
// Sets the black pixels of the backdrop in a zeroed 1024 x 512 pixel array.
void DrawBackdropBox(std::uint16_t* pixels);

// Builds a complete DDS file of a width x height image into `file`
// (kDdsHeaderBytes + width x height x 2 bytes) from `pixels`.
void BuildDdsFile(std::uint8_t* file, std::uint32_t width, std::uint32_t height,
                  const std::uint16_t* pixels);
