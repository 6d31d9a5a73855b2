/*
 * Lays the bursts of a fixed table end to end in one buffer. One pass over the table adds up the
 * lengths, a second fills the samples, with the same value on every channel.
 */
#include "TestSignal.h"

namespace
{
    enum class Shape
    {
        sine,
        sawtooth,
        silence
    };

    struct Burst
    {
        Shape shape;
        float level;
        double frequency;
        double seconds;
    };

    constexpr Burst bursts[] = {
        { Shape::sine, 0.45f, 220.0, 0.6 },
        { Shape::silence, 0.0f, 0.0, 0.4 },
        { Shape::sawtooth, 0.3f, 110.0, 0.6 },
        { Shape::silence, 0.0f, 0.0, 0.4 },
        { Shape::sine, 0.15f, 440.0, 0.6 },
        { Shape::silence, 0.0f, 0.0, 0.4 },
        { Shape::sine, 0.04f, 330.0, 0.5 }, // below the trigger level
        { Shape::silence, 0.0f, 0.0, 0.3 },
        { Shape::sawtooth, 0.5f, 55.0, 0.6 },
        { Shape::silence, 0.0f, 0.0, 0.4 },
    };

    float sampleOf (Shape shape, double phase)
    {
        switch (shape)
        {
            case Shape::sine:
                return (float) std::sin (juce::MathConstants<double>::twoPi * phase);
            case Shape::sawtooth:
                return (float) (2.0 * phase - 1.0);
            case Shape::silence:
                break;
        }

        return 0.0f;
    }
}

juce::AudioBuffer<float> TestSignal::create (int numChannels)
{
    // Each burst is rounded to whole samples by itself, as in the second pass, so the two agree:
    // the table's 4.8 s make 230400 samples, and the loop below sets each one.
    int totalSamples = 0;

    for (const auto& burst : bursts)
        totalSamples += juce::roundToInt (burst.seconds * sampleRate);

    juce::AudioBuffer<float> signal (numChannels, totalSamples);
    int position = 0;

    for (const auto& burst : bursts)
    {
        const auto length = juce::roundToInt (burst.seconds * sampleRate);

        for (int i = 0; i < length; ++i)
        {
            // Phase is the fraction of a cycle, from 0 up to but not including 1, and starts at 0
            // in each burst: at 220 Hz, sample 300 is at 1.375 cycles, so 0.375.
            const auto phase = std::fmod ((double) i * burst.frequency / sampleRate, 1.0);
            const auto value = burst.level * sampleOf (burst.shape, phase);

            for (int channel = 0; channel < numChannels; ++channel)
                signal.setSample (channel, position + i, value);
        }

        position += length;
    }

    return signal;
}
