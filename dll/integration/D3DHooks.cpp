// The three Direct3D hooks along the host's creation chain, and the rule
// for replacing an entry of a COM object's function table.
#include "integration/D3DHooks.h"

#include <new>

#include "core/GameContext.h"
#include "core/HostGame.h"
#include "launcher/ChatDialog.h"
#include "overlay/Overlay.h"

namespace {
constexpr std::uint32_t kEntryBytes = 4;
constexpr std::uint32_t kCreateDeviceOffset = host::kDirect3D9CreateDevice * kEntryBytes;  // 64
constexpr std::uint32_t kPresentOffset = host::kSwapChain9Present * kEntryBytes;           // 12
constexpr UINT kFirstSwapChain = 0;
}  // namespace

Direct3DCreate9Function realDirect3DCreate9 = nullptr;
CreateDeviceFunction realCreateDevice = nullptr;
PresentFunction realPresent = nullptr;

int ReplaceInterfaceEntry(void* object, std::uint32_t byteOffset, void* hook, void** saved) {
  void** table = *static_cast<void***>(object);
  void** entry = reinterpret_cast<void**>(reinterpret_cast<unsigned char*>(table) + byteOffset);
  // A second object of the same implementation shares the table, which
  // already leads to the hook: keep the saved function from the first.
  if (*entry == hook) return 1;
  DWORD previous = 0;
  if (!VirtualProtect(entry, kEntryBytes, PAGE_READWRITE, &previous)) {
    *saved = nullptr;
    return 0;
  }
  // The saved function is in place before the entry leads to the hook.
  *saved = *entry;
  *entry = hook;
  DWORD ignored = 0;
  VirtualProtect(entry, kEntryBytes, previous, &ignored);
  return 1;
}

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
