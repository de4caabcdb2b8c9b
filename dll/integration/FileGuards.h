// The file and save-data guards: five hooks between the host game and its
// key configuration, its save data and its progress data blocks. The
// loop-number agreement they start lives in LoopAgreement.h.
//
// All five hooks run on the host thread that makes the call. LoadDataHook
// blocks that thread, polling every 1 ms, until the agreement is done.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// ---- Signatures of the replaced functions ----------------------------------
typedef HANDLE(WINAPI* CreateFileAFunction)(LPCSTR name, DWORD access, DWORD share,
                                            LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                            DWORD flags, HANDLE templateFile);
typedef BOOL(WINAPI* ReadFileFunction)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                                       LPOVERLAPPED overlapped);
typedef BOOL(WINAPI* WriteFileFunction)(HANDLE file, LPCVOID data, DWORD count, LPDWORD done,
                                        LPOVERLAPPED overlapped);
// The host's data routines: three stack arguments, the caller removes them.
typedef std::int32_t(__cdecl* LoadDataFunction)(std::uint32_t first, std::uint32_t second,
                                                std::uint8_t* buffer);
typedef std::int32_t(__cdecl* SaveDataFunction)(std::uint8_t* buffer, std::int32_t length,
                                                std::uint32_t third);

// Kept values: the real functions, filled by the patch table at attach (null
// or 0 when a row could not be patched, and then its hook never runs).
extern CreateFileAFunction realCreateFileA;
extern ReadFileFunction realReadFile;
extern WriteFileFunction realWriteFile;
extern LoadDataFunction realLoadData;
extern SaveDataFunction realSaveData;

// ---- The hooks ---------------------------------------------------------------
// Arms the key-configuration override on exactly "keyconfig.dat" and disarms
// it on any other name; in playback, a CREATE_ALWAYS open of a path holding
// "save0.dat" becomes OPEN_ALWAYS.
HANDLE WINAPI CreateFileHook(LPCSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile);
// While the override is armed, every read gets one 4-byte value of the fixed
// configuration and moves the file position 4 bytes on.
BOOL WINAPI ReadFileHook(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                         LPOVERLAPPED overlapped);
// In Playback and PlaybackEnded every write succeeds without writing.
BOOL WINAPI WriteFileHook(HANDLE file, LPCVOID data, DWORD count, LPDWORD done,
                          LPOVERLAPPED overlapped);
// Clears every "lastPlayLap" value and runs the loop-number step on every
// "loopNum" value of the block the real routine read; returns its count.
std::int32_t __cdecl LoadDataHook(std::uint32_t first, std::uint32_t second,
                                  std::uint8_t* buffer);
// Raises the first "loopNum" value to at least localLoopNumber, then calls
// the real routine and returns its result.
std::int32_t __cdecl SaveDataHook(std::uint8_t* buffer, std::int32_t length,
                                  std::uint32_t third);

// ---- Data-block edits (plain logic over bytes) -------------------------------
// A key's 32-bit little-endian value starts 4 bytes after its last character.
// A "loopNum" counts only when the byte before it is 0 (so never at offset
// 0); a key whose value field would end past the data is left alone.

// Sets every "lastPlayLap" value to 0 and replaces every "loopNum" value v
// by step(v, context), in increasing offset order. size <= 0 edits nothing.
typedef std::uint32_t (*LoopNumberStep)(std::uint32_t value, void* context);
void EditLoadedBlock(std::uint8_t* data, std::int32_t size, LoopNumberStep step,
                     void* context);
// Raises the value of the first counting "loopNum" to floor when it is below
// (unsigned). Only that first occurrence is looked at.
void RaiseSavedLoopNumber(std::uint8_t* data, std::int32_t size, std::uint32_t floor);
