// Creates the DirectInput 8 keyboard and up to four joysticks, then turns their state into one
// FrameControls per call of Read. Create enumerates the joysticks through AddJoystick, which fills
// the array in the order that PlayerButtons later uses as ordinals; Release undoes whatever part
// of Create succeeded. The version macro has to stand before dinput.h, which reads it.
#define DIRECTINPUT_VERSION 0x0800
#include "Input.h"

#include "HostCalls.h"
#include "HostLog.h"

#include <dinput.h>

#include <cstring>

namespace testhost {
namespace {

constexpr DWORD kClassContextAll = 23;  // CLSCTX_ALL, as the game asks for it
// Non-exclusive background access: the devices can be read while another window has the focus, and
// other programs can use them too.
constexpr DWORD kCooperation = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;

}  // namespace

int __stdcall AddJoystick(const void* instance, void* self) {
    auto* devices = static_cast<InputDevices*>(self);
    auto* info = static_cast<const DIDEVICEINSTANCEA*>(instance);
    if (devices->joystickCount_ >= kMaxJoysticks) return DIENUM_STOP;
    IDirectInputDevice8A* joy = nullptr;
    if (FAILED(devices->input_->CreateDevice(info->guidInstance, &joy, nullptr)) || !joy)
        return DIENUM_CONTINUE;
    // This format makes GetDeviceState deliver the 80-byte record that JoystickState mirrors. It
    // has to be set before Acquire.
    if (FAILED(joy->SetDataFormat(&c_dfDIJoystick))) {
        joy->Release();
        return DIENUM_CONTINUE;
    }
    joy->SetCooperativeLevel(devices->window_, kCooperation);
    joy->Acquire();
    devices->joysticks_[devices->joystickCount_++] = joy;
    return DIENUM_CONTINUE;
}

bool InputDevices::Create(HWND window) {
    window_ = window;
    void* object = nullptr;
    HRESULT hr = HostCoCreateInstance(CLSID_DirectInput8, nullptr, kClassContextAll,
                                      IID_IDirectInput8A, &object);
    if (FAILED(hr) || !object) {
        LogEvent("CoCreateInstance of DirectInput 8 failed (%08lx)",
                 static_cast<unsigned long>(hr));
        return false;
    }
    input_ = static_cast<IDirectInput8A*>(object);
    // An object made by CoCreateInstance is not usable until Initialize, a step that
    // DirectInput8Create would otherwise do.
    hr = input_->Initialize(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION);
    if (FAILED(hr)) {
        LogEvent("DirectInput Initialize failed (%08lx)", static_cast<unsigned long>(hr));
        Release();
        return false;
    }
    hr = input_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr);
    if (FAILED(hr) || !keyboard_) {
        LogEvent("keyboard device failed (%08lx)", static_cast<unsigned long>(hr));
        keyboard_ = nullptr;
        Release();
        return false;
    }
    keyboard_->SetDataFormat(&c_dfDIKeyboard);
    keyboard_->SetCooperativeLevel(window, kCooperation);
    keyboard_->Acquire();
    // Calls AddJoystick synchronously with this as self, so joystickCount_ is final when it
    // returns.
    input_->EnumDevices(DI8DEVCLASS_GAMECTRL,
                        reinterpret_cast<LPDIENUMDEVICESCALLBACKA>(&AddJoystick), this,
                        DIEDFL_ATTACHEDONLY);
    LogEvent("input: keyboard and %d joystick(s)", joystickCount_);
    return true;
}

void InputDevices::Release() {
    for (int i = 0; i < joystickCount_; ++i) {
        joysticks_[i]->Unacquire();
        joysticks_[i]->Release();
        joysticks_[i] = nullptr;
    }
    joystickCount_ = 0;
    if (keyboard_) {
        keyboard_->Unacquire();
        keyboard_->Release();
    }
    keyboard_ = nullptr;
    if (input_) input_->Release();
    input_ = nullptr;
}

void InputDevices::Read(FrameControls* out) {
    std::memset(out, 0, sizeof *out);
    out->joystickCount = joystickCount_;
    for (int i = 0; i < joystickCount_; ++i) {
        joysticks_[i]->Poll();
        if (FAILED(joysticks_[i]->GetDeviceState(sizeof(JoystickState), &out->joysticks[i]))) {
            std::memset(&out->joysticks[i], 0, sizeof(JoystickState));
            // Takes effect for the next Read; this frame keeps the zeroed record.
            joysticks_[i]->Acquire();
        }
    }
    if (keyboard_ && FAILED(keyboard_->GetDeviceState(sizeof out->keyboard, out->keyboard))) {
        // With no 0x80 bit set, PlayerButtons sees no key held.
        std::memset(out->keyboard, 0, sizeof out->keyboard);
        keyboard_->Acquire();
    }
}

}  // namespace testhost
