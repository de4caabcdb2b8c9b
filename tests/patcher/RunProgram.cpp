#include "RunProgram.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {
std::wstring BinFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"MLO_BIN", buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L".";
  // MLO_BIN is a Unix path; Wine maps it through drive Z:.
  std::wstring p(buf);
  if (!p.empty() && p[0] == L'/') {
    for (auto& c : p)
      if (c == L'/') c = L'\\';
    p = L"Z:" + p;
  }
  return p;
}
}  // namespace

ProgramRun RunProgramIn(const std::wstring& program, const std::wstring& folder,
                        unsigned long timeoutMs) {
  ProgramRun run;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::wstring path = BinFolder() + L"\\" + program;
  std::wstring cmd = L"\"" + path + L"\"";
  std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(0);
  BOOL ok = CreateProcessW(path.c_str(), cmdBuf.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           folder.c_str(), &si, &pi);
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(readEnd);
    return run;
  }
  // Read until the program and everything it started close the pipe, or the
  // time is up (a program that hangs, say in a pause, must not hang the test).
  const DWORD start = GetTickCount();
  char chunk[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // all closed
    if (available > 0) {
      DWORD got = 0;
      const DWORD want = available < sizeof(chunk) ? available : DWORD(sizeof(chunk));
      if (!ReadFile(readEnd, chunk, want, &got, nullptr) || got == 0) break;
      run.output.append(chunk, got);
      continue;
    }
    if (GetTickCount() - start >= timeoutMs) break;
    Sleep(5);
  }
  CloseHandle(readEnd);
  const DWORD spent = GetTickCount() - start;
  run.finished =
      WaitForSingleObject(pi.hProcess, spent < timeoutMs ? timeoutMs - spent : 0) == WAIT_OBJECT_0;
  if (!run.finished) TerminateProcess(pi.hProcess, 99);
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return run;
}

std::wstring MakeTempFolder(const std::wstring& name) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring dir = std::wstring(cwd) + L"\\" + name;
  // Empty it from an earlier run.
  std::wstring pattern = dir + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      std::wstring full = dir + L"\\" + n;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(full.c_str());
      else
        DeleteFileW(full.c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}
