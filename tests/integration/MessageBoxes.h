// Answers the message boxes (and dialogs) a piece of code opens on the
// calling thread: a helper thread finds each top-level "#32770" window in
// turn, reads its caption, text, icon and buttons, and presses a button.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

enum class BoxIcon { None, Information, Question, Warning, Error, Other };

struct SeenBox {
  std::wstring caption;
  std::wstring text;
  BoxIcon icon = BoxIcon::None;
  HWND owner = nullptr;  // the window that owns the box, or null
  bool hasOk = false, hasYes = false, hasNo = false;
};

// Runs action on this thread while the helper answers one box per entry of
// `buttons` (IDOK, IDYES, IDNO, IDCANCEL), waiting up to timeoutMs for each.
// Returns the boxes seen, in order; fewer than asked when one never came.
// With `screenshot`, the screen showing the first box is saved there (BMP),
// an artifact of the run for a person to look at.
std::vector<SeenBox> AnswerBoxes(const std::vector<int>& buttons,
                                 const std::function<void()>& action, int timeoutMs = 8000,
                                 const wchar_t* screenshot = nullptr);

// Saves the whole screen as a 24-bit BMP file. False when it could not.
bool SaveScreenshot(const wchar_t* path);

// True when no "#32770" window appears within waitMs while action runs;
// for actions that must show nothing (a box that did appear is closed).
bool ShowsNoBox(const std::function<void()>& action, int waitMs = 300);
