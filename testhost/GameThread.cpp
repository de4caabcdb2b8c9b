#include "Automation.h"
#include "Game.h"
#include "HostCalls.h"
#include "HostImports.h"
#include "HostLog.h"
#include "Input.h"
#include "Renderer.h"
#include "Scene.h"
#include "Simulation.h"

#include <objbase.h>
#include <mmsystem.h>

namespace testhost {
namespace {

// Sleeps until the performance counter reaches due (now: its last reading),
// a millisecond short of it at a time, so that the frame is not late.
void SleepUntil(LONGLONG due, LARGE_INTEGER now, LARGE_INTEGER frequency) {
    while (now.QuadPart < due) {
        const LONGLONG ms = (due - now.QuadPart) * 1000 / frequency.QuadPart;
        Sleep(ms > 1 ? static_cast<DWORD>(ms - 1) : 0);
        QueryPerformanceCounter(&now);
    }
}

// Sleeps until the frame's time; a game that fell far behind starts anew
// instead of running a burst of frames.
class FramePacer {
public:
    explicit FramePacer(int fps) : fps_(fps) {
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&start_);
    }
    void Wait() {
        ++frames_;
        const LONGLONG due = start_.QuadPart + frequency_.QuadPart * frames_ / fps_;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (now.QuadPart - due > frequency_.QuadPart / 4) {
            start_ = now;
            frames_ = 0;
            return;
        }
        SleepUntil(due, now, frequency_);
    }

private:
    int fps_;
    LARGE_INTEGER frequency_, start_;
    LONGLONG frames_ = 0;
};

// Paces by the display's refresh: the refreshes come on a fixed grid, and
// each frame is shown at the first refresh after its work is done, as a
// presentation that waits for the vertical blank would. A frame that took
// longer than its refresh (a wait for the network) loses that refresh for
// good: the game never runs frames back to back to make the time up.
class RefreshPacer {
public:
    explicit RefreshPacer(int fps) : fps_(fps) {
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&start_);
    }
    void Wait() {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const LONGLONG passed = (now.QuadPart - start_.QuadPart) * fps_ / frequency_.QuadPart + 1;
        refreshes_ = passed > refreshes_ + 1 ? passed : refreshes_ + 1;
        const LONGLONG due = start_.QuadPart + frequency_.QuadPart * refreshes_ / fps_;
        SleepUntil(due, now, frequency_);
    }

private:
    int fps_;
    LARGE_INTEGER frequency_, start_;
    LONGLONG refreshes_ = 0;
};

// Builds on the progress loaded at start, and raises the best score only if a character of this
// play beat it.
Progress ProgressAfterPlay(const World& w) {
    Progress p = game.progress;
    p.loopNumber = w.loopNumber + 1;  // a completed play is one loop more
    p.lastPlayLap = w.frame / kLapFrames;
    p.playCount += 1;
    for (const Character& c : w.ch)
        if (static_cast<uint32_t>(c.score) > p.bestScore) p.bestScore = static_cast<uint32_t>(c.score);
    return p;
}

}  // namespace

DWORD WINAPI GameThreadMain(void*) {
    const HostConfig& cfg = game.config;
    CoInitialize(nullptr);
    Renderer renderer;
    InputDevices input;
    const bool drawing = renderer.Create(game.window);
    const bool reading = input.Create(game.window);
    LogEvent("devices: picture %s, controls %s", drawing ? "ready" : "missing",
             reading ? "ready" : "missing");

    World world = NewWorld(game.progress.loopNumber, cfg.players);
    if (cfg.startLateMs > 0) {
        LogEvent("test switch: the first frame comes %d ms late", cfg.startLateMs);
        Sleep(static_cast<DWORD>(cfg.startLateMs));
    }
    FramePacer pacer(cfg.fps);
    RefreshPacer refresh(cfg.fps);
    if (cfg.refreshPacing) LogEvent("frames paced by the display's refresh");
    const bool stepped = !cfg.stepFile.empty();
    int64_t endedAt = -1;
    FrameControls controls;
    while (!game.stop) {
        const uint32_t frame = world.frame + 1;
        if (stepped && !WaitForStep(cfg.stepFile, frame, &game.stop)) break;
        input.Read(&controls);
        uint16_t inputs[kPlayers];
        for (int p = 0; p < kPlayers; ++p)
            inputs[p] = PlayerButtons(game.keys, p, controls.keyboard, controls.joysticks,
                                      controls.joystickCount);
        const StepEvents events = StepWorld(world, inputs);
        if (cfg.divergeAt > 0 && world.frame >= static_cast<uint32_t>(cfg.divergeAt)) {
            if (world.frame == static_cast<uint32_t>(cfg.divergeAt))
                LogEvent("test switch: the characters drift from frame %u", world.frame);
            DriftCharacters(world);
        }
        if (events.matchStarted) {
            RunMatchStartScript(world);
            LogEvent("match %d starts at frame %u", world.matchStarts, world.frame);
        }
        DrawScene(world, events, renderer);
        LogFrame(world.frame, inputs, HashWorld(world));

        if (cfg.playFrames > 0 && world.frame == static_cast<uint32_t>(cfg.playFrames)) {
            HostEndOfPlay(kEndOfPlayMagic, world.frame);
            game.pendingSave = ProgressAfterPlay(world);
            PostMessageW(game.window, kMsgSaveProgress, 0, 0);
            endedAt = world.frame;
        }
        if (endedAt >= 0 && cfg.offlineFrames >= 0 &&
            world.frame >= endedAt + cfg.offlineFrames)
            break;
        if (cfg.maxFrames > 0 && world.frame >= static_cast<uint32_t>(cfg.maxFrames)) break;
        if (FileExists(cfg.stopFile)) break;
        if (!stepped && cfg.refreshPacing) refresh.Wait();
        else if (!stepped) pacer.Wait();
    }
    LogEvent("game ends after frame %u: faults place=%u slot=%u object=%u, "
             "end-of-play calls %u, pause-screen calls %u",
             world.frame, static_cast<unsigned>(hostPlaceFaults), SlotCallFaults(),
             ObjectFaults(), EndOfPlayCalls(), PauseScreenCalls());
    input.Release();
    renderer.Release();
    CoUninitialize();
    PostMessageW(game.window, kMsgQuit, 0, 0);
    return 0;
}

}  // namespace testhost
