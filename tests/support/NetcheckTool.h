// mlo_netcheck run as a player runs it, in a Wine process of its own: its
// standard output is collected, its standard input is empty.
#pragma once

#include <cstdlib>
#include <string>
#include <thread>

#include <windows.h>

namespace netcheck_tool {

inline std::string ToolPath() {
  const char* bin = std::getenv("MLO_BIN");
  std::string path = std::string("Z:") + (bin ? bin : ".") + "/mlo_netcheck.exe";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// One tool process; its standard output is collected, its standard input
// is empty.
class Tool {
 public:
  explicit Tool(const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    std::string command = "\"" + ToolPath() + "\" " + arguments;
    PROCESS_INFORMATION pi = {};
    started_ = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &si, &pi) != 0;
    CloseHandle(outWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    process_ = pi.hProcess;
    if (pi.hThread) CloseHandle(pi.hThread);
    reader_ = std::thread([this, outRead] {
      char buffer[512];
      DWORD n = 0;
      while (ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        for (DWORD k = 0; k < n; ++k) {
          if (buffer[k] != '\r') output_.push_back(buffer[k]);
        }
      }
      CloseHandle(outRead);
    });
  }
  ~Tool() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    if (reader_.joinable()) reader_.join();
    if (process_) CloseHandle(process_);
  }
  bool started() const { return started_; }
  // Exit code, or -1 when it did not end in time (it is ended then).
  int Wait(DWORD timeoutMs) {
    int code = -1;
    if (WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0) {
      DWORD exitCode = 0;
      GetExitCodeProcess(process_, &exitCode);
      code = static_cast<int>(exitCode);
    } else {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
    }
    if (reader_.joinable()) reader_.join();
    return code;
  }
  // Ends the process at once, as a PC that goes away.
  void Kill() {
    if (process_) TerminateProcess(process_, 99);
  }
  const std::string& output() const { return output_; }
  // The value after "DIGEST " on its line, or "".
  std::string Digest() const {
    size_t at = output_.find("DIGEST ");
    if (at == std::string::npos) return "";
    size_t end = output_.find('\n', at);
    return output_.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
  }

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  std::thread reader_;
  std::string output_;
};

}  // namespace netcheck_tool
