// A Windows host that opens the module's editor in a window of its own, as a DAW does, and
// keeps it on screen until it is told to close, so that it can be photographed from outside.
//
//     windows_editor_host <bundle> <file whose appearance closes the window>
//
// It plays a quarter-scale sine through the plug-in before and while the editor is open, so
// that the view has frames to draw. It prints "origin <x> <y>" (the view's top left on the screen) once the
// window is up, and exits 0 when the window has been shown and closed as asked.

#include "Vst3Instance.h"
#include "Vst3Module.h"

#include "pluginterfaces/gui/iplugview.h"

#include <windows.h>

#include <cmath>
#include <cstdio>

using namespace Steinberg;

namespace
{
    constexpr int blockSize = 512;

    int fail (const char* what)
    {
        std::fprintf (stderr, "windows_editor_host: %s\n", what);
        return 1;
    }

    bool fileExists (const char* path)
    {
        return GetFileAttributesA (path) != INVALID_FILE_ATTRIBUTES;
    }

    /** Plays blocks of a quarter-scale 750 Hz sine at 48 kHz, continuing where the last call ended. */
    void playSine (Vst3Instance& instance, int numBlocks)
    {
        static int sample = 0;
        const auto pi = std::acos (-1.0);
        Vst3Instance::Channels input (2, std::vector<float> (blockSize)), output = input;

        for (int block = 0; block < numBlocks; ++block)
        {
            for (int i = 0; i < blockSize; ++i, sample = (sample + 1) % 64)
                input[0][(size_t) i] = input[1][(size_t) i] = (float) (0.25 * std::sin (2.0 * pi * sample / 64.0));

            instance.process (input, output);
        }
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: windows_editor_host <bundle> <close file>");

    Vst3Module module (argv[1]);

    if (! module.isLoaded())
        return fail (module.getError().c_str());

    auto factory = owned (module.getFactory());
    Vst3Instance instance (*factory);

    if (! instance.isValid() || instance.prepare (2, 48000.0, blockSize) != kResultOk)
        return fail ("the plug-in could not be prepared");

    playSine (instance, 8);

    auto view = owned (instance.controller->createView (Vst::ViewType::kEditor));
    ViewRect size;

    if (! view || view->getSize (&size) != kResultOk || view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
        return fail ("no editor view for a window handle");

    // A bare popup window whose client area is exactly the view's size.
    auto* window = CreateWindowExA (0, "STATIC", "Quarvelstrom", WS_POPUP | WS_VISIBLE,
                                    60, 60, size.getWidth(), size.getHeight(),
                                    nullptr, nullptr, GetModuleHandleA (nullptr), nullptr);

    if (window == nullptr || view->attached (window, kPlatformTypeHWND) != kResultOk)
        return fail ("the view could not be attached to a window");

    POINT origin { 0, 0 };
    ClientToScreen (window, &origin);
    std::printf ("origin %ld %ld\n", origin.x, origin.y);
    std::fflush (stdout);

    // The framework's timer and painting arrive as messages on this thread.
    for (auto started = GetTickCount(), loops = 0UL; ! fileExists (argv[2]) && GetTickCount() - started < 600000; ++loops)
    {
        // The framework sends its repaints to the window on each vertical blank, which it waits
        // for through DXGI; Wine 8.0's DXGI cannot wait for one, so they never arrive. Exposing
        // the window now and then, as a window manager does, has the view paint what it shows.
        if (loops % 10 == 0)
            RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);

        MSG message;

        while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageA (&message);
        }

        playSine (instance, 1);
        Sleep (10);
    }

    view->removed();
    view = nullptr;
    DestroyWindow (window);
    return fileExists (argv[2]) ? 0 : fail ("nobody closed the window");
}
