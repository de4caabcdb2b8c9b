// Run options of the stand-in game, from an automation script file
// (--script=FILE, lines "key=value", '#' starts a comment) and from the
// command line ("--key=value", which wins over the file). Plain data and
// plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

struct HostConfig {
    std::string log = "testhost_frames.log";  // frame log, relative to the working folder
    int32_t playFrames = 0;     // frames until the end-of-play call; 0 never
    int32_t offlineFrames = -1; // frames after the end of play, then exit; -1 run on
    int32_t maxFrames = 0;      // exit after this many frames in all; 0 no limit
    std::string stopFile;       // exit once this file exists
    std::string stepFile;       // stepped mode: frame n waits until the file's number is > n
    std::string keysFile;       // keys seen by the window, written on every change
    int32_t fps = 60;
    int32_t players = 3;        // players with a character, 1 to 3
    // Test switch: from this frame on this PC's characters move differently
    // from the rules (a drift to the right), so its copy of the game leaves
    // the others'; 0 never.
    int32_t divergeAt = 0;
    // Test switch: the game's first frame comes this many ms after its
    // devices are ready, as on a PC that loads more slowly, so that this
    // PC's frame clock runs that far behind the others'; 0 at once.
    int32_t startLateMs = 0;
    int32_t refreshPacing = 0;  // 1: frames wait for the display's next refresh, no make-up
};

// Applies "key=value" (no leading dashes). Returns false with a message for
// an unknown key or a malformed number.
bool ApplyOption(HostConfig& config, const std::string& key, const std::string& value,
                 std::string* error);

// Applies the lines of a script file's text.
bool ApplyScript(HostConfig& config, const std::string& text, std::string* error);

// Applies command-line arguments; "--script=FILE" is read first through
// readFile, the other arguments after it.
bool ApplyArguments(HostConfig& config, const std::vector<std::string>& args,
                    bool (*readFile)(const std::string& path, std::string* text),
                    std::string* error);

}  // namespace testhost
