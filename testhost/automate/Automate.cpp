// mlo_automate: a console helper that tests run under Wine on the same
// display and prefix as the programs they drive. It does what xdotool cannot
// see from the X side: find windows by title or class, list and click
// controls, read and answer message boxes, put text on the clipboard and
// drop files on a window. Output is UTF-8, one record a line; the exit code
// is 0 on success, 1 when the window or control was not found, 2 on a usage
// error, 3 when the button to click is disabled.
//
//   mlo_automate list [--all]
//   mlo_automate wait --title T [--class C] [--timeout MS]
//   mlo_automate controls --title T [--class C]
//   mlo_automate click --title T [--class C] (--text BUTTON | --id N)
//   mlo_automate get-text --title T [--class C] [--id N]
//   mlo_automate set-text --title T [--class C] --id N --text S
//   mlo_automate msgbox [--title CAPTION] [--timeout MS]
//   mlo_automate answer (--text BUTTON | --id N) [--title CAPTION] [--timeout MS]
//   mlo_automate clipboard --text S
//   mlo_automate drop --title T [--class C] FILE...
//   mlo_automate close --title T [--class C]
//   mlo_automate foreground
#include "WindowFinder.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace automate;

namespace {

constexpr DWORD kDefaultTimeoutMs = 10000;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;
constexpr int kDisabled = 3;

struct Args {
    std::wstring command;
    std::map<std::wstring, std::wstring> options;
    std::vector<std::wstring> rest;
    bool Has(const wchar_t* k) const { return options.count(k) != 0; }
    std::wstring Get(const wchar_t* k, const std::wstring& fallback = L"") const {
        auto it = options.find(k);
        return it == options.end() ? fallback : it->second;
    }
    int GetInt(const wchar_t* k, int fallback) const {
        return Has(k) ? _wtoi(Get(k).c_str()) : fallback;
    }
};

void Print(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    out += '\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()),
              &written, nullptr);
}

// Control characters are escaped so that each record stays on one line.
std::wstring Escape(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'\r') out += L"\\r";
        else if (c == L'\n') out += L"\\n";
        else if (c == L'\t') out += L"\\t";
        else if (c == L'\\') out += L"\\\\";
        else out += c;
    }
    return out;
}

std::wstring Hex(HWND w) {
    wchar_t buf[32];
    swprintf(buf, 32, L"0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w)));
    return buf;
}

std::wstring Line(const WindowInfo& i) {
    wchar_t pos[96];
    swprintf(pos, 96, L"\t%d\t%d,%d,%d,%d\t%ls", i.controlId, static_cast<int>(i.rect.left),
             static_cast<int>(i.rect.top), static_cast<int>(i.rect.right),
             static_cast<int>(i.rect.bottom), i.visible ? L"visible" : L"hidden");
    return Hex(i.handle) + L"\t" + Escape(i.className) + L"\t" + Escape(i.title) + pos;
}

WindowQuery QueryOf(const Args& a) {
    WindowQuery q;
    q.titlePart = a.Get(L"title");
    q.className = a.Get(L"class");
    return q;
}

HWND Target(const Args& a) {
    if (!a.Has(L"title") && !a.Has(L"class")) return nullptr;
    HWND w = WaitTopLevel(QueryOf(a), static_cast<DWORD>(a.GetInt(L"timeout", kDefaultTimeoutMs)));
    if (!w) Print(L"not found: window");
    return w;
}

HWND TargetControl(const Args& a, HWND window) {
    if (!a.Has(L"text") && !a.Has(L"id")) return window;
    HWND c = FindChild(window, a.Get(L"text"), a.Has(L"id") ? a.GetInt(L"id", -1) : -1);
    if (!c) Print(L"not found: control");
    return c;
}

HWND WaitMessageBox(const Args& a) {
    WindowQuery q;
    q.className = L"#32770";
    q.titlePart = a.Get(L"title");
    HWND w = WaitTopLevel(q, static_cast<DWORD>(a.GetInt(L"timeout", kDefaultTimeoutMs)));
    if (!w) Print(L"not found: message box");
    return w;
}

int List(const Args& a) {
    WindowQuery q;
    q.visibleOnly = !a.Has(L"all");
    for (HWND w : FindTopLevel(q)) Print(Line(Describe(w)));
    return 0;
}

int Wait(const Args& a) {
    HWND w = Target(a);
    if (!w) return kNotFound;
    Print(Line(Describe(w)));
    return 0;
}

int Controls(const Args& a) {
    HWND w = Target(a);
    if (!w) return kNotFound;
    for (HWND c : Children(w)) Print(Line(Describe(c)));
    return 0;
}

// A click of a button as the mouse would make it (BM_CLICK, so a disabled
// button does nothing); posted, so that a modal loop it opens does not block
// this helper.
int Click(const Args& a) {
    HWND w = Target(a);
    if (!w) return kNotFound;
    HWND c = TargetControl(a, w);
    if (!c || c == w) return kNotFound;
    if (!IsWindowEnabled(c)) {
        Print(L"disabled");
        return kDisabled;
    }
    PostMessageW(c, BM_CLICK, 0, 0);
    return 0;
}

int GetText(const Args& a) {
    HWND w = Target(a);
    if (!w) return kNotFound;
    HWND c = TargetControl(a, w);
    if (!c) return kNotFound;
    Print(Escape(TextOf(c)));
    return 0;
}

int SetText(const Args& a) {
    HWND w = Target(a);
    if (!w || !a.Has(L"id")) return w ? kUsage : kNotFound;
    HWND c = FindChild(w, L"", a.GetInt(L"id", -1));
    if (!c) {
        Print(L"not found: control");
        return kNotFound;
    }
    const std::wstring text = a.Get(L"text");
    DWORD_PTR result;
    SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, 2000, &result);
    return 0;
}

int ShowMessageBox(const Args& a) {
    HWND w = WaitMessageBox(a);
    MessageBoxInfo info;
    if (!w || !ReadMessageBox(w, &info)) return kNotFound;
    Print(L"caption\t" + Escape(info.caption));
    Print(L"text\t" + Escape(info.text));
    for (size_t i = 0; i < info.buttons.size(); ++i)
        Print(L"button\t" + std::to_wstring(info.buttonIds[i]) + L"\t" + Escape(info.buttons[i]));
    return 0;
}

int Answer(const Args& a) {
    HWND w = WaitMessageBox(a);
    MessageBoxInfo info;
    if (!w || !ReadMessageBox(w, &info)) return kNotFound;
    Print(L"caption\t" + Escape(info.caption));
    Print(L"text\t" + Escape(info.text));
    HWND button = FindChild(w, a.Get(L"text"), a.Has(L"id") ? a.GetInt(L"id", -1) : -1);
    if (!button) {
        Print(L"not found: button");
        return kNotFound;
    }
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    return 0;
}

int Clipboard(const Args& a) {
    const std::wstring text = a.Get(L"text");
    if (!OpenClipboard(nullptr)) return kNotFound;
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    bool ok = false;
    if (mem) {
        std::memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        if (!ok) GlobalFree(mem);
    }
    CloseClipboard();
    return ok ? 0 : kNotFound;
}

// WM_DROPFILES with a DROPFILES block of wide, full path names, as the shell
// posts it after a drag and drop onto the window's client area. A global
// memory handle means nothing in another process, so the block is placed in
// the receiver's own memory: a fixed global block is its own address there,
// which is what the receiver's DragQueryFile reads.
int Drop(const Args& a) {
    HWND w = Target(a);
    if (!w) return kNotFound;
    if (a.rest.empty()) return kUsage;
    std::wstring names;
    for (const std::wstring& f : a.rest) {
        wchar_t full[MAX_PATH];
        if (!GetFullPathNameW(f.c_str(), MAX_PATH, full, nullptr)) return kUsage;
        names += full;
        names += L'\0';
    }
    names += L'\0';
    std::string block(sizeof(DROPFILES) + names.size() * sizeof(wchar_t), '\0');
    auto* df = reinterpret_cast<DROPFILES*>(&block[0]);
    df->pFiles = sizeof(DROPFILES);
    RECT client;
    GetClientRect(w, &client);
    df->pt.x = client.right / 2;
    df->pt.y = client.bottom / 2;
    df->fNC = FALSE;
    df->fWide = TRUE;
    std::memcpy(&block[sizeof(DROPFILES)], names.data(), names.size() * sizeof(wchar_t));

    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) {
        Print(L"cannot open the window's process");
        return kNotFound;
    }
    void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE,
                                  PAGE_READWRITE);
    SIZE_T written = 0;
    const bool placed = remote && WriteProcessMemory(process, remote, block.data(), block.size(),
                                                     &written) && written == block.size();
    CloseHandle(process);
    if (!placed || !PostMessageW(w, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)) {
        Print(L"drop not delivered");
        return kNotFound;
    }
    return 0;
}

int Close(const Args& a) {
    HWND w = Target(a);
    if (!w) return kNotFound;
    PostMessageW(w, WM_CLOSE, 0, 0);
    return 0;
}

int Foreground(const Args&) {
    HWND w = GetForegroundWindow();
    if (!w) {
        Print(L"none");
        return kNotFound;
    }
    Print(Line(Describe(w)));
    return 0;
}

bool Parse(int argc, wchar_t** argv, Args* a) {
    if (argc < 2) return false;
    a->command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::wstring s = argv[i];
        if (s == L"--all") {
            a->options[L"all"] = L"1";
        } else if (s.compare(0, 2, L"--") == 0) {
            if (i + 1 >= argc) return false;
            a->options[s.substr(2)] = argv[++i];
        } else {
            a->rest.push_back(s);
        }
    }
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Args a;
    if (!argv || !Parse(argc, argv, &a)) {
        Print(L"usage: mlo_automate COMMAND [options]; see the source's head comment");
        return kUsage;
    }
    struct Command {
        const wchar_t* name;
        int (*run)(const Args&);
    };
    const Command commands[] = {
        {L"list", &List},           {L"wait", &Wait},         {L"controls", &Controls},
        {L"click", &Click},         {L"get-text", &GetText},  {L"set-text", &SetText},
        {L"msgbox", &ShowMessageBox}, {L"answer", &Answer},   {L"clipboard", &Clipboard},
        {L"drop", &Drop},           {L"close", &Close},       {L"foreground", &Foreground},
    };
    for (const Command& c : commands)
        if (a.command == c.name) return c.run(a);
    Print(L"unknown command: " + a.command);
    return kUsage;
}
