// The game's picture: a windowed 800 x 600 Direct3D 9 device made through
// the Direct3DCreate9 slot, drawn with coloured rectangles and presented
// through swap chain 0. Game thread only.
#pragma once

#include <windows.h>

#include <cstdint>

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSwapChain9;

namespace testhost {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

class Renderer {
public:
    bool Create(HWND window);
    void Release();
    bool Ready() const { return device_ != nullptr; }

    void BeginFrame(uint32_t backgroundColour);
    void FillRect(int x, int y, int width, int height, uint32_t colour);
    void EndFrame();  // ends the scene and presents through swap chain 0

private:
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSwapChain9* swapChain_ = nullptr;
    bool inScene_ = false;
};

}  // namespace testhost
