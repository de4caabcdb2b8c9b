// A small window for the automation helper's test: two buttons (one
// disabled), an edit box, a question message box and a drop target. It
// writes what reached it to fixture.log (UTF-8, one record a line).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kAskButton = 101;
constexpr int kDisabledButton = 102;
constexpr int kEdit = 103;

// Converts the line to UTF-8 together with its terminator. A line whose UTF-8 form does not fit
// the buffer makes the conversion return 0, so the whole record is dropped rather than cut.
void Record(const std::wstring& line) {
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, buf, sizeof buf - 2, nullptr, nullptr);
    if (n <= 0) return;
    // Opened and closed for each record, so a record is on disk before the window goes on, for
    // example while the message box waits. Append mode keeps the records of earlier runs.
    FILE* f = std::fopen("fixture.log", "ab");
    if (!f) return;
    std::fprintf(f, "%s\n", buf);
    std::fclose(f);
}

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_CREATE:
        CreateWindowW(L"BUTTON", L"\x958b\x59cb(&S)", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10,
                      100, 30, w, reinterpret_cast<HMENU>(kAskButton), nullptr, nullptr);
        EnableWindow(CreateWindowW(L"BUTTON", L"\x7121\x52b9", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                                   120, 10, 100, 30, w, reinterpret_cast<HMENU>(kDisabledButton),
                                   nullptr, nullptr),
                     FALSE);
        CreateWindowW(L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 50, 300,
                      24, w, reinterpret_cast<HMENU>(kEdit), nullptr, nullptr);
        DragAcceptFiles(w, TRUE);
        return 0;
    case WM_COMMAND:
        // The low word is the control's id and the high word its notification code.
        if (LOWORD(wp) == kAskButton && HIWORD(wp) == BN_CLICKED) {
            Record(L"clicked");
            // Runs its own message loop until answered, so "clicked" must be recorded before it to
            // be readable while the box is open.
            int r = MessageBoxW(w, L"\x901a\x4fe1\x3092\x7d42\x4e86\x3057\x307e\x3059\x304b\xff1f",
                                L"\x78ba\x8a8d", MB_YESNO | MB_ICONQUESTION);
            Record(r == IDYES ? L"answer yes" : r == IDNO ? L"answer no" : L"answer other");
        } else if (LOWORD(wp) == kDisabledButton) {
            Record(L"disabled button clicked");
        } else if (LOWORD(wp) == kEdit && HIWORD(wp) == EN_CHANGE) {
            // Holds 511 characters and the terminator; longer text is cut. Typing "ab" leaves two
            // records, "edit a" and "edit ab".
            wchar_t text[512];
            GetWindowTextW(reinterpret_cast<HWND>(lp), text, 512);
            Record(std::wstring(L"edit ") + text);
        }
        return 0;
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wp);
        // Index 0xFFFFFFFF asks for the number of dropped files instead of a name.
        UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            wchar_t name[MAX_PATH];
            DragQueryFileW(drop, i, name, MAX_PATH);
            Record(std::wstring(L"drop ") + name);
        }
        // Frees the drop's memory, so it has to follow the last name query.
        DragFinish(drop);
        return 0;
    }
    case WM_CLOSE:
        Record(L"close");
        DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"AutomateFixtureWindow";
    RegisterClassW(&wc);
    HWND w = CreateWindowW(wc.lpszClassName, L"AutomateFixture \x81ea\x52d5", WS_OVERLAPPEDWINDOW,
                           50, 50, 400, 200, nullptr, nullptr, instance, nullptr);
    ShowWindow(w, SW_SHOW);
    // The controls exist by now, because WM_CREATE is handled inside CreateWindowW.
    Record(L"ready");
    MSG msg;
    // Ends on 0 (WM_QUIT) and on -1 (an error).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
