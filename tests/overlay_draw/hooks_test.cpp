// The function-table replacement rule and the creation hooks, on stand-in
// objects whose tables the test owns.
#include <gtest/gtest.h>

#include <windows.h>

#include "integration/GameContext.h"
#include "overlay/Overlay.h"
#include "overlay_doubles.h"

namespace {

// A COM-shaped object: its first word points to a table of 32 entries.
struct FakeObject {
  void** table;
};

void* const kOriginal = reinterpret_cast<void*>(0x1111);
void* const kHook = reinterpret_cast<void*>(0x2222);

TEST(ReplaceInterfaceEntry, ReplacesSavesAndLeavesAReplacedEntryAlone) {
  void* table[32] = {};
  table[3] = kOriginal;
  FakeObject object{table};
  void* saved = nullptr;
  EXPECT_EQ(ReplaceInterfaceEntry(&object, 12, kHook, &saved), 1);
  EXPECT_EQ(saved, kOriginal);
  EXPECT_EQ(table[3], kHook);
  // A second object of the same implementation: nothing changes.
  FakeObject second{table};
  EXPECT_EQ(ReplaceInterfaceEntry(&second, 12, kHook, &saved), 1);
  EXPECT_EQ(saved, kOriginal);
  EXPECT_EQ(table[3], kHook);
  EXPECT_EQ(table[2], nullptr);
  EXPECT_EQ(table[4], nullptr);
}

TEST(ReplaceInterfaceEntry, TableThatCannotBeMadeWritableStaysAsItWas) {
  // A read-only view of a read-only mapping refuses PAGE_READWRITE.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096,
                                      nullptr);
  ASSERT_NE(mapping, nullptr);
  void** table = static_cast<void**>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
  ASSERT_NE(table, nullptr);
  DWORD old = 0;
  if (VirtualProtect(table, 4, PAGE_READWRITE, &old)) {
    UnmapViewOfFile(table);
    CloseHandle(mapping);
    GTEST_SKIP() << "this system lets a read-only view become writable";
  }
  FakeObject object{table};
  void* saved = kOriginal;
  EXPECT_EQ(ReplaceInterfaceEntry(&object, 64, kHook, &saved), 0);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(table[16], nullptr);
  UnmapViewOfFile(table);
  CloseHandle(mapping);
}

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
    instantMessagingRuns = 0;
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
  EXPECT_EQ(instantMessagingRuns, 0);
}

}  // namespace
