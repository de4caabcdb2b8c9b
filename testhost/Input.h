// The game's controls: DirectInput 8 made through the CoCreateInstance slot
// (class context 23), one keyboard and every attached joystick. Each frame
// reads every joystick once (80 bytes) and then the keyboard once (256
// bytes). Game thread only.
#pragma once

#include "KeyConfig.h"

#include <windows.h>

struct IDirectInput8A;
struct IDirectInputDevice8A;

namespace testhost {

constexpr int kMaxJoysticks = 4;

struct FrameControls {
    uint8_t keyboard[256];
    JoystickState joysticks[kMaxJoysticks];
    int joystickCount;
};

class InputDevices {
public:
    bool Create(HWND window);
    void Release();
    // One read of every device; a device that fails reads as all released
    // and is acquired again for the next frame, never re-read in this one.
    void Read(FrameControls* out);

private:
    IDirectInput8A* input_ = nullptr;
    IDirectInputDevice8A* keyboard_ = nullptr;
    IDirectInputDevice8A* joysticks_[kMaxJoysticks] = {};
    int joystickCount_ = 0;
    HWND window_ = nullptr;

    friend int __stdcall AddJoystick(const void* instance, void* self);
};

}  // namespace testhost
