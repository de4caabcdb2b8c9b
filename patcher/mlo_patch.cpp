// mlo_patch: writes marrowlantern_online.exe, a copy of the game that loads
// mlo.dll, beside marrowlantern.exe. Messages are Shift-JIS.
#include <cstdio>
#include <vector>

#include "ConsolePause.h"
#include "OnlinePatch.h"

namespace {

const char kInputName[] = "marrowlantern.exe";
const char kOutputName[] = "marrowlantern_online.exe";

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

int Fail(const char* message) {
  std::fputs(message, stdout);
  mlo_patch::PauseForKey();
  return 1;
}

}  // namespace

int main() {
  std::FILE* in = std::fopen(kInputName, "rb");
  if (!in) return Fail(kMsgNoInput);
  std::fseek(in, 0, SEEK_END);
  long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  std::vector<unsigned char> image(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (!image.empty()) std::fread(image.data(), 1, image.size(), in);
  std::fclose(in);

  if (mlo_patch::CheckGameImage(image) != mlo_patch::CheckResult::Accepted)
    return Fail(kMsgWrongVersion);
  mlo_patch::ApplyPatchRows(image);

  std::FILE* out = std::fopen(kOutputName, "wb");
  if (!out) return Fail(kMsgCannotCreate);
  const std::vector<unsigned char> online = mlo_patch::BuildOnlineImage(image);
  std::fwrite(online.data(), 1, online.size(), out);
  std::fclose(out);

  std::fputs(kMsgDone, stdout);
  return 0;
}
