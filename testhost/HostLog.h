// The frame log: one line per simulated frame,
//   "<frame> <input p1> <input p2> <input p3> <hash>"  (decimal, then hex),
// and event lines starting with '#'. Tests compare the frame lines of PCs.
// Any thread may write; one lock keeps lines whole.
#pragma once

#include <cstdint>
#include <string>

namespace testhost {

bool OpenHostLog(const std::string& path);
void CloseHostLog();
void LogFrame(uint32_t frame, const uint16_t inputs[3], uint32_t hash);
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace testhost
