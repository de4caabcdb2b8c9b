// The overlay's process-wide state: its lock and its controls.
#include "overlay/Overlay.h"

OverlayMutex::OverlayMutex() { InitializeCriticalSection(&section_); }
// Kept for the life of the process: at exit a host thread may still be
// inside the frame step.
OverlayMutex::~OverlayMutex() {}
void OverlayMutex::Lock() { EnterCriticalSection(&section_); }
void OverlayMutex::Unlock() { LeaveCriticalSection(&section_); }

OverlayMutex overlayLock;

OverlayControls overlayControls = {1, 0, {0, 0, 0}};

BubbleAnchors bubbleAnchors = {
    {kDefaultAnchorX[0], kDefaultAnchorX[1], kDefaultAnchorX[2]},
    {kDefaultAnchorY, kDefaultAnchorY, kDefaultAnchorY},
    {0, 0, 0},
};

PanelControls panelControls = {0x10, 0};
