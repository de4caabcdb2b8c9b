#include "launcher/EditBoxes.h"

#include <new>
#include <string>

#include "launcher/EditRules.h"
#include "launcher/LauncherControls.h"

static bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

// The paste rule on the clipboard's ANSI text; the edit control's own paste
// never runs. Both boxes may change whichever received the paste.
static void PasteIntoBoxes(HWND target) {
  if (!OpenClipboard(target)) return;
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* locked = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (!locked) {
    CloseClipboard();
    return;
  }
  // Nothing may be thrown out of the window procedure: a clipboard text too
  // large for memory is a paste that changes nothing.
  std::string text;
  bool copied = true;
  try {
    text = locked;
  } catch (const std::bad_alloc&) {
    copied = false;
  }
  GlobalUnlock(data);
  if (copied) {
    try {
      const PasteResult result =
          ApplyPasteRule(text, target == g_launcher.addressBox, IsAnsiLeadByte);
      if (result.setAddress) SetWindowTextA(g_launcher.addressBox, result.address.c_str());
      if (result.setPort) SetWindowTextA(g_launcher.portBox, result.port.c_str());
    } catch (const std::bad_alloc&) {
    }
  }
  CloseClipboard();
}

LRESULT CALLBACK EditBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CHAR:
      if (!IsBoxCharAllowed(static_cast<wchar_t>(wParam), box == g_launcher.addressBox)) return 0;
      break;
    case WM_PASTE:
      PasteIntoBoxes(box);
      return 0;
    default:
      break;
  }
  return CallWindowProcW(g_launcher.editProcedure, box, message, wParam, lParam);
}
