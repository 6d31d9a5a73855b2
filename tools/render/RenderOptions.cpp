/*
 * Turns the command line into a RenderOptions, or into a message for the user. parse walks the
 * arguments once, storing values in the caller's options as it reads them, and judges most
 * combinations after the loop, so that options may come in any order. Two strict parsers handle
 * the numbers, and getDefaultJobs works out how many CPUs this process may use, for the default of
 * jobs and for the help text. After a failed parse the options can be partly filled, so use them
 * only when the result is ok.
 */
#include "RenderOptions.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>

namespace
{
    // Takes digits alone, so signs and spaces fail. At most nine digits keep the value within an
    // int before it is converted. result is written before the range is tested: "9000" with a
    // maximum of 8192 returns false and still leaves 9000 there.
    bool parseInteger (const juce::String& text, int minimum, int maximum, int& result)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
            return false;

        result = text.getIntValue();
        return result >= minimum && result <= maximum;
    }

    // Allows one decimal point at most: "1.5", ".5" and "2" pass, "1.2.3", "-1" and "1e3" do not.
    // Without a point both searches return -1 and so agree. A number too large for a double
    // becomes infinite and is refused.
    bool parseSeconds (const juce::String& text, double& result)
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
            return false;

        result = text.getDoubleValue();
        return std::isfinite (result);
    }
}

// Starts from the CPUs the scheduler allows and lowers the number for each control group limit it
// can read. Files that are missing or unreadable change nothing, so without cgroups the first
// count stands.
int RenderOptions::getDefaultJobs()
{
    // The CPUs this process may run on, as nproc counts them...
    cpu_set_t allowed;
    auto numCpus = sched_getaffinity (0, sizeof (allowed), &allowed) == 0 ? CPU_COUNT (&allowed) : juce::SystemStats::getNumCpus();

    // ...and no more than the CPU time its control group may take, as a container's limit sets
    // it, in the group and each above it: cgroup v2's cpu.max holds a quota and a period (or
    // "max"), v1's cpu controller the two in files of their own (a quota of -1 for none).
    auto limitBy = [&numCpus] (double quota, double period) {
        // Rounded up, so part of a CPU counts as a whole one: 150000 / 100000 = 1.5 gives 2. A
        // limit can only lower the count, so the tightest group wins in whatever order they are
        // visited.
        if (quota > 0.0 && period > 0.0)
            numCpus = juce::jmin (numCpus, (int) std::ceil (quota / period));
    };

    // Visits the group, then its parents, and the root last: "/a/b" gives root/a/b, root/a and
    // root. The empty path is tested after the visit so that the root is included. relative_path
    // drops the leading slash, with which root / group would discard root.
    auto eachGroup = [] (const std::filesystem::path& root, const std::string& path, const std::function<void (const std::filesystem::path&)>& visit) {
        for (auto group = std::filesystem::path (path).relative_path();; group = group.parent_path())
        {
            visit (root / group);

            if (group.empty())
                break;
        }
    };

    std::string line;

    for (std::ifstream groups ("/proc/self/cgroup"); std::getline (groups, line);)
    {
        // id:controllers:path
        const auto controllers = line.substr (line.find (':') + 1, line.rfind (':') - line.find (':') - 1);
        // The first and last colons are the borders: "4:cpu,cpuacct:/jobs" gives "cpu,cpuacct" and
        // "/jobs", while "0::/jobs" gives an empty controller list, the mark of a cgroup v2 line.
        const auto path = line.substr (line.rfind (':') + 1);

        if (controllers.empty())
            eachGroup ("/sys/fs/cgroup", path, [&] (const std::filesystem::path& group) {
                std::string quota;
                double period = 0.0;

                // quota is read as text because it may be the word "max", on which stod would
                // throw. In a group without this file the read fails and no limit is taken.
                if (std::ifstream (group / "cpu.max") >> quota >> period && quota != "max")
                    limitBy (std::stod (quota), period);
            });
        else if (("," + controllers + ",").find (",cpu,") != std::string::npos)
            eachGroup ("/sys/fs/cgroup/" + controllers, path, [&] (const std::filesystem::path& group) {
                // Reached only when cpu is a whole entry of the list: the commas added round it
                // keep "cpuset" and "cpuacct" from matching.
                double quota = 0.0, period = 0.0;

                if (std::ifstream (group / "cpu.cfs_quota_us") >> quota && std::ifstream (group / "cpu.cfs_period_us") >> period)
                    limitBy (quota, period);
            });
    }

    // The same bounds as --jobs has, so the default is a value the option itself would accept.
    return juce::jlimit (1, maxJobs, numCpus);
}

// Stops at the first problem and returns its message. --help and --version only set flags, so the
// remaining arguments are still read and a mistake among them is reported instead.
juce::Result RenderOptions::parse (const juce::StringArray& arguments, RenderOptions& options)
{
    juce::StringArray destinationsNamed; // by -o and --video
    // options.scale cannot tell this: --scale 1 leaves it at its default, yet must still clash
    // with --size.
    auto scaleGiven = false;
    // options.output cannot show a clash, as a later option overwrites it and --sheet sets what is
    // already the default. The same option given twice counts as two choices.
    juce::StringArray outputsChosen;

    for (int i = 0; i < arguments.size(); ++i)
    {
        // --name=value is the same as --name value.
        auto argument = arguments[i];
        juce::String attachedValue;
        auto hasAttachedValue = false;

        // Only arguments with two dashes are split, so an input named a=b.wav stays whole. The cut
        // is at the first "=", so --output=a=b.png names a=b.png.
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            attachedValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasAttachedValue = true;
        }

        // Hands out the option's value and consumes it, by clearing the flag of an attached one or
        // by moving i to the next argument. Call it once per option: a second call would take one
        // argument more. At the end of the line it gives an empty string, which its callers
        // refuse.
        auto value = [&]() -> juce::String {
            if (hasAttachedValue)
            {
                hasAttachedValue = false;
                return attachedValue;
            }

            return i + 1 < arguments.size() ? arguments[++i] : juce::String();
        };

        // -o and --video name where to write.
        auto takeDestination = [&] (const juce::String& option) {
            const auto path = value();

            if (path.isEmpty())
                return juce::Result::fail (option + " needs a path");

            // A relative path starts at the working directory; getChildFile returns an absolute
            // one as it is.
            options.destination = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            destinationsNamed.add (option + " " + path);
            return juce::Result::ok();
        };

        if (argument == "-h" || argument == "--help")
        {
            options.showHelp = true;
        }
        else if (argument == "--version")
        {
            options.showVersion = true;
        }
        else if (argument == "-o" || argument == "--output")
        {
            if (const auto taken = takeDestination ("--output"); taken.failed())
                return taken;
        }
        else if (argument == "--block-size")
        {
            if (! parseInteger (value(), 1, maxBlockSize, options.blockSize))
                return juce::Result::fail ("--block-size needs a whole number from 1 to " + juce::String (maxBlockSize));
        }
        else if (argument == "--channels")
        {
            const auto layout = value();

            if (layout == "mono")
                options.numChannels = 1;
            else if (layout == "stereo")
                options.numChannels = 2;
            else
                return juce::Result::fail ("--channels needs \"mono\" or \"stereo\"");
        }
        else if (argument == "--sheet")
        {
            options.output = Output::contactSheet;
            outputsChosen.add (argument);

            if (! parseInteger (value(), 1, maxSheetTicks, options.sheetTicks))
                return juce::Result::fail ("--sheet needs a number of ticks from 1 to " + juce::String (maxSheetTicks));
        }
        else if (argument == "--at")
        {
            options.output = Output::oneTick;
            outputsChosen.add (argument);

            if (! parseSeconds (value(), options.atSeconds))
                return juce::Result::fail ("--at needs a time in seconds, such as 1.5");
        }
        else if (argument == "--all")
        {
            options.output = Output::everyTick;
            outputsChosen.add (argument);
        }
        else if (argument == "--video")
        {
            options.output = Output::video;
            outputsChosen.add (argument);

            if (const auto taken = takeDestination ("--video"); taken.failed())
                return taken;
        }
        else if (argument == "--lossless")
        {
            options.lossless = true;
        }
        else if (argument == "--scale")
        {
            scaleGiven = true;

            if (! parseInteger (value(), 1, maxScale, options.scale))
                return juce::Result::fail ("--scale needs a whole number from 1 to " + juce::String (maxScale));
        }
        else if (argument == "--size")
        {
            const auto size = value();
            const auto width = size.upToFirstOccurrenceOf ("x", false, false), height = size.fromFirstOccurrenceOf ("x", false, false);

            // The "x" is looked for first, since without one width would be the whole text. The
            // upper bound is left wide so that a well-formed size that is too large gets the range
            // message below. A second "x" ends up in height and fails there.
            if (! size.containsChar ('x') || ! parseInteger (width, 1, std::numeric_limits<int>::max(), options.size.x)
                || ! parseInteger (height, 1, std::numeric_limits<int>::max(), options.size.y))
                return juce::Result::fail ("--size needs a width and a height in pixels, such as 1920x1080");

            // Both ends are allowed. Sides of at least 400 and 300 also ensure that the scale
            // computed after the loop is 1 or more.
            if (options.size.x < editorWidth || options.size.y < editorHeight || options.size.x > maxSize.x || options.size.y > maxSize.y)
                return juce::Result::fail ("--size " + size + " is outside the sizes made, " + juce::String (editorWidth) + "x"
                                           + juce::String (editorHeight) + " to " + juce::String (maxSize.x) + "x" + juce::String (maxSize.y));
        }
        else if (argument == "--jobs")
        {
            if (! parseInteger (value(), 1, maxJobs, options.jobs))
                return juce::Result::fail ("--jobs needs a whole number from 1 to " + juce::String (maxJobs));
        }
        else if (argument.startsWith ("-"))
        {
            // A lone "-" ends here too, and an input whose name starts with a dash has to be given
            // as ./-name.wav.
            return juce::Result::fail ("unknown option " + argument.quoted() + " (see --help)");
        }
        else if (options.input == juce::File())
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
        }
        else
        {
            return juce::Result::fail ("only one input file can be given");
        }

        // Still set only when no branch called value, as for --all=yes. argument has lost its
        // "=yes" by now, so the message names --all alone.
        if (hasAttachedValue)
            return juce::Result::fail (argument + " takes no value");
    }

    // One run writes one thing: a film and another file at once is not something it can do.
    if (destinationsNamed.size() > 1)
        return juce::Result::fail ("a run writes one file or folder: give one of " + destinationsNamed.joinIntoString (" and "));

    if (outputsChosen.size() > 1)
        return juce::Result::fail ("--at, --sheet, --all and --video choose what is written: give one of them, not "
                                   + outputsChosen.joinIntoString (" and "));

    // makeOutput takes the film's container from this extension, so it is settled here, before
    // anything is opened.
    if (options.output == Output::video && ! options.destination.hasFileExtension ("mp4;mkv;webm"))
        return juce::Result::fail ("--video writes .mp4, .mkv or .webm files: name the video with one of those");

    // --size picks the scale: the largest whole one at which the editor's picture fits.
    if (options.size != juce::Point<int>())
    {
        if (scaleGiven)
            return juce::Result::fail ("--size chooses the scale itself: give --size or --scale, not both");

        // The contact sheet is also the default, so --size without --at, --all or --video is
        // refused here too.
        if (options.output == Output::contactSheet)
            return juce::Result::fail ("--size is for --at, --all and --video: a contact sheet has pictures of the editor's own size");

        // yuv420p shares a colour between four pixels: H.264 and VP9 frames have even sides.
        if (options.output == Output::video && ! options.lossless && (options.size.x % 2 != 0 || options.size.y % 2 != 0))
            return juce::Result::fail ("--size " + juce::String (options.size.x) + "x" + juce::String (options.size.y)
                                       + ": H.264 and VP9 films need an even width and height (--lossless takes any)");

        // Integer division tells how often the picture fits each way: 1920x1080 gives min (4, 3) =
        // 3, a picture of 1200x900. maxScale limits --scale alone, so 7680x4320 gives min (19, 14)
        // = 14.
        options.scale = juce::jmin (options.size.x / editorWidth, options.size.y / editorHeight);
    }

    if (options.lossless && options.output != Output::video)
        return juce::Result::fail ("--lossless is for --video");

    if (options.lossless && ! options.destination.hasFileExtension ("mkv"))
        return juce::Result::fail ("--lossless writes Matroska: name the video .mkv");

    // The member's default, scope.png, is meant for a single file. The choice waits until the loop
    // is done, since -o may come after --all.
    if (options.output == Output::everyTick && destinationsNamed.isEmpty())
        options.destination = juce::File::getCurrentWorkingDirectory().getChildFile ("scope-ticks");

    return juce::Result::ok();
}

juce::String RenderOptions::getVersionText()
{
    // Adjacent literals are joined at compile time, so QUARVELSTROM_VERSION has to be defined as a
    // quoted string.
    return "quarvelstrom-render " QUARVELSTROM_VERSION "\n";
}

juce::String RenderOptions::getHelpText()
{
    // The job count stands between two raw strings because it is measured on the machine at hand.
    // The limits in the text, such as 8192, 100 and 256, are typed out and not taken from the
    // constants in RenderOptions, so a change to one of those needs a change here as well.
    return juce::String (R"(Usage: quarvelstrom-render [options] [INPUT]

Plays audio through the Quarvelstrom plug-in as a host would, block by block, and
writes what its editor shows, as 400 x 300 PNG images. The scope's display ticks
every 33 ms of audio time, so the picture for tick n is what the plug-in shows
33 * n ms into playback; rendering runs much faster than real time.

INPUT is a WAV (RF64 and W64 too), AIFF, FLAC, Ogg Vorbis or Opus (chained
streams too), or MP3 file, in any depth libsndfile reads, at 1000 to 768000 Hz.
It is decoded once, as it plays, by a sandboxed process of its own: what plays
is what the file holds, and a header that claims more is reported. Any other
file, or one damaged past reading, is refused with the reason. Without one, a
built-in test signal is played: sine and sawtooth bursts of different levels
with silence between them.

Output (one of):
  --sheet N          a contact sheet of N evenly spaced ticks in one PNG, N from 1
                     to 100 (default 12; an input with fewer ticks shows them all)
  --at SECONDS       the one tick showing at that time of playback (before the
                     first tick at 0.033 s: the first tick)
  --all              every tick, as numbered PNGs in a folder
  --video FILE       a film of every tick with the input's sound: frame n is
                     tick n, shown at 33 * n ms: .mp4 or .mkv (H.264 and AAC)
                     or .webm (VP9 and Opus), made by FFmpeg's ffmpeg
  -o, --output PATH  where to write: a PNG file, or a folder for --all
                     (default scope.png, or scope-ticks for --all)
  --lossless         with --video to an .mkv file: FFV1 and 32-bit float PCM,
                     every pixel and sample exact, whatever the input's samples
  --scale N          pictures and video frames at 1 to 4 times the editor's
                     400 x 300 (default 1)
  --size WxH         pictures and video frames of that size, from 400x300 to
                     7680x4320 (1920x1080, 1080x1080 and 1080x1920, say): the
                     editor's picture at the largest whole scale that fits,
                     centred on black; not for --sheet
  --jobs N           CPUs to keep busy: workers that paint and encode the
                     pictures of --all, or a film's encoders (up to 4 ffmpeg
                     runs at once, and one for the sound); 1 to 256
                     (default: every CPU the run may use, by its
                     affinity and its container's CPU limit; )"
                         + juce::String (getDefaultJobs()) + R"( here)

Host settings:
  --block-size N     samples per block, 1 to 8192 (default 512)
  --channels LAYOUT  mono or stereo (default: mono for a mono input, else stereo;
                     a file of more channels plays its first two)

  -h, --help         show this text
      --version      show the version

Options that take a value accept --name=value too.

Your files are safe: a run never deletes, replaces or empties anything that it
did not create itself. The one exception is a regular file named with -o for a
single image or video, which is replaced, atomically, once it is complete;
through a symbolic link its target is written and the link stays. A folder,
device, FIFO or socket, or the input itself, is refused as an image or video. --all writes only into
a new or empty folder. A failed or interrupted run (Ctrl-C, SIGTERM, SIGHUP)
removes exactly what it wrote and nothing else.

The tool checks that the plug-in's output equals its input sample for sample and
says so. A header that claims more samples than the file holds is reported, and
only the samples present are played. On a terminal, a progress bar with the
rate and the time left goes to stderr.

Exit status: 0 on success; 1 when the input cannot be read or decoded, the output
cannot be written, or the pass-through is not bit-exact; 2 for a bad command line;
128 plus the signal's number when interrupted (130 for Ctrl-C, 143 for SIGTERM).
)");
}
