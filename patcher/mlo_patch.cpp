// mlo_patch: writes marrowlantern_online.exe, a copy of the game that loads
// mlo.dll, beside marrowlantern.exe. Messages are Shift-JIS.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "ConsolePause.h"
#include "OnlinePatch.h"

namespace {

const char kInputName[] = "marrowlantern.exe";

// "marrowlantern.exe が見つかりませんでした。"
const char kMsgNoInput[] =
    "marrowlantern.exe \x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x82\xC5"
    "\x82\xB5\x82\xBD\x81\x42\n\n";
// "バージョンが違うか、未対応のファイルです。"
const char kMsgWrongVersion[] =
    "\x83o\x81[\x83W\x83\x87\x83\x93\x82\xAA\x88\xE1\x82\xA4\x82\xA9\x81\x41\x96\xA2\x91\xCE"
    "\x89\x9E\x82\xCC\x83t\x83@\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x42\n\n";
// "ファイルの作成に失敗しました。"
const char kMsgCannotCreate[] =
    "\x83t\x83@\x83\x43\x83\x8B\x82\xCC\x8D\xEC\x90\xAC\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC"
    "\x82\xB5\x82\xBD\x81\x42\n\n";
// "marrowlantern_online.exe を作成しました。"
const char kMsgDone[] =
    "marrowlantern_online.exe \x82\xF0\x8D\xEC\x90\xAC\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42\n\n";

// "marrowlantern.exe の読み込みに失敗しました。"
const char kMsgCannotRead[] =
    "marrowlantern.exe \x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8\x94\x73\x82\xB5"
    "\x82\xDC\x82\xB5\x82\xBD\x81\x42\n\n";

// The copy is written beside its final name and takes that name only when it
// is whole, so a failed write (a full disk, an I/O error) leaves no partial
// marrowlantern_online.exe, and an earlier good copy stays as it was.
const wchar_t kOutputNameW[] = L"marrowlantern_online.exe";
const wchar_t kPartName[] = L"marrowlantern_online.exe.part";

int Fail(const char* message) {
  std::fputs(message, stdout);
  mlo_patch::PauseForKey();
  return 1;
}

enum class ReadResult { Read, Missing, TooLarge, Failed };

// The whole game file into image. Sizes are 64-bit, so a file of 2 GB or more
// is measured, not misread; one above kMaximumSize is refused before any
// buffer is made.
ReadResult ReadGameFile(std::vector<unsigned char>& image) {
  std::FILE* in = std::fopen(kInputName, "rb");
  if (!in) return ReadResult::Missing;
  long long size = -1;
  if (_fseeki64(in, 0, SEEK_END) == 0) size = _ftelli64(in);
  if (size < 0 || _fseeki64(in, 0, SEEK_SET) != 0) {
    std::fclose(in);
    return ReadResult::Failed;
  }
  if (static_cast<unsigned long long>(size) > mlo_patch::kMaximumSize) {
    std::fclose(in);
    return ReadResult::TooLarge;
  }
  image.resize(static_cast<std::size_t>(size));
  const bool whole = image.empty() || std::fread(image.data(), 1, image.size(), in) == image.size();
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  return whole && !failed ? ReadResult::Read : ReadResult::Failed;
}

// The whole copy, then its flush: buffered bytes reach the disk only there,
// so a full disk shows up at the latest now.
bool WriteOnlineCopy(std::FILE* out, const std::vector<unsigned char>& online) {
  const bool whole =
      online.empty() || std::fwrite(online.data(), 1, online.size(), out) == online.size();
  return whole && std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace

int main() {
  std::vector<unsigned char> image;
  switch (ReadGameFile(image)) {
    case ReadResult::Missing: return Fail(kMsgNoInput);
    case ReadResult::TooLarge: return Fail(kMsgWrongVersion);
    case ReadResult::Failed: return Fail(kMsgCannotRead);
    case ReadResult::Read: break;
  }

  if (mlo_patch::CheckGameImage(image) != mlo_patch::CheckResult::Accepted)
    return Fail(kMsgWrongVersion);
  mlo_patch::ApplyPatchRows(image);

  std::FILE* out = _wfopen(kPartName, L"wb");
  if (!out) return Fail(kMsgCannotCreate);
  bool written = WriteOnlineCopy(out, mlo_patch::BuildOnlineImage(image));
  if (std::fclose(out) != 0) written = false;
  if (!written || !MoveFileExW(kPartName, kOutputNameW, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(kPartName);
    return Fail(kMsgCannotCreate);
  }

  std::fputs(kMsgDone, stdout);
  return 0;
}
