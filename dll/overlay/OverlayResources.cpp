// Textures from in-memory DDS files, the sprite and the font.
#include "overlay/OverlayResources.h"

#include <d3dx9.h>

#include <cstdlib>
#include <cstring>

#include "overlay/OverlayImages.h"

namespace {

// Font arguments of both overlay objects; the text metrics of the bubbles
// (6 pixels a narrow character, 12 a line) follow from them.
constexpr INT kFontHeight = 12;
// Zero leaves the width to the font mapper, which picks one that suits the height of 12, so the
// 6-pixel character metric rests on the face as well as on the height.
constexpr UINT kFontWidth = 0;
constexpr UINT kFontWeight = 0;
constexpr UINT kFontMipLevels = 1;
constexpr BOOL kFontItalic = FALSE;
constexpr DWORD kFontCharSet = SHIFTJIS_CHARSET;       // 128
constexpr DWORD kFontPrecision = OUT_TT_ONLY_PRECIS;   // 7
constexpr DWORD kFontQuality = ANTIALIASED_QUALITY;    // 4
constexpr DWORD kFontPitchAndFamily = 0;
const wchar_t kFontFace[] = L"MS Gothic";

// D3DX decodes the file into the texture during the call and keeps no pointer to the bytes, so
// callers may drop their buffer as soon as this returns. The caller owns the one reference handed
// back.
IDirect3DTexture9* TextureFromFile(IDirect3DDevice9* device, const void* file, UINT bytes) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(D3DXCreateTextureFromFileInMemory(device, file, bytes, &texture))) return nullptr;
  return texture;
}

}  // namespace

IDirect3DTexture9* CreateSmallTexture(IDirect3DDevice9* device, const std::uint16_t* pixels) {
  if (device == nullptr) return nullptr;
  // At 640 bytes the whole file fits on the stack, so no path here has anything to free.
  std::uint8_t file[kSmallDdsBytes];
  BuildDdsFile(file, kSmallImageSide, kSmallImageSide, pixels);
  return TextureFromFile(device, file, sizeof file);
}

IDirect3DTexture9* CreateBackdropTexture(IDirect3DDevice9* device) {
  if (device == nullptr) return nullptr;
  // The file takes 128 + 1024 * 512 * 2 = 1,048,704 bytes, too much for a usual 1 MB thread stack,
  // hence the heap. It must come zeroed: DrawBackdropBox sets only the black pixels, and the rest
  // have to read as 0x0000, transparent.
  std::uint8_t* file = static_cast<std::uint8_t*>(std::calloc(1, kBackdropDdsBytes));
  if (file == nullptr) return nullptr;
  WriteDdsHeader(file, kBackdropWidth, kBackdropHeight);
  // Pixels are little-endian 16-bit words, as the processor stores them.
  DrawBackdropBox(reinterpret_cast<std::uint16_t*>(file + kDdsHeaderBytes));
  IDirect3DTexture9* texture =
      TextureFromFile(device, file, static_cast<UINT>(kBackdropDdsBytes));
  // Reached whether or not the texture was made, so a D3DX failure doesn't leak the buffer.
  std::free(file);
  return texture;
}

ID3DXSprite* CreateOverlaySprite(IDirect3DDevice9* device) {
  if (device == nullptr) return nullptr;
  ID3DXSprite* sprite = nullptr;
  if (FAILED(D3DXCreateSprite(device, &sprite))) return nullptr;
  return sprite;
}

ID3DXFont* CreateOverlayFont(IDirect3DDevice9* device) {
  if (device == nullptr) return nullptr;
  ID3DXFont* font = nullptr;
  if (FAILED(D3DXCreateFontW(device, kFontHeight, kFontWidth, kFontWeight, kFontMipLevels,
                             kFontItalic, kFontCharSet, kFontPrecision, kFontQuality,
                             kFontPitchAndFamily, kFontFace, &font))) {
    return nullptr;
  }
  return font;
}
