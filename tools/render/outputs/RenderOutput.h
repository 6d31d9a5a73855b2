#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <unordered_set>

//==============================================================================
/**
    Where the render tool writes, and the tool's promise about the user's files: it never
    deletes, replaces or empties anything that it did not create itself, with one
    exception: a regular file named as the destination of a single image is replaced,
    atomically, once the image is ready.

    Each file is written to a temporary file of its own beside its final name and renamed
    into place when it is complete: a single target is synced to the disk first, a folder's
    files all together once they are written. Until keep() is called, destroying the object removes
    exactly what it created (its temporary files, the images it wrote, and the folder if it
    made it), so a failed or interrupted run leaves everything as it found it.

    Every refusal and failure names the path and the reason, the system's own for a failed
    call ("permission denied", "no space left on device").
*/
class RenderOutput
{
public:
    /** Checks that one image may be written to the path: a new file in an existing folder,
        or a regular file to replace (through a symbolic link, to the link's target). Not a
        folder, device, FIFO or socket, and not the input. */
    static juce::Result forImage (const juce::File& path, const juce::File& input, std::unique_ptr<RenderOutput>& result);

    /** Checks that a folder of images may be written: a folder that is made now, or an
        existing empty one. Nothing already in it is touched. */
    static juce::Result forFolder (const juce::File& folder, std::unique_ptr<RenderOutput>& result);

    ~RenderOutput();

    /** The file that forImage() writes, or the folder that forFolder() fills. */
    const juce::File& getTarget() const noexcept { return target; }

    /** Writes the image file: under the given name in a folder, or the image's own target
        when the name is empty. Safe to call from several threads at once. */
    juce::Result write (const juce::String& name, const juce::MemoryBlock& contents);

    /** Makes the temporary file, beside its final place, that a file of the given name (the
        target itself when the name is empty) is written into; for a writer that takes a path. */
    juce::Result beginFile (const juce::String& name, juce::File& temporary);

    /** Moves a complete file made by beginFile() to its name. The target itself is synced to
        the disk first. */
    juce::Result finishFile (const juce::String& name, const juce::File& temporary);

    /** Syncs the files of a folder to the disk, all at once: before success is reported. */
    juce::Result syncWritten();

    /** The run succeeded: what it wrote stays. */
    void keep();

private:
    RenderOutput (const juce::File& targetPath, const juce::File& folderToWriteIn);
    juce::Result probeFolder();
    void removeWhatWasCreated();

    juce::File target, folder;
    bool madeFolder = false, replacesFile = false, kept = false;
    mode_t modeOfReplacedFile = 0;

    std::mutex createdLock;
    std::unordered_set<std::string> created; // final files and temporaries not yet renamed, by path

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderOutput)
};
