// The settings file mlo.ini, beside the process's executable.
//
// Read and written one key at a time through the platform's private-profile
// functions, so a file the user saved as UTF-16 with a byte-order mark stays
// UTF-16 and an ANSI file stays ANSI. A file the program creates starts as
// UTF-16 with a byte-order mark, which the profile functions then keep, so
// that every path (the dropped replay's above all) survives whole.
#pragma once

#include <cstddef>
#include <cstdint>

// Buffer lengths in UTF-16 units, terminator included.
constexpr int kSettingsPathLength = 256;
constexpr int kAddressLength = 256;  // an address or host name, with a port
constexpr int kPortLength = 8;
constexpr int kFontFamilyLength = 32;
constexpr int kSettingsTextLength = 256;
constexpr int kRoomPasswordLength = 64;  // 63 characters
constexpr int kRelayTextLength = 128;

// Values of the file that the connection window keeps between LoadSettings
// (at its creation) and SaveSettings (at its destruction).
struct LauncherSettings {
  std::int32_t isHost;                        // Network/IsHost: 1 host mode, 0 client mode
  wchar_t address[kAddressLength];            // Network/Address
  wchar_t port[kPortLength];                  // Network/Port
  wchar_t fontFamily[kFontFamilyLength];      // Font/Family
  std::int32_t fontSize;                      // Font/Size, points
  std::int32_t logToFile;                     // Option/LogFile: launcher log to mlo.log
  std::int32_t showCaution;                   // Option/Caution: caution notice pending
  std::int32_t startWithSuggestedDelay;       // Option/StartWithSuggestedDelay: play starts
                                              // with the suggested delay (0: with 3)
  std::int32_t autoDelay;                     // Option/AutoDelay: the delay follows the line
  std::int32_t imDisplayTime;                 // IM/DisplayTime, kept to be written back
  std::int32_t imLogFile;                     // IM/LogFile, kept to be written back
  wchar_t imMessage0[kSettingsTextLength];    // IM/0, kept to be written back
  wchar_t replayFolder[kSettingsTextLength];  // Replay/Folder, kept to be written back
  wchar_t replayFile[kSettingsTextLength];    // Replay/File: set by a dropped file
  std::int32_t portMapping;                   // Network/PortMapping: the host opens its router port
  wchar_t roomPassword[kRoomPasswordLength];  // Network/RoomPassword: empty for a room without one
  std::int32_t relayUse;                      // Relay/Use: the host accepts through the relay server too
  wchar_t relayServer[kAddressLength];        // Relay/Server: "name:port" or an address; read only
  wchar_t relayUser[kRelayTextLength];        // Relay/User; read only
  wchar_t relayPassword[kRelayTextLength];    // Relay/Password (clear text in the file); read only
};

// The process-wide record; fontFamily starts as "Meiryo", the rest empty/0.
extern LauncherSettings g_launcherSettings;

// Builds "<folder of the process's executable>\mlo.ini" into path (capacity
// in UTF-16 units, at most kSettingsPathLength are used). Returns 1, or 0
// (path empty) when the executable's path does not fit. Every reader of the
// file builds its path with this.
int BuildSettingsPath(wchar_t* path, std::size_t capacity);

// Reads Network, Font, Option, IM (DisplayTime, LogFile, 0), Replay/Folder,
// Network/PortMapping (default 0: opening a router port is the player's choice)
// Network/RoomPassword (default empty: no password) and Relay (Use,
// default 0; Server, User, Password, default empty) into
// g_launcherSettings; missing keys take their defaults. Never reads
// Replay/File. Runs on the launcher thread.
void LoadSettings();

// Writes the sixteen keys of g_launcherSettings in their fixed order (the
// two delay options after Option/Caution, Network/PortMapping and
// Network/RoomPassword, then Relay/Use last), empty texts as empty values.
// The relay's server, user and password are the player's own and never
// written. Failed writes are ignored. Runs on the launcher thread.
void SaveSettings();

// The same two operations on a named file, for the readers that already hold
// the path and for tests in a folder of their own.
void LoadSettingsFrom(const wchar_t* path);
void SaveSettingsTo(const wchar_t* path);

// Writes a dropped replay's path to Replay/File and reads it back: 1 when the
// file now holds it whole, 0 when it cannot be carried (no settings path, a
// file that cannot be written, characters an ANSI file cannot hold, more than
// 255 characters); Replay/File is then left empty. Launcher thread.
int StoreReplayFile(const wchar_t* replayPath);
int StoreReplayFileTo(const wchar_t* settingsPath, const wchar_t* replayPath);
