// The Direct3D 9 hooks along the host's creation chain.
//
// The host creates Direct3D through its Direct3DCreate9 import; the hooks
// follow that chain (Direct3DCreate9 -> IDirect3D9::CreateDevice ->
// IDirect3DSwapChain9::Present of swap chain 0). Device creation builds the
// overlay objects and the chat settings; every presentation draws the
// overlay over the finished frame before the real Present shows it.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstdint>

typedef IDirect3D9*(WINAPI* Direct3DCreate9Function)(UINT sdkVersion);
typedef HRESULT(WINAPI* CreateDeviceFunction)(IDirect3D9* self, UINT adapter,
                                              D3DDEVTYPE deviceType, HWND focusWindow,
                                              DWORD behaviorFlags,
                                              D3DPRESENT_PARAMETERS* presentationParameters,
                                              IDirect3DDevice9** returnedDevice);
typedef HRESULT(WINAPI* PresentFunction)(IDirect3DSwapChain9* self, const RECT* sourceRect,
                                         const RECT* destRect, HWND destWindowOverride,
                                         const RGNDATA* dirtyRegion, DWORD flags);

// Kept value of the host's Direct3DCreate9 import slot (set by the patch table).
extern Direct3DCreate9Function realDirect3DCreate9;
// Saved table entries; null when the entry could not be replaced.
extern CreateDeviceFunction realCreateDevice;
extern PresentFunction realPresent;

// Stands in the host's Direct3DCreate9 import: hooks CreateDevice of the result.
// Thread: the host thread that creates Direct3D; no lock.
IDirect3D9* WINAPI Direct3DCreate9Hook(UINT sdkVersion);

// IDirect3D9::CreateDevice with D3DCREATE_FPU_PRESERVE added; on success
// hooks Present of swap chain 0, allows dialog boxes, builds both overlay
// objects (the chat overlay through the instant-message initialisation).
// Thread: the host thread that creates the device; takes overlayLock to store
// the objects.
HRESULT WINAPI CreateDeviceHook(IDirect3D9* self, UINT adapter, D3DDEVTYPE deviceType,
                                HWND focusWindow, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS* presentationParameters,
                                IDirect3DDevice9** returnedDevice);

// IDirect3DSwapChain9::Present: draws the overlay (DrawOverlayFrame), then
// calls realPresent with the arguments unchanged.
// Thread: the host's presenting thread; takes overlayLock while drawing.
HRESULT WINAPI PresentHook(IDirect3DSwapChain9* self, const RECT* sourceRect,
                           const RECT* destRect, HWND destWindowOverride,
                           const RGNDATA* dirtyRegion, DWORD flags);
