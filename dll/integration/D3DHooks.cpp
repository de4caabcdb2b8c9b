// The three Direct3D hooks along the host's creation chain.
#include "integration/D3DHooks.h"

#include <new>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "integration/PatchPrimitives.h"
#include "launcher/ChatDialog.h"
#include "overlay/Overlay.h"

namespace {
// Byte offsets of the replaced entries: 64 and 12.
constexpr std::uint32_t kCreateDeviceOffset = host::kDirect3D9CreateDevice * kTableEntryBytes;
constexpr std::uint32_t kPresentOffset = host::kSwapChain9Present * kTableEntryBytes;
constexpr UINT kFirstSwapChain = 0;
}  // namespace

Direct3DCreate9Function realDirect3DCreate9 = nullptr;
CreateDeviceFunction realCreateDevice = nullptr;
PresentFunction realPresent = nullptr;

IDirect3D9* WINAPI Direct3DCreate9Hook(UINT sdkVersion) {
  if (realDirect3DCreate9 == nullptr) return nullptr;
  IDirect3D9* direct3d = realDirect3DCreate9(sdkVersion);
  if (direct3d == nullptr) return nullptr;
  ReplaceInterfaceEntry(direct3d, kCreateDeviceOffset, reinterpret_cast<void*>(&CreateDeviceHook),
                        reinterpret_cast<void**>(&realCreateDevice));
  return direct3d;
}

HRESULT WINAPI CreateDeviceHook(IDirect3D9* self, UINT adapter, D3DDEVTYPE deviceType,
                                HWND focusWindow, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS* presentationParameters,
                                IDirect3DDevice9** returnedDevice) {
  if (realCreateDevice == nullptr) return D3DERR_INVALIDCALL;
  // The host's floating-point precision must survive device creation: the
  // lockstep relies on every PC computing the same.
  const HRESULT result =
      realCreateDevice(self, adapter, deviceType, focusWindow,
                       behaviorFlags | D3DCREATE_FPU_PRESERVE, presentationParameters,
                       returnedDevice);
  if (result != D3D_OK) return result;
  IDirect3DDevice9* device = *returnedDevice;
  g_context.device = device;

  // The swap chain reference is kept for the life of the process.
  IDirect3DSwapChain9* swapChain = nullptr;
  if (SUCCEEDED(device->GetSwapChain(kFirstSwapChain, &swapChain)) && swapChain != nullptr) {
    ReplaceInterfaceEntry(swapChain, kPresentOffset, reinterpret_cast<void*>(&PresentHook),
                          reinterpret_cast<void**>(&realPresent));
  }
  device->SetDialogBoxMode(TRUE);

  InitInstantMessaging();

  InputHistoryPanel* panel = new (std::nothrow) InputHistoryPanel(device);
  {
    OverlayLockGuard guard;
    // A panel left from an earlier device holds that device's resources.
    delete g_context.inputPanel;
    g_context.inputPanel = panel;
  }
  return D3D_OK;
}

HRESULT WINAPI PresentHook(IDirect3DSwapChain9* self, const RECT* sourceRect,
                           const RECT* destRect, HWND destWindowOverride,
                           const RGNDATA* dirtyRegion, DWORD flags) {
  DrawOverlayFrame(self);
  // The hook is only in the table when realPresent was saved; a null value
  // would mean a later failed replacement, which must not crash the host.
  if (realPresent == nullptr) return D3DERR_INVALIDCALL;
  return realPresent(self, sourceRect, destRect, destWindowOverride, dirtyRegion, flags);
}
