// Drawing of the chat bubbles and the chat history window, and the frame
// step that runs inside every presentation.
#include <windows.h>

#include <d3dx9.h>
#include <mmsystem.h>

#include "core/GameContext.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayGeometry.h"
#include "overlay/PlayerTracker.h"

namespace {

// Rotation angles as 32-bit floats.
constexpr float kHalfTurn = 3.1415927f;
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kThreeQuarterTurn = 4.712389f;

constexpr D3DCOLOR kSpriteColour = 0xFFFFFFFF;
constexpr D3DCOLOR kBubbleTextColour = 0xFF000000;   // opaque black
constexpr D3DCOLOR kHistoryBackdropColour = 0x88FFFFFF;  // the black box at about 53 %
constexpr D3DCOLOR kHistoryTextColour = 0xFFFFFFFF;

// The history window: 500 x 296 centred on the screen; the backdrop starts
// 32 pixels up and left of it; one line every 19 pixels.
constexpr int kHistoryWidth = 500;
constexpr int kHistoryHeight = 296;
constexpr int kHistoryBackdropInset = 32;
constexpr int kHistoryLinePitch = 19;
constexpr int kHistoryLineHeight = 20;
constexpr int kHistoryTextLeftInset = 2;
constexpr std::int32_t kPanelPlayerBits = 15;

const D3DXVECTOR3 kImageCentre(8.0f, 8.0f, 0.0f);
const D3DXVECTOR3 kImageOrigin(0.0f, 0.0f, 0.0f);

// One sprite batch: the texture about its centre under `m`, moved to (x, y).
void DrawPiece(ID3DXSprite* sprite, IDirect3DTexture9* texture, D3DXMATRIX m, float x,
               float y) {
  if (texture == nullptr) return;
  m._41 = x;
  m._42 = y;
  sprite->SetTransform(&m);
  sprite->Begin(0);
  sprite->Draw(texture, nullptr, &kImageCentre, nullptr, kSpriteColour);
  sprite->End();
}

D3DXMATRIX Scaling(float sx, float sy) {
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, sx, sy, 1.0f);
  return m;
}

D3DXMATRIX Rotation(float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

// Draws the ten pieces of a placed bubble.
void DrawBubblePieces(const ChatOverlay& o, const BubblePlacement& b) {
  ID3DXSprite* sprite = o.sprite;
  D3DXMATRIX m;
  DrawPiece(sprite, o.fillTexture, Scaling(b.scaleX, b.scaleY), b.centre, b.middle);
  DrawPiece(sprite, o.edgeTexture, Scaling(b.scaleX, 1.0f), b.centre, b.top);
  m = Rotation(kHalfTurn);
  m._11 *= b.scaleX;
  DrawPiece(sprite, o.edgeTexture, m, b.centre, b.bottom);
  m = Rotation(kThreeQuarterTurn);
  m._12 *= b.scaleY;
  DrawPiece(sprite, o.edgeTexture, m, b.left, b.middle);
  m = Rotation(kQuarterTurn);
  m._12 *= b.scaleY;
  DrawPiece(sprite, o.edgeTexture, m, b.right, b.middle);
  D3DXMatrixIdentity(&m);
  DrawPiece(sprite, o.cornerTexture, m, b.left, b.top);
  DrawPiece(sprite, o.cornerTexture, Rotation(kQuarterTurn), b.right, b.top);
  DrawPiece(sprite, o.cornerTexture, Rotation(kThreeQuarterTurn), b.left, b.bottom);
  DrawPiece(sprite, o.cornerTexture, Rotation(kHalfTurn), b.right, b.bottom);
  if (b.flipped) {
    m = Rotation(kHalfTurn);
  } else {
    D3DXMatrixIdentity(&m);
  }
  DrawPiece(sprite, o.tailTexture, m, b.tailColumn, b.tailRow);
}

// A frame's anchor bookkeeping for slot s: a tracked anchor lasts its
// frames, then (or at once while positions are off) the default returns.
void AgeAnchor(int s, bool positionsOff) {
  // Counts down to -1 and stays there, so a slot never tracked again cannot
  // wrap round to a positive count.
  const std::int32_t ttl = bubbleAnchors.anchorTtl[s] - 1;
  bubbleAnchors.anchorTtl[s] = ttl < -1 ? -1 : ttl;
  if (ttl < 0 || positionsOff) {
    bubbleAnchors.anchorX[s] = kDefaultAnchorX[s];
    bubbleAnchors.anchorY[s] = kDefaultAnchorY;
  }
}

// True when the swap chain being presented belongs to the device the
// overlay was built for; a swap chain of another device shares the hooked
// table but must not get this device's scene.
bool PresentsOverlayDevice(IDirect3DSwapChain9* swapChain, IDirect3DDevice9* device) {
  if (swapChain == nullptr) return false;
  IDirect3DDevice9* owner = nullptr;
  if (FAILED(swapChain->GetDevice(&owner)) || owner == nullptr) return false;
  owner->Release();
  return owner == device;
}

}  // namespace

void DrawBubble(std::int32_t slot, float x, float y, float lift) {
  ChatOverlay* o = g_context.chatOverlay;
  if (o == nullptr || o->device == nullptr || slot < 0 || slot >= kChatSlots) return;
  if (!AdvanceBubbleClock(timeGetTime(), o->shownSince[slot], o->displayMs)) return;
  const wchar_t* text = o->bubbleText[slot];
  if (text[0] == 0) return;
  const BubblePlacement b = PlaceBubble(WidestLineColumns(text), o->lineBreaks[slot], x, y,
                                        lift, o->screenWidth, o->screenHeight);
  if (o->sprite != nullptr) DrawBubblePieces(*o, b);
  if (o->font != nullptr) {
    RECT r = {b.textLeft, b.textTop, b.textRight, b.textBottom};
    o->font->DrawTextW(nullptr, text, -1, &r, DT_NOCLIP, kBubbleTextColour);
  }
}

void DrawHistory() {
  ChatOverlay* o = g_context.chatOverlay;
  if (o == nullptr || o->device == nullptr) return;
  const int ox = (o->screenWidth - kHistoryWidth) / 2;
  const int oy = (o->screenHeight - kHistoryHeight) / 2;
  if (o->sprite != nullptr && o->historyBackground != nullptr) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._41 = static_cast<float>(ox - kHistoryBackdropInset);
    m._42 = static_cast<float>(oy - kHistoryBackdropInset);
    o->sprite->SetTransform(&m);
    o->sprite->Begin(0);
    o->sprite->Draw(o->historyBackground, nullptr, &kImageOrigin, nullptr,
                    kHistoryBackdropColour);
    o->sprite->End();
  }
  if (o->font == nullptr) return;
  for (int k = 0; k < kHistoryLineCount; ++k) {
    const wchar_t* line = o->historyLines[(o->ringCounter - k) & (kHistoryLineCount - 1)];
    if (line[0] == 0) continue;
    RECT r = {ox - kHistoryTextLeftInset, oy + kHistoryLinePitch * k, ox + kHistoryWidth,
              oy + kHistoryLineHeight + kHistoryLinePitch * k};
    o->font->DrawTextW(nullptr, line, -1, &r, DT_NOCLIP, kHistoryTextColour);
  }
}

void DrawOverlayFrame(IDirect3DSwapChain9* swapChain) {
  if (g_context.inPlay != 0 || g_context.mode == SessionMode::Playback || g_context.watching != 0) {
    OverlayLockGuard guard;
    IDirect3DDevice9* device = g_context.device;
    if (device != nullptr && PresentsOverlayDevice(swapChain, device)) {
      device->BeginScene();
      int order[kPlayerSlots];
      const std::uint32_t times[kPlayerSlots] = {overlayControls.lastMessageTime[0],
                                                 overlayControls.lastMessageTime[1],
                                                 overlayControls.lastMessageTime[2]};
      BubbleDrawOrder(times, order);
      const std::int32_t mode = overlayControls.bubbleMode;
      const bool positionsOff = g_playerTracker.positionsOff != 0;
      for (int i = 0; i < kPlayerSlots; ++i) {
        const int s = order[i];
        if (mode == 1) {
          DrawBubble(s, bubbleAnchors.anchorX[s], bubbleAnchors.anchorY[s], kBubbleLift);
        } else if (mode == 2) {
          DrawBubble(s, kDefaultAnchorX[s], kDefaultAnchorY, kBubbleLift);
        }
        AgeAnchor(s, positionsOff);
      }
      if (overlayControls.historyVisible != 0) DrawHistory();
      DrawInputPanel(panelControls.panelSelector & kPanelPlayerBits);
      device->EndScene();
    }
  }
}

void CycleBubbleMode() { overlayControls.bubbleMode = NextBubbleMode(overlayControls.bubbleMode); }

void ToggleHistory() { overlayControls.historyVisible = overlayControls.historyVisible == 0 ? 1 : 0; }
