// The overlay on a real Direct3D 9 device: the three hooks in place, frames
// presented through swap chain 0, and each presented frame read back,
// checked against the bubble geometry and kept as a PNG in the working
// folder (bubbles.png, bubbles-bottom.png, history.png, panel-right.png,
// panel-left.png, destroyed.png).
#include <gtest/gtest.h>

#include <windows.h>

#include <d3d9.h>
#include <d3dx9.h>
#include <float.h>
#include <mmsystem.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/GameContext.h"
#include "integration/D3DHooks.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayGeometry.h"
#include "overlay/PlayerTracker.h"
#include "png_file.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr std::uint32_t kDisplayMs = 7000;  // how long a bubble stays in these frames
constexpr D3DCOLOR kBackground = D3DCOLOR_XRGB(0x30, 0x60, 0x90);

struct Frame {
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return kBackground & 0xFFFFFF;
    return pixels[static_cast<std::size_t>(y) * kWidth + x] & 0xFFFFFF;
  }
  static int R(std::uint32_t p) { return (p >> 16) & 0xFF; }
  static int G(std::uint32_t p) { return (p >> 8) & 0xFF; }
  static int B(std::uint32_t p) { return p & 0xFF; }
  static bool Dark(std::uint32_t p) { return R(p) < 0x50 && G(p) < 0x50 && B(p) < 0x50; }
  static bool White(std::uint32_t p) { return R(p) > 0xE0 && G(p) > 0xE0 && B(p) > 0xE0; }
  static int Max(std::uint32_t p) { return std::max(R(p), std::max(G(p), B(p))); }
  // The 12-pixel font is antialiased and the sprites are filtered, so thin
  // strokes come out grey: glyph pixels on the white body are "inked",
  // glyph pixels on the dark backdrops are "light".
  static bool Inked(std::uint32_t p) { return Max(p) < 0xB0; }
  static bool Light(std::uint32_t p) { return R(p) > 0x70 && G(p) > 0x70 && B(p) > 0x70; }
  // A dark pixel within one pixel of (x, y): sprite edges may land half a
  // pixel either way.
  bool DarkNear(float fx, float fy) const {
    const int x = static_cast<int>(fx);
    const int y = static_cast<int>(fy);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (Dark(At(x + dx, y + dy))) return true;
    return false;
  }
  bool WhiteAt(float fx, float fy) const { return White(At(static_cast<int>(fx), static_cast<int>(fy))); }
  int Count(int left, int top, int right, int bottom, bool (*test)(std::uint32_t)) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += test(At(x, y));
    return n;
  }
  bool Plain(int left, int top, int right, int bottom) const {
    return Count(left, top, right, bottom,
                 [](std::uint32_t p) { return p != (kBackground & 0xFFFFFF); }) == 0;
  }
};

LRESULT CALLBACK WindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

class OverlayOnDevice : public ::testing::Test {
 protected:
  static HWND window;
  static IDirect3D9* direct3d;
  static IDirect3DDevice9* device;
  static IDirect3DSwapChain9* swapChain;
  static unsigned fpuAfterCreation;

  static void SetUpTestSuite() {
    ResetGameContext();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OverlayTestWindow";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"overlay", WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
                             kHeight, nullptr, nullptr, wc.hInstance, nullptr);
    realDirect3DCreate9 = &Direct3DCreate9;
    direct3d = Direct3DCreate9Hook(D3D_SDK_VERSION);
    if (direct3d == nullptr) return;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;  // the back buffer keeps the presented frame
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    _controlfp(_PC_53, _MCW_PC);
    // As the host does: no FPU_PRESERVE of its own.
    direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                           D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    fpuAfterCreation = _controlfp(0, 0) & _MCW_PC;
    if (device != nullptr) device->GetSwapChain(0, &swapChain);
    // The chat settings beside the test program are not this test's: every
    // bubble stays the same time.
    if (g_context.chatOverlay != nullptr) g_context.chatOverlay->displayMs = kDisplayMs;
  }

  static void TearDownTestSuite() {
    DestroyChatOverlay();
    DestroyInputPanel();
    if (swapChain) swapChain->Release();
    if (device) device->Release();
    if (direct3d) direct3d->Release();
    DestroyWindow(window);
    ResetGameContext();
  }

  void SetUp() override {
    ASSERT_NE(swapChain, nullptr) << "no Direct3D 9 device on this display";
    g_context.inPlay = 1;
    g_context.mode = SessionMode::NoReplay;
    overlayControls.bubbleMode = 1;
    overlayControls.historyVisible = 0;
    panelControls.panelSelector = 0x10;
    panelControls.panelLeft = 0;
  }

  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  // Clears the picture as the game would, presents through swap chain 0 and
  // reads back what was presented.
  static HRESULT PresentFrame(Frame& frame) { return PresentFrameOn(device, swapChain, frame); }

  static HRESULT PresentFrameOn(IDirect3DDevice9* target, IDirect3DSwapChain9* chain,
                                Frame& frame) {
    Pump();
    target->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    const HRESULT result = chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    frame.pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        SUCCEEDED(target->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                      D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(target->GetRenderTargetData(back, copy))) {
      D3DLOCKED_RECT locked;
      if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        for (int y = 0; y < kHeight; ++y) {
          const auto* row = reinterpret_cast<const std::uint32_t*>(
              static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
          for (int x = 0; x < kWidth; ++x) frame.pixels[y * kWidth + x] = row[x];
        }
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    if (back) back->Release();
    return result;
  }

  static void Save(const Frame& frame, const char* name) {
    EXPECT_TRUE(WritePng(name, kWidth, kHeight, frame.pixels.data())) << name;
  }

  static void SetAnchor(int slot, float x, float y) {
    bubbleAnchors.anchorX[slot] = x;
    bubbleAnchors.anchorY[slot] = y;
    bubbleAnchors.anchorTtl[slot] = 10;
  }

  static void Say(int slot, const wchar_t* text) {
    AddChatLine(slot, text);
    overlayControls.lastMessageTime[slot] = timeGetTime();
  }

  // The outline, tail and text of the bubble of `slot` where the geometry
  // places it.
  static void ExpectBubble(const Frame& f, int slot, float x, float y) {
    SCOPED_TRACE(slot);
    const ChatOverlay& o = *g_context.chatOverlay;
    const BubblePlacement b = PlaceBubble(WidestLineColumns(o.bubbleText[slot]),
                                          o.lineBreaks[slot], x, y, 38, kWidth, kHeight);
    // Outline: the black first row of each edge image, 8 pixels out from
    // the piece's centre (looked at beside the tail, which opens the line).
    const float lineX = b.tailColumn >= b.centre ? b.centre - 10 : b.centre + 10;
    EXPECT_TRUE(f.DarkNear(lineX, b.top - 8)) << "top edge";
    EXPECT_TRUE(f.DarkNear(lineX, b.bottom + 7)) << "bottom edge";
    EXPECT_TRUE(f.DarkNear(b.left - 8, b.middle)) << "left edge";
    EXPECT_TRUE(f.DarkNear(b.right + 7, b.middle)) << "right edge";
    // White body between outline and text.
    EXPECT_TRUE(f.WhiteAt(b.centre, b.top - 3)) << "body under the top edge";
    EXPECT_TRUE(f.WhiteAt(b.left - 3, b.middle)) << "body inside the left edge";
    // Tail: its tip, and the white stem above (or below, flipped) it.
    if (!b.flipped) {
      EXPECT_TRUE(f.DarkNear(b.tailColumn - 1, b.tailRow - 2)) << "tail tip";
      // The white stem between the two black sides of the tail.
      const int stemX = static_cast<int>(b.tailColumn) - 1;
      const int stemY = static_cast<int>(b.tailRow) - 5;
      EXPECT_GT(Frame::Max(f.At(stemX, stemY)), Frame::Max(f.At(stemX - 1, stemY)) + 0x30)
          << "tail stem";
      EXPECT_GT(Frame::Max(f.At(stemX, stemY)), Frame::Max(f.At(stemX + 1, stemY)) + 0x30)
          << "tail stem";
      EXPECT_TRUE(f.Plain(static_cast<int>(b.tailColumn) - 8, static_cast<int>(b.tailRow) + 2,
                          static_cast<int>(b.tailColumn) + 8, static_cast<int>(b.tailRow) + 8))
          << "nothing below the tail";
    } else {
      EXPECT_TRUE(f.DarkNear(b.tailColumn, b.tailRow + 1)) << "flipped tail tip";
      EXPECT_TRUE(f.Plain(static_cast<int>(b.tailColumn) - 8, static_cast<int>(b.tailRow) - 8,
                          static_cast<int>(b.tailColumn) + 8, static_cast<int>(b.tailRow) - 2))
          << "nothing above the flipped tail";
    }
    // Text: black glyph pixels inside the text area.
    EXPECT_GT(f.Count(b.textLeft, b.textTop, b.textLeft + b.width, b.textTop + b.height,
                      &Frame::Inked),
              8)
        << "text";
    // Nothing just outside the box's sides.
    EXPECT_TRUE(f.Plain(static_cast<int>(b.left) - 14, static_cast<int>(b.middle) - 2,
                        static_cast<int>(b.left) - 10, static_cast<int>(b.middle) + 2));
  }
};

HWND OverlayOnDevice::window = nullptr;
IDirect3D9* OverlayOnDevice::direct3d = nullptr;
IDirect3DDevice9* OverlayOnDevice::device = nullptr;
IDirect3DSwapChain9* OverlayOnDevice::swapChain = nullptr;
unsigned OverlayOnDevice::fpuAfterCreation = 0;

TEST_F(OverlayOnDevice, DeviceCreationHooksPresentAndBuildsBothObjects) {
  EXPECT_EQ(g_context.device, device);
  EXPECT_EQ(fpuAfterCreation, static_cast<unsigned>(_PC_53)) << "the FPU precision was changed";
  void** table = *reinterpret_cast<void***>(swapChain);
  EXPECT_EQ(table[3], reinterpret_cast<void*>(&PresentHook));
  ASSERT_NE(realPresent, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(realPresent), reinterpret_cast<void*>(&PresentHook));

  ChatOverlay* o = g_context.chatOverlay;
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->device, device);
  EXPECT_NE(o->sprite, nullptr);
  EXPECT_NE(o->font, nullptr);
  const struct {
    IDirect3DTexture9* texture;
    UINT width, height;
  } textures[] = {{o->cornerTexture, 16, 16},   {o->tailTexture, 16, 16},
                  {o->fillTexture, 16, 16},     {o->edgeTexture, 16, 16},
                  {o->historyBackground, 1024, 512}};
  for (const auto& t : textures) {
    ASSERT_NE(t.texture, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(t.texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A1R5G5B5);
    EXPECT_EQ(desc.Width, t.width);
    EXPECT_EQ(desc.Height, t.height);
  }
  // The edge texture as the device holds it: 16 black pixels, all in row 0.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(o->edgeTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  int black = 0, blackInRow0 = 0;
  for (int y = 0; y < 16; ++y) {
    const auto* row = reinterpret_cast<const std::uint16_t*>(
        static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
    for (int x = 0; x < 16; ++x) {
      if (row[x] == 0x8000) {
        ++black;
        blackInRow0 += y == 0;
      } else {
        EXPECT_EQ(row[x], 0xFFFF);
      }
    }
  }
  o->edgeTexture->UnlockRect(0);
  EXPECT_EQ(black, 16);
  EXPECT_EQ(blackInRow0, 16);

  InputHistoryPanel* panel = g_context.inputPanel;
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->device, device);
  EXPECT_NE(panel->sprite, nullptr);
  EXPECT_NE(panel->background, nullptr);
  EXPECT_NE(panel->font, nullptr);
}

TEST_F(OverlayOnDevice, WithoutTheHookTheDeviceWouldChangeTheFpuPrecision) {
  // The control of the precision check above: a device made by the real
  // CreateDevice with the host's flags lowers the precision.
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  _controlfp(_PC_53, _MCW_PC);
  IDirect3DDevice9* plain = nullptr;
  ASSERT_EQ(realCreateDevice(direct3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &plain),
            D3D_OK);
  const unsigned precision = _controlfp(0, 0) & _MCW_PC;
  plain->Release();
  _controlfp(_PC_53, _MCW_PC);
  EXPECT_EQ(precision, static_cast<unsigned>(_PC_24));
  EXPECT_EQ(g_context.device, device);  // the real function leaves the context alone
}

TEST_F(OverlayOnDevice, SwapChainOfAnotherDeviceGetsNoOverlay) {
  // A second device shares the hooked Present entry; its frames are
  // presented untouched.
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  IDirect3DDevice9* other = nullptr;
  ASSERT_EQ(realCreateDevice(direct3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp,
                             &other),
            D3D_OK);
  IDirect3DSwapChain9* otherChain = nullptr;
  ASSERT_EQ(other->GetSwapChain(0, &otherChain), D3D_OK);
  EXPECT_EQ((*reinterpret_cast<void***>(otherChain))[3], reinterpret_cast<void*>(&PresentHook));
  Say(0, L"only on the game's device");
  SetAnchor(0, 400, 300);
  overlayControls.historyVisible = 1;
  Frame f;
  EXPECT_EQ(PresentFrameOn(other, otherChain, f), D3D_OK);
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight));
  EXPECT_EQ(bubbleAnchors.anchorTtl[0], 10);  // no frame step ran for it
  otherChain->Release();
  other->Release();
  EXPECT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_FALSE(f.Plain(0, 0, kWidth, kHeight));
}

TEST_F(OverlayOnDevice, BubblesPointAtTheTrackedPlayers) {
  Say(0, L"Player one");
  Say(1, L"\x30d7\x30ec\x30a4\x30e4\x30fc 2\\nsecond line");
  Say(2, L"three, near the top");
  SetAnchor(0, 400, 300);
  SetAnchor(1, 150, 480);
  SetAnchor(2, 640, 30);  // flips below the point
  Frame f;
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  Save(f, "bubbles.png");
  ExpectBubble(f, 0, 400, 300);
  ExpectBubble(f, 1, 150, 480);
  ExpectBubble(f, 2, 640, 30);
  // The anchors age by one frame each presentation.
  EXPECT_EQ(bubbleAnchors.anchorTtl[0], 9);
}

TEST_F(OverlayOnDevice, FixedPlacesAlongTheBottom) {
  Say(0, L"left");
  Say(1, L"centre");
  Say(2, L"right");
  overlayControls.bubbleMode = 2;
  Frame f;
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  Save(f, "bubbles-bottom.png");
  ExpectBubble(f, 0, -1000, 1000);
  ExpectBubble(f, 1, 400, 1000);
  ExpectBubble(f, 2, 1000, 1000);
  // Tail tips two rows above row 593, at columns 27, 400 and 771.
  EXPECT_TRUE(f.DarkNear(27, 591));
  EXPECT_TRUE(f.DarkNear(400, 591));
  EXPECT_TRUE(f.DarkNear(771, 591));
  EXPECT_TRUE(f.Plain(0, 0, kWidth, 500));
  overlayControls.bubbleMode = 0;
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight)) << "bubble mode 0 draws nothing";
}

TEST_F(OverlayOnDevice, MostRecentBubbleIsDrawnOnTop) {
  // Two bubbles at one point: the short one's left outline lies inside the
  // long one's body, so it shows only when the short one is drawn last.
  Say(0, L"a much longer line of chat");
  Say(1, L"short");
  SetAnchor(0, 400, 300);
  SetAnchor(1, 400, 300);
  const ChatOverlay& o = *g_context.chatOverlay;
  const BubblePlacement shortOne =
      PlaceBubble(WidestLineColumns(o.bubbleText[1]), 0, 400, 300, 38, kWidth, kHeight);
  const struct {
    std::uint32_t time0, time1;
    bool shortOnTop;
  } cases[] = {{100, 300, true}, {300, 100, false}, {200, 200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time0);
    overlayControls.lastMessageTime[0] = c.time0;
    overlayControls.lastMessageTime[1] = c.time1;
    SetAnchor(0, 400, 300);
    SetAnchor(1, 400, 300);
    Frame f;
    ASSERT_EQ(PresentFrame(f), D3D_OK);
    EXPECT_EQ(f.DarkNear(shortOne.left - 8, shortOne.middle), c.shortOnTop);
  }
}

TEST_F(OverlayOnDevice, BubbleExpiresAfterItsDisplayTime) {
  g_context.chatOverlay->displayMs = 150;
  Say(0, L"brief");
  SetAnchor(0, 400, 300);
  Frame f;
  ASSERT_EQ(PresentFrame(f), D3D_OK);  // the first draw starts the clock
  EXPECT_FALSE(f.Plain(0, 0, kWidth, kHeight));
  EXPECT_NE(g_context.chatOverlay->shownSince[0], 0u);
  Sleep(400);
  SetAnchor(0, 400, 300);
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight));
  // A new line for the slot shows again for the full time.
  Say(0, L"again");
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_FALSE(f.Plain(0, 0, kWidth, kHeight));
  g_context.chatOverlay->displayMs = kDisplayMs;
}

TEST_F(OverlayOnDevice, TrackedAnchorLastsTenFramesThenFallsBack) {
  overlayControls.bubbleMode = 0;
  Frame f;
  SetAnchor(1, 123, 456);
  for (int frame = 1; frame <= 10; ++frame) {
    ASSERT_EQ(PresentFrame(f), D3D_OK);
    EXPECT_FLOAT_EQ(bubbleAnchors.anchorX[1], 123) << frame;
  }
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorX[1], 400);
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorY[1], 1000);
  // While positions are off, every frame ends at the defaults.
  SetAnchor(2, 500, 200);
  g_playerTracker.positionsOff = 1;
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  g_playerTracker.positionsOff = 0;
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorX[2], 1000);
  EXPECT_FLOAT_EQ(bubbleAnchors.anchorY[2], 1000);
}

TEST_F(OverlayOnDevice, HistoryWindowWhenToggled) {
  for (int i = 0; i < 18; ++i) {
    Say(i % 3, (L"history line " + std::to_wstring(i)).c_str());
  }
  overlayControls.bubbleMode = 0;
  ToggleHistory();
  Frame f;
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  Save(f, "history.png");
  // The backdrop box from (118, 120), 564 x 360, darkens the picture.
  const std::uint32_t inside = f.At(600, 450);
  EXPECT_LT(Frame::B(inside), 0x90 * 3 / 4);
  EXPECT_GT(Frame::B(inside), 0x10);
  EXPECT_EQ(f.At(110, 300), kBackground & 0xFFFFFF);  // left of the box
  EXPECT_EQ(f.At(690, 300), kBackground & 0xFFFFFF);  // right of it
  EXPECT_EQ(f.At(400, 485), kBackground & 0xFFFFFF);  // below it
  EXPECT_EQ(f.At(119, 121), kBackground & 0xFFFFFF);  // the rounded corner
  // Sixteen lines of white text, the newest at the top (row 152).
  EXPECT_GT(f.Count(148, 152, 650, 164, &Frame::Light), 10);
  EXPECT_GT(f.Count(148, 152 + 15 * 19, 650, 164 + 15 * 19, &Frame::Light), 10);
  EXPECT_EQ(f.Count(148, 152 + 16 * 19, 650, 164 + 16 * 19, &Frame::Light), 0);
  ToggleHistory();
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight));
}

TEST_F(OverlayOnDevice, InputPanelOnEitherSide) {
  overlayControls.bubbleMode = 0;
  const std::uint8_t inputs[] = {0, 0, 0x01, 0x01, 0x03, 0x02, 0x10, 0x30, 0x30, 0xC0, 0};
  for (std::uint8_t in : inputs) AppendInputHistory(0, in);
  TogglePanel();
  Frame f;
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  Save(f, "panel-right.png");
  // A half-dark strip from x 656, 136 wide, down the whole height.
  EXPECT_LT(Frame::B(f.At(780, 590)), 0x90 * 3 / 4);
  EXPECT_EQ(f.At(650, 300), kBackground & 0xFFFFFF);
  EXPECT_EQ(f.At(795, 300), kBackground & 0xFFFFFF);
  EXPECT_TRUE(f.Plain(0, 0, 650, kHeight));
  EXPECT_GT(f.Count(664, 6, 792, 20, &Frame::Light), 5) << "the 1P label";
  EXPECT_GT(f.Count(664, 500, 792, 600, &Frame::Light), 20) << "the newest entries";
  TogglePanelSide();
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  Save(f, "panel-left.png");
  EXPECT_LT(Frame::B(f.At(100, 590)), 0x90 * 3 / 4);
  EXPECT_TRUE(f.Plain(150, 0, kWidth, kHeight));
  EXPECT_GT(f.Count(16, 6, 144, 20, &Frame::Light), 5);
  TogglePanel();
  ASSERT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight)) << "hidden panel";
}

TEST_F(OverlayOnDevice, OutsidePlayNothingIsDrawnButTheFrameIsPresented) {
  Say(0, L"not shown");
  SetAnchor(0, 400, 300);
  g_context.inPlay = 0;
  Frame f;
  EXPECT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight));
  // Replay playback draws although not in online play.
  g_context.mode = SessionMode::Playback;
  EXPECT_EQ(PresentFrame(f), D3D_OK);
  EXPECT_FALSE(f.Plain(0, 0, kWidth, kHeight));
}

// Last: destroys the overlay objects for the rest of the program.
TEST_F(OverlayOnDevice, AfterDestructionPresentsWithoutDrawing) {
  Say(0, L"gone soon");
  SetAnchor(0, 400, 300);
  TogglePanel();
  overlayControls.historyVisible = 1;
  DestroyChatOverlay();
  DestroyInputPanel();
  EXPECT_EQ(g_context.chatOverlay, nullptr);
  EXPECT_EQ(g_context.inputPanel, nullptr);
  Frame f;
  EXPECT_EQ(PresentFrame(f), D3D_OK);
  Save(f, "destroyed.png");
  EXPECT_TRUE(f.Plain(0, 0, kWidth, kHeight));
  AddChatLine(0, L"after the end");
  AppendInputHistory(0, 1);
  EXPECT_EQ(PresentFrame(f), D3D_OK);
}

}  // namespace
