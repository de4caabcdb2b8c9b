// In-game overlay: the two overlay objects and their operations (chat
// bubbles, chat history window, input history panel), drawn over every
// finished frame by the presentation hook (integration/D3DHooks.h).
//
// Locking: overlayLock guards ChatOverlay, InputHistoryPanel and the two
// g_context pointers to them. AddChatLine, AppendInputHistory, the frame
// step (from BeginScene to EndScene) and the destruction hold it. It is never
// taken while another lock of the DLL is held by the same code path.
// OverlayControls, BubbleAnchors and PanelControls are single aligned 32-bit
// words, read and written without the lock.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <atomic>
#include <cstdint>

#include "overlay/InputHistory.h"

struct ID3DXSprite;
struct ID3DXFont;

// ---- Fixed sizes ------------------------------------------------------------
constexpr int kChatSlots = 4;          // bubble slots 0..3; slots 0..2 are players 1..3
constexpr int kPlayerSlots = 3;        // slots that get a bubble
constexpr int kChatLineUnits = 256;    // UTF-16 units of one bubble or history line, NUL included
constexpr int kHistoryLineCount = 16;  // ring of the last chat lines
constexpr int kOverlayWidth = 800;     // the overlay's fixed coordinate space
constexpr int kOverlayHeight = 600;
constexpr std::uint32_t kDefaultDisplayMs = 10000;  // until the chat settings are read

// ---- Overlay lock -----------------------------------------------------------
// A process-wide mutex (recursive: the frame step draws the panel while it
// holds it).
class OverlayMutex {
 public:
  OverlayMutex();
  ~OverlayMutex();
  OverlayMutex(const OverlayMutex&) = delete;
  OverlayMutex& operator=(const OverlayMutex&) = delete;
  void Lock();
  void Unlock();

 private:
  CRITICAL_SECTION section_;
};

extern OverlayMutex overlayLock;

// Holds overlayLock for one scope.
class OverlayLockGuard {
 public:
  OverlayLockGuard() { overlayLock.Lock(); }
  ~OverlayLockGuard() { overlayLock.Unlock(); }
  OverlayLockGuard(const OverlayLockGuard&) = delete;
  OverlayLockGuard& operator=(const OverlayLockGuard&) = delete;
};

// ---- ChatOverlay --------------------------------------------------------------
// Speech bubbles and the chat history window. Built with the host's device
// by the instant-message initialisation; a D3DX creation that fails leaves
// its member null and the drawing steps that need it are skipped.
struct ChatOverlay {
  explicit ChatOverlay(IDirect3DDevice9* device);
  ~ChatOverlay();  // releases the sprite, the textures and the font
  ChatOverlay(const ChatOverlay&) = delete;
  ChatOverlay& operator=(const ChatOverlay&) = delete;

  wchar_t bubbleText[kChatSlots][kChatLineUnits];   // code unit 10 breaks a line
  wchar_t historyLines[kHistoryLineCount][kChatLineUnits];  // "[%d] " + text
  std::int32_t lineBreaks[kChatSlots];
  std::uint32_t shownSince[kChatSlots];  // first draw (timeGetTime ms); 0 = not drawn yet
  std::uint32_t displayMs;               // how long a bubble stays
  std::int32_t ringCounter;              // newest history line is ringCounter & 15
  IDirect3DDevice9* device;              // null: nothing is drawn
  ID3DXSprite* sprite;
  IDirect3DTexture9* cornerTexture;
  IDirect3DTexture9* tailTexture;
  IDirect3DTexture9* fillTexture;
  IDirect3DTexture9* edgeTexture;
  IDirect3DTexture9* historyBackground;
  ID3DXFont* font;
  std::int32_t screenWidth;   // 800, never the real back buffer's width
  std::int32_t screenHeight;  // 600
};

// Allocates and builds a ChatOverlay; null when the allocation fails.
// Thread: the device-creating host thread; no lock (the object is not shared yet).
ChatOverlay* CreateChatOverlay(IDirect3DDevice9* device);

// Stores `overlay` in g_context.chatOverlay under overlayLock. A previous
// overlay (from an earlier device) is destroyed first.
// Thread: the device-creating host thread; takes overlayLock.
void StoreChatOverlay(ChatOverlay* overlay);

// Under overlayLock: destroys g_context.chatOverlay (if any) and clears it.
// Thread: whichever ends play; takes overlayLock.
void DestroyChatOverlay();

// ---- InputHistoryPanel ----------------------------------------------------------
struct InputHistoryPanel {
  InputHistoryPanel();  // takes the device from g_context.device
  explicit InputHistoryPanel(IDirect3DDevice9* device);
  ~InputHistoryPanel();  // releases the sprite, the texture and the font
  InputHistoryPanel(const InputHistoryPanel&) = delete;
  InputHistoryPanel& operator=(const InputHistoryPanel&) = delete;

  IDirect3DDevice9* device;
  ID3DXSprite* sprite;
  IDirect3DTexture9* background;  // 16 x 16 opaque black
  ID3DXFont* font;
  InputHistoryEntry entries[kPlayerSlots][kInputHistoryEntries];
  std::int32_t newest[kPlayerSlots];
};

// Under overlayLock: destroys g_context.inputPanel (if any) and clears it.
// Thread: whichever ends play; takes overlayLock.
void DestroyInputPanel();

// ---- Process-wide controls ------------------------------------------------------
// Set by the game window, chat dialog and input threads, read by the
// presenting thread's frame step: lock-free words, each read and written whole.
struct OverlayControls {
  std::atomic<std::int32_t> bubbleMode;      // 0 none, 1 at tracked players, 2 along the bottom
  std::atomic<std::int32_t> historyVisible;  // non-zero shows the chat history window
  std::atomic<std::uint32_t> lastMessageTime[kPlayerSlots];  // timeGetTime of each latest line
};
extern OverlayControls overlayControls;  // bubbleMode 1, the rest 0

// Points the bubbles' tails aim at; also written by the player tracker.
struct BubbleAnchors {
  std::atomic<float> anchorX[kPlayerSlots];
  std::atomic<float> anchorY[kPlayerSlots];
  std::atomic<std::int32_t> anchorTtl[kPlayerSlots];  // frames a tracked anchor stays valid
};
static_assert(std::atomic<float>::is_always_lock_free &&
                  std::atomic<std::int32_t>::is_always_lock_free &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the overlay's shared words are read and written whole, without a lock");
static_assert(sizeof(std::atomic<float>) == sizeof(float) && sizeof(std::atomic<std::int32_t>) == 4,
              "the overlay's shared words keep the layout of the plain words");
extern BubbleAnchors bubbleAnchors;  // the default anchors, ttl 0

// Default (and bubble-mode-2) anchors: off screen, so clamping parks the
// bubbles at the bottom-left, bottom-centre and bottom-right.
constexpr float kDefaultAnchorX[kPlayerSlots] = {-1000.0f, 400.0f, 1000.0f};
constexpr float kDefaultAnchorY = 1000.0f;
constexpr float kBubbleLift = 38.0f;  // tail tip height above the anchor

struct PanelControls {
  std::atomic<std::int32_t> panelSelector;  // bits 0..3 player shown (0 hidden), 4..7 remembered
  std::atomic<std::int32_t> panelLeft;      // 1 left edge, 0 right edge
};
extern PanelControls panelControls;  // 0x10 (hidden, player 1 remembered), right edge

// ---- Operations -------------------------------------------------------------------
// Shows `text` (backslash-n is a line break) in the bubble of `slot` (0..3)
// and adds it to the history. Bad slot, null/empty text or no overlay: no-op.
// Callers then set overlayControls.lastMessageTime[slot] = timeGetTime().
// Thread: game window, chat dialog or input thread; takes overlayLock.
void AddChatLine(std::int32_t slot, const wchar_t* text);

// Bubble mode 0 -> 1 -> 2 -> 0. Thread: game window; no lock.
void CycleBubbleMode();
// Shows or hides the chat history window. Thread: game window; no lock.
void ToggleHistory();

// Records one frame's input (low 8 bits) of player `slot` (0..2); no-op
// without a panel. Thread: the host's input thread; takes overlayLock.
void AppendInputHistory(std::int32_t slot, std::uint8_t input);

// Panel commands. Thread: game window; no lock.
void TogglePanel();
void NextPanelPlayer();
void TogglePanelSide();

// Drawing steps of the frame step; callers hold overlayLock. Exposed for tests.
void DrawBubble(std::int32_t slot, float x, float y, float lift);
void DrawHistory();
void DrawInputPanel(std::int32_t player);

// The overlay's part of every presentation: draws the overlay when in play
// or in playback, on swap chains of g_context.device only (another device's
// swap chain shares the hooked table entry). The presentation itself is the
// caller's.
// Thread: the host's presenting thread; takes overlayLock from BeginScene to
// EndScene.
void DrawOverlayFrame(IDirect3DSwapChain9* swapChain);
