// The chat dialog on a real window with a real Direct3D device: opening
// centred, Enter, Shift/Ctrl+Enter, Esc, the host's and a client's line, the
// chat settings read at device creation and the chat log.
//
// The settings file is read beside the executable, so the program first
// runs a copy of itself from its working folder, where it writes mlo.ini.
#include <windows.h>
#include <d3d9.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestMain.h"
#include "chat_doubles.h"
#include "core/GameContext.h"
#include "launcher/ChatDialog.h"
#include "overlay/Overlay.h"

namespace {

// Drives the real dialog procedure with injected keys and checks what a chat line leaves behind.
// RunDialog blocks the test thread in the modal dialog while a helper thread finds it and runs the
// test's script. The suite creates the window and device once. Each test then calls InitWith,
// which writes the settings and sets up the overlay, and mostly InPlay, before it opens the dialog
// or calls SendChatLine. Results are read from the overlay, the log and the vectors the doubles
// fill.
constexpr int kGameX = 60;
constexpr int kGameY = 30;
// RunDialog finds the dialog by this exact caption, so it has to stay equal to the one in the
// dialog template.
constexpr wchar_t kTitle[] = L"\x30a4\x30f3\x30b9\x30bf\x30f3\x30c8\x30e1\x30c3\x30bb\x30fc\x30b8";
// Every wait of the helper thread: at most this many polls of 20 ms.
constexpr int kPolls = 150;

// Shared by all tests of the suite. Created in SetUpTestSuite; a null window or device makes SetUp
// fail the test before it uses them.
HWND g_gameWindow = nullptr;
IDirect3D9* g_d3d = nullptr;
IDirect3DDevice9* g_device = nullptr;

// Cuts at the last backslash, so the result has no trailing one and callers add their own.
std::wstring SelfDirectory() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\'));
}

bool LogExists() { return GetFileAttributesW(L"mlo_im.log") != INVALID_FILE_ATTRIBUTES; }

// Writes mlo.ini beside the executable (UTF-16 with byte-order mark, which
// the profile functions read as such).
void WriteSettings(const std::wstring& body) {
  const std::wstring path = SelfDirectory() + L"\\mlo.ini";
  // Binary mode keeps the CR LF pairs of the body as given; text mode would expand each LF byte.
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  const unsigned char bom[2] = {0xFF, 0xFE};
  std::fwrite(bom, 1, 2, f);
  for (wchar_t ch : body) {
    // Low byte first, to agree with the FF FE mark: 0x3053 is written as 53 30.
    const unsigned char u[2] = {static_cast<unsigned char>(ch & 0xFF), static_cast<unsigned char>(ch >> 8)};
    std::fwrite(u, 1, 2, f);
  }
  std::fclose(f);
}

// SendInput has no target window: the key goes to whatever has the keyboard focus, so the dialog
// must be in the foreground. The pause lets it be handled before the next one.
void Key(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
  Sleep(30);
}

// The modifier goes down first and up last, so it is still held when the key itself arrives.
void Press(WORD vk, WORD modifier = 0) {
  if (modifier) Key(modifier, false);
  Key(vk, false);
  Key(vk, true);
  if (modifier) Key(modifier, true);
}

// Called from the helper thread; the message is handled by the thread that owns the dialog, so the
// call waits for it. 512 units leave ample room for the 253 a line may have.
std::wstring BoxText(HWND dialog) {
  wchar_t text[512] = {};
  SendDlgItemMessageW(dialog, kChatEditBox, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

// Gives up after 150 polls of 20 ms, about 3 seconds. The last call catches a condition that came
// true during the final sleep.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < kPolls; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// Saves the screen (the virtual display) as a BMP in the working folder.
void SaveScreen(const wchar_t* name) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A positive height means bottom-up rows, the usual order in a BMP file, so the bits can be
  // written out unchanged.
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  // GDI may still hold the BitBlt in its batch; the bits are read directly below, so it must be
  // finished first.
  GdiFlush();
  // BMP rows are padded to a multiple of 4 bytes: a width of 1366 gives 4098, padded to 4100.
  const DWORD rowBytes = ((w * 3 + 3) / 4) * 4;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + rowBytes * h;
  if (FILE* f = _wfopen(name, L"wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    std::fwrite(bits, rowBytes, h, f);
    std::fclose(f);
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// Saves the device's back buffer (800 x 600) as a top-down 32-bit BMP.
bool SaveBackBuffer(const wchar_t* name) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  bool saved = false;
  // GetRenderTargetData needs a system-memory surface of the same size and format as the back
  // buffer. The 800 x 600 X8R8G8B8 here must follow what SetUpTestSuite asks for. If a step fails,
  // the later ones are skipped and the result stays false.
  if (SUCCEEDED(g_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
      SUCCEEDED(g_device->CreateOffscreenPlainSurface(800, 600, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
      SUCCEEDED(g_device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      BITMAPINFOHEADER ih = {};
      ih.biSize = sizeof ih;
      ih.biWidth = 800;
      // Negative height marks the rows as top-down, the order in which the locked surface holds
      // them.
      ih.biHeight = -600;
      ih.biPlanes = 1;
      ih.biBitCount = 32;
      BITMAPFILEHEADER fh = {};
      fh.bfType = 0x4D42;
      fh.bfOffBits = sizeof fh + sizeof ih;
      fh.bfSize = fh.bfOffBits + 800 * 600 * 4;
      if (FILE* f = _wfopen(name, L"wb")) {
        std::fwrite(&fh, sizeof fh, 1, f);
        std::fwrite(&ih, sizeof ih, 1, f);
        // Row by row, because Pitch may be larger than the 3200 bytes of picture in a row.
        for (int y = 0; y < 600; ++y)
          std::fwrite(static_cast<const char*>(locked.pBits) + y * locked.Pitch, 4, 800, f);
        std::fclose(f);
        saved = true;
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  if (back) back->Release();
  return saved;
}

// Opens the dialog modally on the game window, as the Enter key of the game
// window does, while `script` drives it from a helper thread. The script
// gets the dialog once it exists; if the dialog is still open when the
// script returns, it is cancelled.
INT_PTR RunDialog(const std::function<void(HWND)>& script) {
  std::atomic<bool> found{false};
  // Started before the dialog opens, because DialogBoxParamW returns only once the dialog is
  // closed.
  std::thread helper([&] {
    HWND dialog = nullptr;
    WaitFor([&] {
      dialog = FindWindowW(L"#32770", kTitle);
      // The window exists before it is shown, and keys sent in between would miss it; hence the
      // wait for visibility too.
      return dialog != nullptr && IsWindowVisible(dialog);
    });
    if (dialog == nullptr) return;
    found = true;
    Sleep(100);
    script(dialog);
    // The script's last key may still be on its way, so the dialog gets about 3 seconds to close
    // by itself. Without the cancel a dialog left open would block the test thread for good.
    if (!WaitFor([&] { return !IsWindow(dialog); })) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  const INT_PTR result = DialogBoxParamW(g_context.module, MAKEINTRESOURCEW(kChatDialogTemplate), g_gameWindow,
                                         ChatDialogProc, 0);
  // After the join the caller may read the locals its script wrote.
  helper.join();
  // If the dialog could not be created, DialogBoxParamW returns at once, the helper polls to its
  // limit and found stays false.
  EXPECT_TRUE(found.load()) << "the dialog never appeared";
  return result;
}

// Default handling only: the tests open the dialog through RunDialog, not through a key pressed in
// this window.
LRESULT CALLBACK GameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// Window, Direct3D object and device live for the whole suite; context, recorded calls and log
// file start afresh for each test. The overlay is set up by InitWith, so Bubble and the overlay
// checks are valid only after it.
class ChatDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = GameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"StandInGameWindow";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    RegisterClassW(&wc);
    RECT r = {0, 0, 800, 600};
    // Grows the rectangle by frame and caption so that the client area is 800 x 600, the size the
    // centring test counts on. The left and top become negative, hence the differences below.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    g_gameWindow = CreateWindowW(L"StandInGameWindow", L"game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, kGameX, kGameY,
                                 r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    // The dialog is owned by this window, and injected keys reach it only while this program is in
    // the foreground.
    SetForegroundWindow(g_gameWindow);
    g_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (g_d3d != nullptr) {
      D3DPRESENT_PARAMETERS pp = {};
      pp.Windowed = TRUE;
      pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
      pp.BackBufferWidth = 800;
      pp.BackBufferHeight = 600;
      pp.BackBufferFormat = D3DFMT_X8R8G8B8;
      // On failure g_device stays null, which SetUp reports. Without D3DCREATE_FPU_PRESERVE,
      // Direct3D 9 may switch the thread's floating-point unit to single precision.
      g_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_gameWindow,
                          D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp, &g_device);
    }
  }
  static void TearDownTestSuite() {
    // The overlay goes while the device and window still exist, then the device, then the object
    // that created it, and the window last.
    DestroyChatOverlay();
    if (g_device) g_device->Release();
    if (g_d3d) g_d3d->Release();
    DestroyWindow(g_gameWindow);
  }

  void SetUp() override {
    ASSERT_NE(g_gameWindow, nullptr);
    ASSERT_NE(g_device, nullptr) << "no Direct3D 9 device";
    // Reset before the three handles are filled in, so no session, slot or mode of the previous
    // test remains.
    ResetGameContext();
    g_context.module = GetModuleHandleW(nullptr);
    g_context.gameWindow = g_gameWindow;
    g_context.device = g_device;
    g_sentRecords.clear();
    g_recordedMessages.clear();
    // The log is appended to, so a file from an earlier test would upset the exact length checks.
    _wremove(L"mlo_im.log");
  }

  // The device was just created: the instant-message initialisation runs
  // with these IM settings.
  void InitWith(const std::wstring& imSection) {
    // Adds the section header, so tests pass only the keys, each ending in CR LF.
    WriteSettings(L"[IM]\r\n" + imSection);
    InitInstantMessaging();
    ASSERT_NE(g_context.chatOverlay, nullptr);
  }

  // Online on the host (slot 0) or a client, recording at frame 42.
  static void InPlay(std::int32_t localSlot) {
    g_context.inPlay = 1;
    g_context.localSlot = localSlot;
    g_context.mode = SessionMode::Recording;
    g_context.frameNumber = 42;
    // The send is a double; any non-null session stands for an open one.
    static char session;
    // Only the address matters, as the SendReliable double ignores its session argument; the
    // static keeps it valid after the return.
    g_context.session = reinterpret_cast<NetSession*>(&session);
  }

  // Returns a std::wstring so that EXPECT_EQ compares the text and not pointers.
  static std::wstring Bubble(int slot) { return g_context.chatOverlay->bubbleText[slot]; }
};

// The key is the index in base 36: 0 to 9 fill entries 0 to 9, A is entry 10 and Z entry 35.
// DisplayTime is given in seconds and kept in milliseconds, so 3 becomes 3000.
TEST_F(ChatDialogTest, InitialisationReadsTheChatSettings) {
  const std::wstring tooLong(300, L'q');
  InitWith(L"DisplayTime=3\r\nLogFile=1\r\n0=zero\r\n9=\x3053\x3093\x306b\x3061\x306f\r\nA=" + tooLong +
           L"\r\nZ=last\r\n");
  EXPECT_EQ(g_context.chatOverlay->displayMs, 3000u);
  EXPECT_EQ(chatLogToFile, 1);
  EXPECT_STREQ(quickMessages[0], L"zero");
  EXPECT_STREQ(quickMessages[9], L"\x3053\x3093\x306b\x3061\x306f");
  EXPECT_STREQ(quickMessages[1], L"") << "a missing key is empty";
  EXPECT_EQ(std::wstring(quickMessages[10]), std::wstring(kChatTextMax, L'q')) << "cut to what a record carries";
  EXPECT_STREQ(quickMessages[35], L"last");
  // The stamp line, and nothing else.
  const std::wstring log = ReadLog();
  // One byte-order mark, then 23 characters of stamp and CR LF. The closing part is 4 characters
  // long and so starts at 26 - 4 = 22.
  ASSERT_EQ(log.size(), 1u + 25u);
  EXPECT_EQ(log[0], L'\xFEFF');
  EXPECT_EQ(log.substr(1, 2), L"[ ");
  EXPECT_EQ(log.substr(22), L" ]\r\n");
}

TEST_F(ChatDialogTest, DefaultsWithoutTheKeys) {
  InitWith(L"");
  EXPECT_EQ(g_context.chatOverlay->displayMs, 7000u);
  EXPECT_EQ(chatLogToFile, 1);
  for (int i = 0; i < kQuickMessageCount; ++i) EXPECT_STREQ(quickMessages[i], L"") << i;
}

TEST_F(ChatDialogTest, OpensCentredOverThePictureAndEscCloses) {
  InitWith(L"");
  InPlay(0);
  RECT seen = {};
  const INT_PTR result = RunDialog([&](HWND dialog) {
    GetWindowRect(dialog, &seen);
    // The doubled backslash puts a backslash and an n into the box, not a line break.
    SendDlgItemMessageW(dialog, kChatEditBox, WM_SETTEXT, 0,
                        reinterpret_cast<LPARAM>(L"\x3053\x3093\x306b\x3061\x306f abc\\n def"));
    Sleep(100);
    SaveScreen(L"chat_dialog.bmp");
    Press(VK_ESCAPE);
  });
  // 2 is IDCANCEL, the result of Esc; Enter ends the dialog with 1, IDOK.
  EXPECT_EQ(result, 2);
  POINT origin = {0, 0};
  ClientToScreen(g_gameWindow, &origin);
  const int width = seen.right - seen.left, height = seen.bottom - seen.top;
  EXPECT_GT(width, 0);
  // Centred over the client area, not the whole window. A dialog 652 wide would start (800 - 652)
  // / 2 = 74 pixels from its left edge.
  EXPECT_EQ(seen.left, origin.x + (800 - width) / 2);
  EXPECT_EQ(seen.top, origin.y + (600 - height) / 2);
  EXPECT_TRUE(g_sentRecords.empty());
}

TEST_F(ChatDialogTest, EmptyEnterClosesAndSendsNothing) {
  InitWith(L"");
  InPlay(0);
  // The log already holds the stamp line from InitWith, so it is compared with this copy and not
  // with an empty text.
  const std::wstring before = ReadLog();
  EXPECT_EQ(RunDialog([](HWND) { Press(VK_RETURN); }), 1);
  EXPECT_TRUE(g_sentRecords.empty());
  EXPECT_EQ(Bubble(0), L"");
  EXPECT_TRUE(g_recordedMessages.empty());
  EXPECT_EQ(ReadLog(), before);
}

TEST_F(ChatDialogTest, ShiftOrCtrlEnterInsertsBackslashNAtTheCaret) {
  InitWith(L"");
  InPlay(0);
  std::wstring afterShift, afterCtrl, afterEmpty;
  // 99 cannot come from these short texts, so a selection that was never read shows up in the
  // checks.
  DWORD selStart = 99, selEnd = 99;
  bool stayedOpen = false;
  const INT_PTR result = RunDialog([&](HWND dialog) {
    HWND box = GetDlgItem(dialog, kChatEditBox);
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abc"));
    SendMessageW(box, EM_SETSEL, 2, 2);
    Press(VK_RETURN, VK_SHIFT);
    // The injected key is handled on the dialog's thread, so the script waits for the text to
    // change. On a timeout the old text is read and the check below fails.
    WaitFor([&] { return BoxText(dialog) != L"abc"; });
    afterShift = BoxText(dialog);
    SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
    // Ctrl+Enter with the caret at the end.
    SendMessageW(box, EM_SETSEL, 5, 5);
    Press(VK_RETURN, VK_CONTROL);
    WaitFor([&] { return BoxText(dialog) != afterShift; });
    afterCtrl = BoxText(dialog);
    // An empty box.
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Press(VK_RETURN, VK_SHIFT);
    WaitFor([&] { return !BoxText(dialog).empty(); });
    afterEmpty = BoxText(dialog);
    stayedOpen = IsWindow(dialog) != FALSE;
    Press(VK_ESCAPE);
  });
  EXPECT_EQ(afterShift, L"ab\\nc");
  // The caret stood at 2 and ends up behind the two inserted characters, at 4.
  EXPECT_EQ(selStart, 4u);
  EXPECT_EQ(selEnd, 4u);
  EXPECT_EQ(afterCtrl, L"ab\\nc\\n");
  EXPECT_EQ(afterEmpty, L"\\n");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(g_sentRecords.empty()) << "inserting sends nothing";
}

TEST_F(ChatDialogTest, HostLineIsSentShownLoggedAndRecorded) {
  InitWith(L"");
  InPlay(0);
  const DWORD before = timeGetTime();
  const INT_PTR result = RunDialog([](HWND dialog) {
    SendDlgItemMessageW(dialog, kChatEditBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"hi\\nthere"));
    Press(VK_RETURN);
  });
  const DWORD after = timeGetTime();
  EXPECT_EQ(result, 1);
  ASSERT_EQ(g_sentRecords.size(), 1u);
  const SentRecord& sent = g_sentRecords[0];
  // Nine characters of two bytes, 4 bytes ahead of the text and a 2-byte terminator: 18 + 6 = 24.
  // The text therefore starts at byte 4 and the terminator at byte 22.
  EXPECT_EQ(sent.length, 2 * 9 + 6);
  EXPECT_EQ(sent.origin, 0);
  ASSERT_EQ(sent.bytes.size(), 24u);
  EXPECT_EQ(sent.bytes[0], 0x01);
  EXPECT_EQ(sent.bytes[1], 0x06);
  EXPECT_EQ(sent.bytes[4], 'h');
  EXPECT_EQ(sent.bytes[22], 0);
  EXPECT_EQ(sent.bytes[23], 0);
  // Only the bubble turns the pair into a real line break; the log and the replay record checked
  // below keep the two characters as typed.
  EXPECT_EQ(Bubble(0), L"hi\nthere");
  // The time of the line, taken while the dialog ran: unsigned differences,
  // so that a wrap of the millisecond clock in between still compares right.
  const DWORD stamped = overlayControls.lastMessageTime[0];
  // With before 0xFFFFFFF0, stamped 0x10 and after 0x30, the differences are 0x20 and 0x40, and
  // the check holds across the wrap.
  EXPECT_LE(stamped - before, after - before) << "stamped " << stamped << ", dialog ran "
                                              << before << " to " << after;
  EXPECT_NE(stamped, 0u);
  const std::wstring log = ReadLog();
  // The last 11 characters are the nine of the line and CR LF.
  EXPECT_EQ(log.substr(log.size() - 11), L"hi\\nthere\r\n") << "the pair stays two characters";
  ASSERT_EQ(g_recordedMessages.size(), 1u);
  EXPECT_EQ(g_recordedMessages[0].frame, 42);
  EXPECT_EQ(g_recordedMessages[0].slot, 0);
  EXPECT_EQ(g_recordedMessages[0].text, L"hi\\nthere");

  // A frame with slot 0's bubble at (400, 300), kept as a screenshot.
  g_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 90, 40), 1.0f, 0);
  g_device->BeginScene();
  {
    OverlayLockGuard hold;
    DrawBubble(0, 400.0f, 300.0f, kBubbleLift);
  }
  g_device->EndScene();
  // Saved before Present, because with D3DSWAPEFFECT_DISCARD the back buffer's contents are
  // undefined afterwards.
  EXPECT_TRUE(SaveBackBuffer(L"host_line_bubble.bmp"));
  g_device->Present(nullptr, nullptr, nullptr, nullptr);
}

// A client's own line is sent with its slot as origin and has no local effect: no bubble, not even
// in slot 2, no log line and no replay record.
TEST_F(ChatDialogTest, ClientLineWaitsForTheRelay) {
  InitWith(L"");
  InPlay(2);
  const std::wstring before = ReadLog();
  RunDialog([](HWND dialog) {
    SendDlgItemMessageW(dialog, kChatEditBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"from two"));
    Press(VK_RETURN);
  });
  ASSERT_EQ(g_sentRecords.size(), 1u);
  EXPECT_EQ(g_sentRecords[0].origin, 2);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(Bubble(s), L"") << s;
  EXPECT_EQ(ReadLog(), before);
  EXPECT_TRUE(g_recordedMessages.empty());
}

TEST_F(ChatDialogTest, LineAfterPlayEndedIsDropped) {
  InitWith(L"");
  InPlay(0);
  RunDialog([](HWND dialog) {
    SendDlgItemMessageW(dialog, kChatEditBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"late"));
    // Cleared before Enter is injected, so the dialog handles the key with play already over.
    g_context.inPlay = 0;  // the session ended while the dialog was open
    Press(VK_RETURN);
  });
  EXPECT_TRUE(g_sentRecords.empty());
  EXPECT_EQ(Bubble(0), L"");
  EXPECT_TRUE(g_recordedMessages.empty());
}

TEST_F(ChatDialogTest, TheBoxTakesNoMoreThanARecordCarries) {
  InitWith(L"");
  InPlay(0);
  LRESULT limit = 0;
  std::wstring afterTyping, afterInsert;
  RunDialog([&](HWND dialog) {
    HWND box = GetDlgItem(dialog, kChatEditBox);
    limit = SendMessageW(box, EM_GETLIMITTEXT, 0, 0);
    const std::wstring full(kChatTextMax, L'x');
    // WM_SETTEXT is not held to the edit control's limit, which applies to typing, so the box can
    // be filled to exactly kChatTextMax.
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(full.c_str()));
    SendMessageW(box, EM_SETSEL, kChatTextMax, kChatTextMax);
    Press('Y');
    // A refused key changes nothing that could be waited for, so a fixed pause stands in for
    // WaitFor.
    Sleep(100);
    afterTyping = BoxText(dialog);
    const std::wstring nearly(kChatTextMax - 1, L'x');
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(nearly.c_str()));
    SendMessageW(box, EM_SETSEL, 3, 3);
    Press(VK_RETURN, VK_SHIFT);
    Sleep(100);
    afterInsert = BoxText(dialog);
    Press(VK_ESCAPE);
  });
  EXPECT_EQ(limit, static_cast<LRESULT>(kChatTextMax));
  EXPECT_EQ(afterTyping, std::wstring(kChatTextMax, L'x'));
  // The box held 252 characters and the pair would make 254, one over the limit of 253. It is
  // refused whole, not cut to a lone backslash.
  EXPECT_EQ(afterInsert, std::wstring(kChatTextMax - 1, L'x')) << "the pair would not travel";
}

TEST_F(ChatDialogTest, ALongerLineIsCutBeforeItIsSentShownLoggedOrRecorded) {
  InitWith(L"");
  InPlay(0);
  const std::wstring line(255, L'w');
  // Called directly, since the dialog's box would not let 255 characters be typed.
  SendChatLine(line.c_str());
  ASSERT_EQ(g_sentRecords.size(), 1u);
  // 2 * 253 + 6 = 512, the largest record.
  EXPECT_EQ(g_sentRecords[0].length, 512);
  const std::wstring cut(kChatTextMax, L'w');
  ASSERT_EQ(g_recordedMessages.size(), 1u);
  EXPECT_EQ(g_recordedMessages[0].text, cut);
  const std::wstring log = ReadLog();
  EXPECT_EQ(log.substr(log.size() - kChatTextMax - 2), cut + L"\r\n");
}

TEST_F(ChatDialogTest, AnEmptyOrMissingLineSendsNothing) {
  // As a quick-message key whose IM entry is empty sends it.
  InitWith(L"");
  InPlay(0);
  const std::wstring before = ReadLog();
  // The cast gives both list elements the same type, which the braced list in a range-for needs.
  for (const wchar_t* text : {L"", static_cast<const wchar_t*>(nullptr)}) {
    SendChatLine(text);
    EXPECT_TRUE(g_sentRecords.empty());
    EXPECT_EQ(Bubble(0), L"");
    EXPECT_EQ(g_context.chatOverlay->ringCounter, -1) << "nothing in the history";
    EXPECT_TRUE(g_recordedMessages.empty());
    EXPECT_EQ(ReadLog(), before);
  }
}

TEST_F(ChatDialogTest, WithLoggingOffTheLogGetsNothing) {
  InitWith(L"LogFile=0\r\n");
  EXPECT_EQ(chatLogToFile, 0);
  EXPECT_FALSE(LogExists()) << "not even the stamp";
  InPlay(0);
  RunDialog([](HWND dialog) {
    SendDlgItemMessageW(dialog, kChatEditBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"quiet"));
    Press(VK_RETURN);
  });
  // Switching the log off leaves the bubble alone.
  EXPECT_EQ(Bubble(0), L"quiet");
  EXPECT_FALSE(LogExists());
  InitWith(L"LogFile=2\r\n");
  EXPECT_EQ(chatLogToFile, 0) << "only 1 switches the log on";
}

// The Wine prefix of this test is its own: let the Japanese font stand in
// for "MS Gothic" and back the caption font, so the screenshot shows the
// texts as a Japanese Windows would. Read by the copy at its start.
void ShowJapaneseText() {
  // As an array, so that sizeof counts the bytes with the terminator, which a REG_SZ value
  // includes.
  const wchar_t face[] = L"IPAGothic";
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Fonts\\Replacements", L"MS Gothic", REG_SZ, face,
                  sizeof face);
  // The written zero and the literal's own one give the double terminator that ends a REG_MULTI_SZ
  // list.
  const wchar_t link[] = L"ipag.ttf,IPAGothic\0";
  for (const wchar_t* ui : {L"Tahoma", L"Microsoft Sans Serif", L"MS Shell Dlg", L"MS Shell Dlg 2"})
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink", ui,
                    REG_MULTI_SZ, link, sizeof link);
}

}  // namespace

// Runs the tests from a copy of this program in the working folder, so that
// the settings file beside the executable is this test's own.
int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring selfDir(self);
  selfDir = selfDir.substr(0, selfDir.find_last_of(L'\\'));
  if (lstrcmpiW(selfDir.c_str(), cwd) != 0) {
    ShowJapaneseText();
    const std::wstring copy = std::wstring(cwd) + L"\\ChatDialogTestRun.exe";
    if (!CopyFileW(self, copy.c_str(), FALSE)) return 3;
    // The command line with the program replaced by the copy.
    std::wstring line = L"\"" + copy + L"\"";
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) line += L" \"" + std::wstring(args[i]) + L"\"";
    LocalFree(args);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  }
  return RunTests(argc, argv);
}
