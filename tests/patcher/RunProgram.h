// Runs a built console program in a given folder, with standard input from
// NUL, and returns its exit code and standard output bytes.
#pragma once
#include <string>

struct ProgramRun {
  unsigned long exitCode = 0xFFFFFFFF;
  std::string output;
  bool finished = false;
};

// `program` is a file name inside the folder named by the MLO_BIN variable.
ProgramRun RunProgramIn(const std::wstring& program, const std::wstring& folder,
                        unsigned long timeoutMs = 60000);

// A new empty folder under the current directory.
std::wstring MakeTempFolder(const std::wstring& name);
