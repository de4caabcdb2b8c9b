/*
 * Lets a test run code that opens modal boxes and learn what the user would have seen. The tested
 * action stays on the calling thread, where a box blocks it, while a second thread polls for
 * dialog windows, reads them and posts button clicks. AnswerBoxes remembers the windows it has
 * handled so that FindBox does not return them again. ShowsNoBox uses the same search to prove
 * that nothing appeared. In both, the second thread is joined before its results are read.
 */
#include "MessageBoxes.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Wine's message box keeps its text in a static with id 0xFFFF and its icon
// in a static with id stc1 (0x440); Windows uses 0x14 for the icon.
constexpr int kTextId = 0xFFFF;
constexpr int kIconIds[] = {0x440, 0x14};

std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(window, buffer, 1024);
  return buffer;
}

// Identifies the icon by its handle: loading a system icon with a null instance gives a shared
// handle, so equality is enough. A control with no icon, or a hidden one, sends the search on to
// the next id.
BoxIcon IconOf(HWND box) {
  for (int id : kIconIds) {
    HWND control = GetDlgItem(box, id);
    if (!control) continue;
    HICON icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
    if (!icon || !IsWindowVisible(control)) continue;
    if (icon == LoadIconW(nullptr, IDI_INFORMATION)) return BoxIcon::Information;
    if (icon == LoadIconW(nullptr, IDI_QUESTION)) return BoxIcon::Question;
    if (icon == LoadIconW(nullptr, IDI_WARNING)) return BoxIcon::Warning;
    if (icon == LoadIconW(nullptr, IDI_ERROR)) return BoxIcon::Error;
    return BoxIcon::Other;
  }
  return BoxIcon::None;
}

// Keeps the last match of the walk, not the first. Hidden dialogs and those already answered are
// passed over, and null means that no new box is up yet.
HWND FindBox(const std::vector<HWND>& answered) {
  HWND found = nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
       w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
    if (!IsWindowVisible(w)) continue;
    bool old = false;
    for (HWND a : answered) old = old || a == w;
    if (!old) found = w;
  }
  return found;
}

}  // namespace

bool SaveScreenshot(const wchar_t* path) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height makes the rows run bottom-up, as in a BMP file, so the pixels can be written
  // out unchanged.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                    &pixels, nullptr, 0);
  bool saved = false;
  if (bitmap && pixels) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    // GDI may batch drawing calls. The flush makes sure the copy has finished before the pixels
    // are read directly.
    GdiFlush();
    // BMP rows are padded to a multiple of four bytes: a width of 1366 gives 4098 bytes of colour
    // and a row of 4100.
    const DWORD rowBytes = ((width * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + rowBytes * height;
    FILE* out = _wfopen(path, L"wb");
    if (out) {
      fwrite(&file, sizeof file, 1, out);
      fwrite(&info, sizeof info, 1, out);
      fwrite(pixels, rowBytes, height, out);
      fclose(out);
      saved = true;
    }
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

std::vector<SeenBox> AnswerBoxes(const std::vector<int>& buttons,
                                 const std::function<void()>& action, int timeoutMs,
                                 const wchar_t* screenshot) {
  std::vector<SeenBox> seen;
  std::thread helper([&] {
    std::vector<HWND> answered;
    for (int button : buttons) {
      HWND box = nullptr;
      for (int waited = 0; waited < timeoutMs && !box; waited += 20) {
        Sleep(20);
        box = FindBox(answered);
      }
      // One missing box ends the helper, so the remaining buttons are not tried.
      if (!box) return;
      Sleep(50);  // let the box finish its set-up
      if (screenshot && answered.empty()) {
        RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sleep(150);
        SaveScreenshot(screenshot);
      }
      SeenBox s;
      s.caption = TextOf(box);
      s.text = TextOf(GetDlgItem(box, kTextId));
      s.icon = IconOf(box);
      s.owner = GetWindow(box, GW_OWNER);
      s.hasOk = GetDlgItem(box, IDOK) != nullptr;
      s.hasYes = GetDlgItem(box, IDYES) != nullptr;
      s.hasNo = GetDlgItem(box, IDNO) != nullptr;
      seen.push_back(s);
      answered.push_back(box);
      // Posted rather than sent, so the helper does not wait inside the box's own handling of the
      // click.
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
      // Waits for this box to go away before looking for the next one, again for at most
      // timeoutMs.
      for (int waited = 0; waited < timeoutMs && IsWindow(box) && IsWindowVisible(box);
           waited += 10) {
        Sleep(10);
      }
    }
  });
  action();
  helper.join();
  return seen;
}

bool ShowsNoBox(const std::function<void()>& action, int waitMs) {
  std::atomic<bool> appeared{false};
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    // Goes on until the action has finished and waitMs has passed, whichever is later. With waitMs
    // 300, an action of 50 ms is still watched for about 300 ms, which catches a box that comes
    // late.
    for (int waited = 0; waited < waitMs || !finished; waited += 10) {
      if (waited > 20000) return;
      HWND box = FindBox({});
      if (box) {
        appeared = true;
        // Both buttons are tried because a box may have only one of them. Closing it lets a
        // blocked action return, so the join below can complete.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
      }
      if (finished && waited >= waitMs) return;
      Sleep(10);
    }
  });
  action();
  finished = true;
  watcher.join();
  return !appeared;
}
