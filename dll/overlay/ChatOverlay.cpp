// The ChatOverlay object: its resources, its life in g_context, and the
// entry of chat lines.
#include <d3dx9.h>

#include <cstring>
#include <new>

#include "core/GameContext.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayGeometry.h"
#include "overlay/OverlayImages.h"
#include "overlay/OverlayResources.h"

namespace {
// shownSince of a slot that has never had a line: counts as expired.
constexpr std::uint32_t kNeverShown = 1;
}  // namespace

// Starting ringCounter at -1 makes the first AddChatLine land on historyLines[0].
ChatOverlay::ChatOverlay(IDirect3DDevice9* device)
    : displayMs(kDefaultDisplayMs),
      ringCounter(-1),
      device(device),
      sprite(nullptr),
      cornerTexture(nullptr),
      tailTexture(nullptr),
      fillTexture(nullptr),
      edgeTexture(nullptr),
      historyBackground(nullptr),
      font(nullptr),
      screenWidth(kOverlayWidth),
      screenHeight(kOverlayHeight) {
  std::memset(bubbleText, 0, sizeof bubbleText);
  std::memset(historyLines, 0, sizeof historyLines);
  for (int s = 0; s < kChatSlots; ++s) {
    lineBreaks[s] = 0;
    // A value of 0 would tell AdvanceBubbleClock to start the clock now and show an empty bubble.
    shownSince[s] = kNeverShown;
  }
  sprite = CreateOverlaySprite(device);
  std::uint16_t pixels[kSmallImagePixels];
  cornerTexture = CreateSmallTexture(device, kCornerPixels);
  tailTexture = CreateSmallTexture(device, kTailPixels);
  // One buffer serves both images, so the fill texture is made before MakeEdgePixels writes to it.
  FillPixels(pixels, kPixelWhite);
  fillTexture = CreateSmallTexture(device, pixels);
  MakeEdgePixels(pixels);
  edgeTexture = CreateSmallTexture(device, pixels);
  historyBackground = CreateBackdropTexture(device);
  font = CreateOverlayFont(device);
}

ChatOverlay::~ChatOverlay() {
  ReleaseAndClear(sprite);
  ReleaseAndClear(cornerTexture);
  ReleaseAndClear(tailTexture);
  ReleaseAndClear(fillTexture);
  ReleaseAndClear(edgeTexture);
  ReleaseAndClear(historyBackground);
  ReleaseAndClear(font);
}

ChatOverlay* CreateChatOverlay(IDirect3DDevice9* device) {
  // Null when the allocation fails; otherwise the caller owns the object until StoreChatOverlay
  // takes it.
  return new (std::nothrow) ChatOverlay(device);
}

void StoreChatOverlay(ChatOverlay* overlay) {
  OverlayLockGuard guard;
  ChatOverlay* previous = g_context.chatOverlay;
  g_context.chatOverlay = overlay;
  // Storing the current overlay again must not delete it; a null overlay just drops the previous
  // one.
  if (previous != nullptr && previous != overlay) delete previous;
}

void DestroyChatOverlay() {
  OverlayLockGuard guard;
  ChatOverlay* overlay = g_context.chatOverlay;
  // The pointer is cleared under the lock, so a later AddChatLine finds null and a second call
  // here deletes nothing.
  g_context.chatOverlay = nullptr;
  delete overlay;
}

void AddChatLine(std::int32_t slot, const wchar_t* text) {
  if (slot < 0 || slot >= kChatSlots || text == nullptr || text[0] == 0) return;
  OverlayLockGuard guard;
  ChatOverlay* overlay = g_context.chatOverlay;
  if (overlay == nullptr) return;
  // Added as unsigned so that passing the largest int32 wraps instead of being signed overflow.
  overlay->ringCounter =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(overlay->ringCounter) + 1u);
  // The mask needs kHistoryLineCount to be a power of two; once the ring is full, the oldest line
  // is overwritten.
  wchar_t* history = overlay->historyLines[overlay->ringCounter & (kHistoryLineCount - 1)];
  overlay->lineBreaks[slot] = ComposeChatLine(slot, text, overlay->bubbleText[slot], history);
  // 0 means not yet timed: the first AdvanceBubbleClock call puts its own time here, so a new line
  // restarts the slot's display period.
  overlay->shownSince[slot] = 0;
}
