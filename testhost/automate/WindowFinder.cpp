/*
 * Finds windows and controls and reads their text, class and message box contents. Each search
 * first collects a snapshot of handles and then filters it, so a window may be gone by the time it
 * is examined. All text is read through TextOf, whose time limit keeps a hung program from
 * blocking the caller for good.
 */
#include "WindowFinder.h"

namespace automate {
namespace {

constexpr DWORD kPollMs = 50;

BOOL CALLBACK CollectTop(HWND window, LPARAM param) {
    // Returning TRUE keeps the enumeration going; FALSE would end it at this window.
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

}  // namespace

std::wstring TextOf(HWND window) {
    // WM_GETTEXT works across processes where GetWindowText does not read
    // another process's controls.
    wchar_t buf[4096];
    buf[0] = 0;
    DWORD_PTR got = 0;
    // A failed or timed-out send gives an empty string, which callers cannot tell from a window
    // without text. Longer text is cut to fit the buffer.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof buf / sizeof buf[0],
                             reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, &got))
        return std::wstring();
    buf[sizeof buf / sizeof buf[0] - 1] = 0;
    return buf;
}

std::wstring ClassOf(HWND window) {
    wchar_t buf[256];
    int n = GetClassNameW(window, buf, 256);
    return std::wstring(buf, n > 0 ? n : 0);
}

WindowInfo Describe(HWND window) {
    WindowInfo info;
    info.handle = window;
    info.className = ClassOf(window);
    info.title = TextOf(window);
    info.controlId = GetDlgCtrlID(window);
    info.visible = IsWindowVisible(window) != 0;
    GetWindowRect(window, &info.rect);
    return info;
}

std::vector<HWND> FindTopLevel(const WindowQuery& q) {
    std::vector<HWND> all, found;
    EnumWindows(&CollectTop, reinterpret_cast<LPARAM>(&all));
    for (HWND w : all) {
        if (q.visibleOnly && !IsWindowVisible(w)) continue;
        if (!q.className.empty() && ClassOf(w) != q.className) continue;
        // Tested last because reading a title may wait up to two seconds per window. The title
        // matches on any part, the class only as a whole.
        if (!q.titlePart.empty() && TextOf(w).find(q.titlePart) == std::wstring::npos) continue;
        found.push_back(w);
    }
    return found;
}

HWND WaitTopLevel(const WindowQuery& q, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<HWND> found = FindTopLevel(q);
        if (!found.empty()) return found.front();
        // Unsigned subtraction stays right when the tick count wraps. The check follows the
        // search, so a timeout of 0 still looks once.
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(kPollMs);
    }
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> all;
    // This also reaches controls nested inside other controls, not just direct children.
    EnumChildWindows(parent, &CollectChild, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::wstring StripAccelerators(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops the marker and keeps the character after it: "&Yes" becomes "Yes" and "A && B"
        // becomes "A & B". A lone ampersand at the end stays.
        if (text[i] == L'&' && i + 1 < text.size()) {
            out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

HWND FindChild(HWND parent, const std::wstring& text, int id) {
    for (HWND c : Children(parent)) {
        // An id of 0 or more decides alone and the text is ignored. Otherwise both texts are
        // stripped, so "Yes" and "&Yes" find the same button.
        if (id >= 0 && GetDlgCtrlID(c) == id) return c;
        if (id < 0 && StripAccelerators(TextOf(c)) == StripAccelerators(text)) return c;
    }
    return nullptr;
}

bool ReadMessageBox(HWND dialog, MessageBoxInfo* out) {
    if (ClassOf(dialog) != L"#32770") return false;
    out->handle = dialog;
    out->caption = TextOf(dialog);
    out->text.clear();
    out->buttons.clear();
    out->buttonIds.clear();
    for (HWND c : Children(dialog)) {
        const std::wstring cls = ClassOf(c);
        // the one static control with text (its id differs between systems)
        if (cls == L"Static" && out->text.empty()) out->text = TextOf(c);
        if (cls == L"Button" && IsWindowVisible(c)) {
            // Both vectors grow together, so one index serves a button's text and its id.
            out->buttons.push_back(StripAccelerators(TextOf(c)));
            out->buttonIds.push_back(GetDlgCtrlID(c));
        }
    }
    return true;
}

}  // namespace automate
