// Counts the instructions of the module's process call against the empty plug-in's, in each
// collector state, and those of the block callback called directly on the same blocks; and
// those of the view's paint against the same lines on a bare Graphics: figures that, unlike
// time, do not move with the machine's load. Run it under callgrind
// (bench/count-instructions.sh does): each measured case is collected alone and dumped under
// its own name and number of calls. Outside callgrind it runs the same calls and counts nothing.

#include "CollectorStates.h"
#include "ModuleRig.h"
#include "PaintCases.h"
#include "Vst3Module.h"

#include "QuarvelstromComponent.h"
#include "QuarvelstromAudioProcessor.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    /** The block callback on its own, with the same blocks and states as a ModuleRig. */
    class ProcessorRig : public CollectorStateCalls<ProcessorRig>
    {
    public:
        ProcessorRig (int numChannels, int numSamples)
            : silence (numChannels, numSamples)
            , sine (numChannels, numSamples)
            , frameOfSilence (numChannels, ScopeFrameQueue::frameSize)
            , loudSample (numChannels, 1)
        {
            silence.clear();
            frameOfSilence.clear();

            for (int channel = 0; channel < numChannels; ++channel)
            {
                loudSample.setSample (channel, 0, 0.5f);

                for (int i = 0; i < numSamples; ++i)
                    sine.setSample (channel, i, measuredSineSample ((size_t) i));
            }
        }

    private:
        friend class CollectorStateCalls<ProcessorRig>;

        void process (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }

        QuarvelstromAudioProcessor processor;
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> silence, sine, frameOfSilence, loudSample;
    };

    /**
        Collects a number of calls of measure, each after an uncollected call of prepare, and
        dumps them as "<name>@<number of calls>".
    */
    template <typename Prepare, typename Measure>
    void countCalls (const std::string& name, int calls, Prepare prepare, Measure measure)
    {
        for (int call = 0; call < calls; ++call)
        {
            prepare();
            CALLGRIND_TOGGLE_COLLECT;
            measure();
            CALLGRIND_TOGGLE_COLLECT;
        }

        const auto label = name + "@" + std::to_string (calls); // must outlive the request, which keeps only its address
        CALLGRIND_DUMP_STATS_AT (label.c_str());
    }

    /** Counts the measured call from each of the three states, each case collected and dumped alone. */
    template <typename Rig>
    void countStates (const std::string& caseName, int callsPerCase, Rig& rig)
    {
        for (const auto& state : collectorStates<Rig>)
            countCalls (
                caseName + "/" + state.name, callsPerCase, [&] { (rig.*state.toState)(); }, [&] { (rig.*state.measure)(); });
    }

    /** Counts a number of paints, collected and dumped alone. */
    template <typename Paint>
    void countPaint (const std::string& name, int calls, Paint paint)
    {
        juce::Image image (juce::Image::ARGB, paintWidth, paintHeight, true);
        juce::Graphics g (image);
        paint (g); // once uncounted, so that caches the rasteriser fills are filled already

        countCalls (
            name, calls, [] {}, [&] { paint (g); });
    }

    std::string layoutAndSize (int numChannels, int size)
    {
        return (numChannels == 1 ? "/mono/" : "/stereo/") + std::to_string (size);
    }

    constexpr int blockSizes[] = { 32, 128, 512, 2048 };
}

int main (int argc, char** argv)
{
    if (argc != 4 || std::atoi (argv[3]) <= 0)
    {
        std::fprintf (stderr, "usage: quarvelstrom_instruction_counts <scope bundle> <baseline bundle> <calls per case>\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const auto callsPerCase = std::atoi (argv[3]);
    const std::pair<const char*, const char*> bundles[] = { { "scope", argv[1] }, { "baseline", argv[2] } };

    for (const auto& [variant, path] : bundles)
    {
        Vst3Module module (path);

        if (! module.isLoaded())
        {
            std::fprintf (stderr, "%s: %s\n", path, module.getError().c_str());
            return 1;
        }

        auto factory = Steinberg::owned (module.getFactory());

        for (int size : blockSizes)
        {
            for (int numChannels : { 1, 2 })
            {
                ModuleRig rig (*factory, numChannels, size);
                countStates (variant + layoutAndSize (numChannels, size), callsPerCase, rig);
            }
        }
    }

    for (int size : blockSizes)
    {
        for (int numChannels : { 1, 2 })
        {
            ProcessorRig rig (numChannels, size);
            countStates ("processBlock" + layoutAndSize (numChannels, size), callsPerCase, rig);
        }
    }

    for (const std::string kind : { "flat", "sine", "noise" })
    {
        const auto frame = makePaintFrame (kind);
        ScopeFrameQueue queue;
        QuarvelstromComponent<float> view (queue);
        view.setSize (paintWidth, paintHeight);
        queue.push (frame);
        view.showNextFrame();

        constexpr int paints = 5;
        countPaint ("view/paint/" + kind, paints, [&] (juce::Graphics& g) { view.paint (g); });
        countPaint ("bare/paint/" + kind, paints, [&] (juce::Graphics& g) { paintBare (g, frame); });
    }

    return 0;
}
