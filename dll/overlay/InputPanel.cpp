// The InputHistoryPanel object: its resources, the recording of each
// frame's inputs, the panel commands and the drawing of the panel.
#include <d3dx9.h>

#include <cstring>

#include "core/GameContext.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayImages.h"
#include "overlay/OverlayResources.h"

namespace {

// The backdrop: the 16 x 16 black image stretched to 136 x 800 pixels.
constexpr float kPanelScaleX = 8.5f;
constexpr float kPanelScaleY = 50.0f;
constexpr D3DCOLOR kPanelBackdropColour = 0x80FFFFFF;  // half-transparent black
constexpr D3DCOLOR kPanelDimColour = 0x80FFFFFF;       // buttons still held
constexpr D3DCOLOR kPanelBrightColour = 0xFFFFFFFF;    // counts and newly pressed buttons
constexpr LONG kPanelTextTop = 6;
constexpr LONG kPanelTextRight = 64;   // with DT_NOCLIP only the top-left corner matters
constexpr LONG kPanelTextBottom = 32;

const D3DXVECTOR3 kImageOrigin(0.0f, 0.0f, 0.0f);

}  // namespace

InputHistoryPanel::InputHistoryPanel() : InputHistoryPanel(g_context.device) {}

// The pointers start null and take whatever the creation calls return; DrawInputPanel checks the
// sprite, texture and font before using them, so a missing one costs only its own part of the
// panel.
InputHistoryPanel::InputHistoryPanel(IDirect3DDevice9* device)
    : device(device), sprite(nullptr), background(nullptr), font(nullptr) {
  // Zeroed entries have frames 0, which marks them as never filled, so a new panel starts with an
  // empty history for each player.
  std::memset(entries, 0, sizeof entries);
  for (int s = 0; s < kPlayerSlots; ++s) newest[s] = 0;
  sprite = CreateOverlaySprite(device);
  std::uint16_t pixels[kSmallImagePixels];
  FillPixels(pixels, kPixelBlack);
  background = CreateSmallTexture(device, pixels);
  font = CreateOverlayFont(device);
}

InputHistoryPanel::~InputHistoryPanel() {
  ReleaseAndClear(sprite);
  ReleaseAndClear(background);
  ReleaseAndClear(font);
}

void DestroyInputPanel() {
  // The lock covers both the clearing and the delete, so AppendInputHistory either finishes with
  // the panel first or finds null afterwards.
  OverlayLockGuard guard;
  InputHistoryPanel* panel = g_context.inputPanel;
  g_context.inputPanel = nullptr;
  delete panel;
}

void AppendInputHistory(std::int32_t slot, std::uint8_t input) {
  if (slot < 0 || slot >= kPlayerSlots) return;
  OverlayLockGuard guard;
  // The pointer is read only once the lock is held; read earlier, it could be deleted before the
  // append.
  InputHistoryPanel* panel = g_context.inputPanel;
  if (panel == nullptr) return;
  AppendInputChange(panel->entries[slot], panel->newest[slot], input);
}

void TogglePanel() { panelControls.panelSelector = ToggledPanelSelector(panelControls.panelSelector); }

void NextPanelPlayer() { panelControls.panelSelector = NextPanelSelector(panelControls.panelSelector); }

void TogglePanelSide() { panelControls.panelLeft = ToggledPanelSide(panelControls.panelLeft); }

// Takes no lock itself, so the caller must hold overlayLock throughout. Player 0, the hidden state
// of the selector, fails the range check and draws nothing.
void DrawInputPanel(std::int32_t player) {
  InputHistoryPanel* panel = g_context.inputPanel;
  if (player < 1 || player > kPlayerSlots || panel == nullptr) return;
  const int p = player - 1;
  const bool left = panelControls.panelLeft == 1;
  const int x0 = left ? kPanelLeftX : kPanelRightX;
  if (panel->sprite != nullptr && panel->background != nullptr) {
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, kPanelScaleX, kPanelScaleY, 1.0f);
    // Set after the scaling, so the offset itself is not scaled: the strip covers x 8 to 144 on
    // the left, or 656 to 792 on the right.
    m._41 = static_cast<float>(x0);
    m._42 = 0.0f;
    panel->sprite->SetTransform(&m);
    panel->sprite->Begin(0);
    panel->sprite->Draw(panel->background, nullptr, &kImageOrigin, nullptr,
                        kPanelBackdropColour);
    panel->sprite->End();
  }
  if (panel->font == nullptr) return;
  wchar_t bright[kPanelTextUnits];
  wchar_t dim[kPanelTextUnits];
  BuildPanelTexts(panel->entries[p], panel->newest[p], p, bright, dim);
  // On the right side the left edge is 656 + 8 = 664, beyond the right edge of 64; DT_NOCLIP keeps
  // the text visible.
  RECT r = {x0 + kPanelTextInset, kPanelTextTop, kPanelTextRight, kPanelTextBottom};
  // Both texts use the same rectangle so their lines coincide, with the bright one drawn last, on
  // top.
  panel->font->DrawTextW(nullptr, dim, -1, &r, DT_NOCLIP, kPanelDimColour);
  panel->font->DrawTextW(nullptr, bright, -1, &r, DT_NOCLIP, kPanelBrightColour);
}
