// The Direct3D creation hooks and the presentation hook, on stand-in
// objects whose tables the test owns.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/GameContext.h"
#include "integration/D3DHooks.h"
#include "overlay/Overlay.h"

namespace {

// A COM-shaped object: its first word points to a table of 32 entries.
struct FakeObject {
  void** table;
};

// Stand-ins of the real functions behind the hooks.
struct CreateDeviceCall {
  int calls = 0;
  DWORD flags = 0;
  HRESULT result = D3DERR_NOTAVAILABLE;
} createDeviceCall;

HRESULT WINAPI FakeCreateDevice(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS*, IDirect3DDevice9** returned) {
  ++createDeviceCall.calls;
  createDeviceCall.flags = behaviorFlags;
  *returned = nullptr;
  return createDeviceCall.result;
}

void* fakeDirect3DTable[32];
FakeObject fakeDirect3D{fakeDirect3DTable};
bool direct3DAvailable = true;

IDirect3D9* WINAPI FakeDirect3DCreate9(UINT) {
  return direct3DAvailable ? reinterpret_cast<IDirect3D9*>(&fakeDirect3D) : nullptr;
}

class CreationHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGameContext();
    for (void*& e : fakeDirect3DTable) e = nullptr;
    fakeDirect3DTable[16] = reinterpret_cast<void*>(&FakeCreateDevice);
    realDirect3DCreate9 = &FakeDirect3DCreate9;
    realCreateDevice = nullptr;
    createDeviceCall = CreateDeviceCall();
    direct3DAvailable = true;
  }
  void TearDown() override {
    realDirect3DCreate9 = nullptr;
    realCreateDevice = nullptr;
    ResetGameContext();
  }
  // Calls CreateDevice the way the host does: through the object's table.
  HRESULT HostCreateDevice(IDirect3D9* d3d, DWORD flags, IDirect3DDevice9** device) {
    auto entry = reinterpret_cast<CreateDeviceFunction>(
        (*reinterpret_cast<void***>(d3d))[16]);
    return entry(d3d, 0, D3DDEVTYPE_HAL, nullptr, flags, nullptr, device);
  }
};

TEST_F(CreationHooks, CreateDeviceIsHookedOnceAcrossTwoDirect3DObjects) {
  IDirect3D9* first = Direct3DCreate9Hook(D3D_SDK_VERSION);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(realCreateDevice), reinterpret_cast<void*>(&FakeCreateDevice));
  EXPECT_EQ(fakeDirect3DTable[16], reinterpret_cast<void*>(&CreateDeviceHook));
  IDirect3D9* second = Direct3DCreate9Hook(D3D_SDK_VERSION);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(realCreateDevice), reinterpret_cast<void*>(&FakeCreateDevice));
  IDirect3DDevice9* device = nullptr;
  HostCreateDevice(second, 0, &device);
  EXPECT_EQ(createDeviceCall.calls, 1);  // the real CreateDevice once, no loop
}

TEST_F(CreationHooks, NoDirect3DObjectHooksNothing) {
  direct3DAvailable = false;
  EXPECT_EQ(Direct3DCreate9Hook(D3D_SDK_VERSION), nullptr);
  EXPECT_EQ(realCreateDevice, nullptr);
  EXPECT_EQ(fakeDirect3DTable[16], reinterpret_cast<void*>(&FakeCreateDevice));
}

TEST_F(CreationHooks, FailedDeviceCreationReachesTheHostUnchanged) {
  IDirect3D9* d3d = Direct3DCreate9Hook(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  const struct {
    DWORD hostFlags;
    DWORD realFlags;
  } cases[] = {
      {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE},
      {D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
       D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE},
      {D3DCREATE_FPU_PRESERVE, D3DCREATE_FPU_PRESERVE},
  };
  for (const auto& c : cases) {
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(HostCreateDevice(d3d, c.hostFlags, &device), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(createDeviceCall.flags, c.realFlags);
  }
  EXPECT_EQ(g_context.device, nullptr);
  EXPECT_EQ(g_context.chatOverlay, nullptr);
  EXPECT_EQ(g_context.inputPanel, nullptr);
}

// The frame step hands the frame on with overlayLock free: a present that
// waits (for the display, say) must not hold up a chat line or an input
// history entry on another thread.
struct PresentCall {
  int calls = 0;
  IDirect3DSwapChain9* self = nullptr;
  const RECT* sourceRect = nullptr;
  const RECT* destRect = nullptr;
  HWND window = nullptr;
  const RGNDATA* dirtyRegion = nullptr;
  DWORD flags = 0;
  bool lockFree = false;
  HANDLE other = nullptr;  // the thread that took overlayLock meanwhile
} presentCall;

constexpr DWORD kLockWaitMs = 5000;
constexpr HRESULT kPresentResult = static_cast<HRESULT>(0x0876086C);  // any value, passed back

DWORD WINAPI AddLineElsewhere(void*) {
  AddChatLine(0, L"while presenting");  // takes overlayLock
  return 0;
}

HRESULT WINAPI FakePresent(IDirect3DSwapChain9* self, const RECT* sourceRect, const RECT* destRect,
                           HWND window, const RGNDATA* dirtyRegion, DWORD flags) {
  presentCall.calls++;
  presentCall.self = self;
  presentCall.sourceRect = sourceRect;
  presentCall.destRect = destRect;
  presentCall.window = window;
  presentCall.dirtyRegion = dirtyRegion;
  presentCall.flags = flags;
  presentCall.other = CreateThread(nullptr, 0, AddLineElsewhere, nullptr, 0, nullptr);
  presentCall.lockFree =
      presentCall.other != nullptr && WaitForSingleObject(presentCall.other, kLockWaitMs) == WAIT_OBJECT_0;
  return kPresentResult;
}

// IDirect3DSwapChain9::GetDevice of a swap chain that is not the overlay
// device's: the frame step then draws nothing.
HRESULT WINAPI FakeGetDevice(IDirect3DSwapChain9*, IDirect3DDevice9** device) {
  *device = nullptr;
  return D3DERR_INVALIDCALL;
}

TEST(FrameStep, PassesTheFrameOnUnchangedWithTheOverlayLockFree) {
  ResetGameContext();
  void* swapChainTable[32] = {};
  swapChainTable[8] = reinterpret_cast<void*>(&FakeGetDevice);
  FakeObject swapChainObject{swapChainTable};
  auto* swapChain = reinterpret_cast<IDirect3DSwapChain9*>(&swapChainObject);
  FakeObject deviceObject{swapChainTable};
  g_context.device = reinterpret_cast<IDirect3DDevice9*>(&deviceObject);
  realPresent = &FakePresent;
  const RECT source = {0, 0, 10, 10};
  const RECT dest = {1, 2, 3, 4};
  const RGNDATA region = {};
  const HWND window = reinterpret_cast<HWND>(0x1234);

  const struct {
    const char* name;
    std::int32_t inPlay;
    SessionMode mode;
  } cases[] = {
      {"online play", 1, SessionMode::Recording},
      {"replay playback", 0, SessionMode::Playback},
      {"outside play", 0, SessionMode::NoReplay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    presentCall = PresentCall();
    g_context.inPlay = c.inPlay;
    g_context.mode = c.mode;
    EXPECT_EQ(PresentHook(swapChain, &source, &dest, window, &region, 0x5), kPresentResult);
    EXPECT_EQ(presentCall.calls, 1);
    EXPECT_EQ(presentCall.self, swapChain);
    EXPECT_EQ(presentCall.sourceRect, &source);
    EXPECT_EQ(presentCall.destRect, &dest);
    EXPECT_EQ(presentCall.window, window);
    EXPECT_EQ(presentCall.dirtyRegion, &region);
    EXPECT_EQ(presentCall.flags, 0x5u);
    EXPECT_TRUE(presentCall.lockFree) << "overlayLock was still held during the present";
    if (presentCall.other != nullptr) {
      WaitForSingleObject(presentCall.other, kLockWaitMs);
      CloseHandle(presentCall.other);
    }
  }

  // Without a saved Present the host gets an error instead of a call through null.
  realPresent = nullptr;
  g_context.inPlay = 1;
  EXPECT_EQ(PresentHook(swapChain, nullptr, nullptr, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  ResetGameContext();
}

}  // namespace
