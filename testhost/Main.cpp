// The stand-in game's start-up and main thread: fill the import slots, load
// the extension DLL by name, create the ANSI main window through its slot,
// read the key configuration and the progress data, start the game thread
// and run the window's message loop until the game ends.
#include "Automation.h"
#include "Game.h"
#include "HostCalls.h"
#include "HostFiles.h"
#include "HostImports.h"
#include "HostLog.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testhost {

// Shared by both threads. The main thread fills in the configuration, window, keys and progress
// before it starts the game thread.
GameShared game;

namespace {

constexpr char kWindowClass[] = "MarrowlanternWindow";
constexpr char kWindowTitle[] = "Marrowlantern";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kGameThreadWaitMs = 3000;
constexpr int kIconResource = 101;

HANDLE gameThread = nullptr;

bool ReadWholeFile(const std::string& path, std::string* text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    // Cleared only once the file is open; when opening fails the caller's text stays as it was.
    text->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
    return true;
}

// Starts the game thread and returns once it runs: Wine 8.0 kills a process
// that ends while a thread it made is still in Wine's thread start-up (a
// window closed at once). Null when the thread cannot be started.
DWORD WINAPI RunGameThread(void* running) {
    SetEvent(static_cast<HANDLE>(running));
    return GameThreadMain(nullptr);
}

HANDLE StartGameThread() {
    const HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!running) return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, &RunGameThread, running, 0, nullptr);
    if (thread) {
        const HANDLE either[2] = {running, thread};
        WaitForMultipleObjects(2, either, FALSE, INFINITE);
    }
    CloseHandle(running);
    return thread;
}

// Asks the game thread to end and waits up to 3000 ms. WM_CLOSE and WinMain may both call it: the
// handle stays open, and signalled once the thread has ended, so a second wait then returns at
// once.
void StopGameThread() {
    game.stop = 1;
    if (gameThread) {
        if (WaitForSingleObject(gameThread, kGameThreadWaitMs) != WAIT_OBJECT_0)
            LogEvent("game thread did not stop within %lu ms",
                     static_cast<unsigned long>(kGameThreadWaitMs));
    }
}

// Main thread.
LRESULT CALLBACK GameWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        // Only noted here, then passed on to DefWindowProcA, which still has to see system keys
        // such as Alt+F4.
        NoteKeyMessage(game.config.keysFile, message, static_cast<uintptr_t>(lParam));
        break;
    case kMsgSaveProgress: {
        const Progress p = game.pendingSave;
        const bool ok = SaveProgress(p);
        LogEvent("progress saved: %s loopNum=%u lastPlayLap=%u playCount=%u",
                 ok ? "ok" : "failed", p.loopNumber, p.lastPlayLap, p.playCount);
        return 0;
    }
    case kMsgQuit:
        // Leaves the stopping of the thread to the call after the message loop.
        DestroyWindow(window);
        return 0;
    case WM_CLOSE:
        // The game thread draws into this window, so it is told to stop before the window goes.
        StopGameThread();
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        // The game thread paints the picture; if the area were not marked valid, Windows would
        // send WM_PAINT again and again.
        ValidateRect(window, nullptr);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace
}  // namespace testhost

using namespace testhost;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    std::vector<std::string> args(__argv + 1, __argv + __argc);
    std::string error;
    if (!ApplyArguments(game.config, args, &ReadWholeFile, &error)) {
        std::fprintf(stderr, "testhost: %s\n", error.c_str());
        return 2;
    }
    OpenHostLog(game.config.log);
    LogEvent("start");
    if (!FillImportSlots()) LogEvent("some import slots hold stand-ins");

    // As the patched executable does: the extension, by name, before the
    // window, the Direct3D object and the DirectInput object exist.
    HMODULE extension = HostLoadExtension();
    LogEvent(extension ? "extension mlo.dll loaded" : "no extension: offline game");

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &GameWindowProcedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kWindowClass;
    RegisterClassExA(&wc);
    RECT frame = {0, 0, 800, 600};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
    HWND window = HostCreateWindowExA(0, kWindowClass, kWindowTitle, kWindowStyle, 0, 0,
                                      frame.right - frame.left, frame.bottom - frame.top,
                                      nullptr, nullptr, instance, nullptr);
    if (!window) {
        LogEvent("no window: the game ends");
        CloseHostLog();
        return 0;
    }
    game.window = window;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    {
        char title[256] = {};
        GetWindowTextA(window, title, sizeof title);
        LogEvent("window created: %s", title);
    }

    if (!ReadKeyConfigFile(&game.keys)) LogEvent("keyconfig.dat missing: default keys");
    {
        std::string line = "keys";
        for (int i = 0; i < kKeyConfigEntries; ++i) line += " " + std::to_string(game.keys.entry[i]);
        LogEvent("%s", line.c_str());
    }
    game.progress = LoadProgress();
    LogEvent("progress loopNum=%u lastPlayLap=%u playCount=%u", game.progress.loopNumber,
             game.progress.lastPlayLap, game.progress.playCount);

    timeBeginPeriod(1);
    gameThread = StartGameThread();
    if (!gameThread) {
        LogEvent("the game thread could not be started");
        DestroyWindow(window);
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    StopGameThread();
    timeEndPeriod(1);
    LogEvent("exit");
    CloseHostLog();
    return 0;
}
