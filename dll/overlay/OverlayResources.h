// Direct3D resources shared by the two overlay objects: textures made from
// DDS files built in memory, the sprite and the font. Each creator returns
// null when its D3DX call fails; the drawing steps skip a null resource.
#pragma once

#include <d3d9.h>

#include <cstdint>

struct ID3DXSprite;
struct ID3DXFont;

// A 16 x 16 texture from 256 A1R5G5B5 pixels.
IDirect3DTexture9* CreateSmallTexture(IDirect3DDevice9* device, const std::uint16_t* pixels);

// The chat history backdrop (1024 x 512, the black rounded box).
IDirect3DTexture9* CreateBackdropTexture(IDirect3DDevice9* device);

ID3DXSprite* CreateOverlaySprite(IDirect3DDevice9* device);

// D3DXCreateFontW: height 12, width 0, weight 0, 1 mip level, not italic,
// Shift-JIS character set, TrueType only, antialiased, "MS Gothic".
ID3DXFont* CreateOverlayFont(IDirect3DDevice9* device);

// Releases a COM object (if any) and clears the pointer.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}
