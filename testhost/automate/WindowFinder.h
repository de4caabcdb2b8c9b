// Finding windows of the Wine desktop the automation helper runs on, and
// reading their texts. Plain Win32, no state.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace automate {

struct WindowQuery {
    std::wstring titlePart;  // empty: any title; else the title contains it
    std::wstring className;  // empty: any class; else exactly this class
    bool visibleOnly = true;
};

struct WindowInfo {
    HWND handle;
    std::wstring className;
    std::wstring title;
    int controlId;
    bool visible;
    RECT rect;
};

std::wstring TextOf(HWND window);
std::wstring ClassOf(HWND window);
WindowInfo Describe(HWND window);

// Top-level windows matching the query, in Z order.
std::vector<HWND> FindTopLevel(const WindowQuery& query);

// Waits up to timeoutMs for the first match; null when none appeared.
HWND WaitTopLevel(const WindowQuery& query, DWORD timeoutMs);

// Every descendant of a window, in the order EnumChildWindows gives.
std::vector<HWND> Children(HWND parent);

// A descendant whose text (with '&' accelerators removed) equals text, or
// whose control id equals id when id >= 0.
HWND FindChild(HWND parent, const std::wstring& text, int id);

// Message boxes are dialogs of class "#32770": caption, text and buttons.
struct MessageBoxInfo {
    HWND handle = nullptr;
    std::wstring caption;
    std::wstring text;
    std::vector<std::wstring> buttons;  // texts without '&'
    std::vector<int> buttonIds;         // IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7, ...
};
bool ReadMessageBox(HWND dialog, MessageBoxInfo* out);

std::wstring StripAccelerators(const std::wstring& text);

}  // namespace automate
