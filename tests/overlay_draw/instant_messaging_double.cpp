// Test double of the instant-message initialisation that the device hook
// runs: it only builds the ChatOverlay with the new device and sets the
// display time, as the real one does before it reads the chat settings.
#include "launcher/ChatDialog.h"

#include "integration/GameContext.h"
#include "overlay/Overlay.h"
#include "overlay_doubles.h"

int instantMessagingRuns = 0;
std::uint32_t doubleDisplayMs = 7000;

void InitInstantMessaging() {
  ++instantMessagingRuns;
  ChatOverlay* overlay = CreateChatOverlay(g_context.device);
  if (overlay != nullptr) overlay->displayMs = doubleDisplayMs;
  StoreChatOverlay(overlay);
}
