/*
 * Owns the Direct3D device and its swap chain and draws a frame as clipped, cleared rectangles. A
 * frame is BeginFrame, then FillRect calls, then EndFrame; later rectangles cover earlier ones.
 * When Create fails it releases what it had made, and the drawing methods then do nothing.
 */
#include "Renderer.h"

#include "HostCalls.h"
#include "HostLog.h"

#include <d3d9.h>

namespace testhost {

bool Renderer::Create(HWND window) {
    d3d_ = static_cast<IDirect3D9*>(HostDirect3DCreate9(D3D_SDK_VERSION));
    if (!d3d_) {
        LogEvent("Direct3DCreate9 failed");
        return false;
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kScreenWidth;
    pp.BackBufferHeight = kScreenHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;  // lets dialog boxes show over the picture
    // Present does not wait for the screen's refresh, so the caller has to pace the frames.
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_);
    if (FAILED(hr) || !device_) {
        LogEvent("CreateDevice failed (%08lx)", static_cast<unsigned long>(hr));
        device_ = nullptr;
        Release();
        return false;
    }
    // GetSwapChain adds a reference, which Release has to give back along with the device's.
    hr = device_->GetSwapChain(0, &swapChain_);
    if (FAILED(hr) || !swapChain_) {
        LogEvent("GetSwapChain failed (%08lx)", static_cast<unsigned long>(hr));
        swapChain_ = nullptr;
        Release();
        return false;
    }
    return true;
}

void Renderer::Release() {
    // Children go before parents; the null tests let this run after a partial Create, or twice.
    if (swapChain_) swapChain_->Release();
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    swapChain_ = nullptr;
    device_ = nullptr;
    d3d_ = nullptr;
}

void Renderer::BeginFrame(uint32_t backgroundColour) {
    if (!device_) return;
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, backgroundColour, 1.0f, 0);
    inScene_ = SUCCEEDED(device_->BeginScene());
}

void Renderer::FillRect(int x, int y, int width, int height, uint32_t colour) {
    if (!device_ || width <= 0 || height <= 0) return;
    // x2 and y2 are exclusive: x = -10 with width 40 is clipped to 0..30, and a rectangle wholly
    // outside becomes empty and is dropped.
    D3DRECT r = {x, y, x + width, y + height};
    if (r.x1 < 0) r.x1 = 0;
    if (r.y1 < 0) r.y1 = 0;
    if (r.x2 > kScreenWidth) r.x2 = kScreenWidth;
    if (r.y2 > kScreenHeight) r.y2 = kScreenHeight;
    if (r.x1 >= r.x2 || r.y1 >= r.y2) return;
    device_->Clear(1, &r, D3DCLEAR_TARGET, colour, 1.0f, 0);
}

void Renderer::EndFrame() {
    if (!device_) return;
    if (inScene_) device_->EndScene();
    inScene_ = false;
    // Not tested for null, because Create leaves a device only together with its swap chain.
    swapChain_->Present(nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace testhost
