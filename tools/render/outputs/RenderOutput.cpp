/*
 * Takes each file from a temporary name to its final one and remembers by path what would have to
 * be removed again. The factories check the destination and try out the folder before handing over
 * an object. beginFile() must come before finishFile(), and write() does both around its own
 * writing. The set of created paths is shared by the writing threads and guarded by createdLock.
 * Without a call to keep(), the destructor removes what the set still lists, then the folder if it
 * was made here.
 */
#include "RenderOutput.h"
#include "SystemCalls.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::Result failure (const juce::File& path, const juce::String& reason)
    {
        return juce::Result::fail ("cannot write " + path.getFullPathName().quoted() + ": " + reason);
    }

    juce::String describeNonFile (mode_t mode)
    {
        if (S_ISDIR (mode))
            return "it is a folder";
        if (S_ISCHR (mode) || S_ISBLK (mode))
            return "it is a device";
        if (S_ISFIFO (mode))
            return "it is a FIFO";
        if (S_ISSOCK (mode))
            return "it is a socket";
        return "it is not a regular file";
    }

    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        // Device and inode together identify a file, so another spelling of the path or a hard
        // link to it also matches. A path that cannot be examined counts as different.
        struct stat first, second;
        return stat (a.getFullPathName().toRawUTF8(), &first) == 0 && stat (b.getFullPathName().toRawUTF8(), &second) == 0
               && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    bool isEmptyFolder (const juce::File& folder)
    {
        // A folder that cannot be listed counts as not empty, so forFolder() refuses it.
        auto* listing = opendir (folder.getFullPathName().toRawUTF8());

        if (listing == nullptr)
            return false;

        auto empty = true;

        while (auto* entry = readdir (listing))
            if (strcmp (entry->d_name, ".") != 0 && strcmp (entry->d_name, "..") != 0)
                empty = false;

        closedir (listing);
        return empty;
    }

    /** The mode a newly created file gets: what the user's umask allows of rw-rw-rw-. */
    mode_t newFileMode()
    {
        static const auto mode = [] {
            // The umask can only be read by setting it, so it is 0 for a moment, for the whole
            // process. The static does this once; a mask of 022 gives 0644.
            const auto mask = umask (0);
            umask (mask);
            return (mode_t) (0666 & ~mask);
        }();

        return mode;
    }

}

//==============================================================================
RenderOutput::RenderOutput (const juce::File& targetPath, const juce::File& folderToWriteIn)
    : target (targetPath)
    , folder (folderToWriteIn)
{
    // Works out the mode now, so that later calls from several threads only read it and leave the
    // umask alone.
    newFileMode();
}

RenderOutput::~RenderOutput()
{
    if (! kept)
        removeWhatWasCreated();
}

juce::Result RenderOutput::forImage (const juce::File& path, const juce::File& input, std::unique_ptr<RenderOutput>& result)
{
    auto target = path;
    struct stat info;

    // lstat() looks at the link itself, where stat() would follow it.
    if (lstat (path.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode))
    {
        // Written through: the link stays a link, and its target gets the image.
        auto* resolved = realpath (path.getFullPathName().toRawUTF8(), nullptr);

        if (resolved == nullptr)
            return failure (path, errno == ENOENT ? "it is a symbolic link to a file that does not exist" : SystemCalls::describe (errno));

        // realpath() allocated this string, so it is copied before it is freed.
        target = juce::File (juce::String::fromUTF8 (resolved));
        free (resolved);
    }

    auto replacesFile = false;
    mode_t mode = 0;

    if (stat (target.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (! S_ISREG (info.st_mode))
            return failure (path, describeNonFile (info.st_mode));

        // An input of juce::File() means that there is no file to compare with.
        if (input != juce::File() && isSameFile (target, input))
            return failure (path, "it is the input file");

        replacesFile = true;
        // Only the permission bits, without the file type: 0100640 becomes 0640. beginFile() gives
        // them to the temporary file, since the rename puts a new file in the old one's place.
        mode = info.st_mode & 07777;
    }
    else if (errno != ENOENT)
    {
        return failure (path, SystemCalls::describe (errno));
    }

    if (! target.getParentDirectory().isDirectory())
        return failure (path, "no such folder");

    std::unique_ptr<RenderOutput> output (new RenderOutput (target, target.getParentDirectory()));
    output->replacesFile = replacesFile;
    output->modeOfReplacedFile = mode;

    if (const auto probed = output->probeFolder(); probed.failed())
        return failure (path, probed.getErrorMessage());

    result = std::move (output);
    return juce::Result::ok();
}

juce::Result RenderOutput::forFolder (const juce::File& folder, std::unique_ptr<RenderOutput>& result)
{
    std::unique_ptr<RenderOutput> output (new RenderOutput (folder, folder));
    struct stat info;

    if (stat (folder.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (! S_ISDIR (info.st_mode))
            return failure (folder, "it exists and is not a folder");

        if (! isEmptyFolder (folder))
            return failure (folder, "it exists and is not empty");
    }
    else if (errno != ENOENT)
    {
        return failure (folder, SystemCalls::describe (errno));
    }
    else
    {
        if (! folder.getParentDirectory().isDirectory())
            return failure (folder, "no such folder");

        if (mkdir (folder.getFullPathName().toRawUTF8(), 0777) != 0)
            return failure (folder, SystemCalls::describe (errno));

        // Set only when mkdir() itself succeeded, so a folder that someone else made in the
        // meantime is never removed. If the probe below fails, the destructor takes this one away
        // again.
        output->madeFolder = true;
    }

    if (const auto probed = output->probeFolder(); probed.failed())
        return failure (folder, probed.getErrorMessage());

    result = std::move (output);
    return juce::Result::ok();
}

juce::Result RenderOutput::probeFolder()
{
    // Creating a file is the one sure test that the folder takes new files; found out now,
    // a missing permission costs no rendering.
    auto probe = folder.getChildFile (".quarvelstrom-render-XXXXXX").getFullPathName().toStdString();
    // mkstemp() writes the name it chose over the X's, so it needs the string's own buffer.
    const auto fd = mkstemp (probe.data());

    if (fd < 0)
        return juce::Result::fail (SystemCalls::describe (errno));

    close (fd);
    unlink (probe.c_str());
    return juce::Result::ok();
}

juce::Result RenderOutput::beginFile (const juce::String& name, juce::File& temporary)
{
    const auto destination = name.isEmpty() ? target : folder.getChildFile (name);
    auto path = folder.getChildFile ("." + destination.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const auto fd = mkstemp (path.data());

    if (fd < 0)
        return failure (destination, SystemCalls::describe (errno));

    {
        // Recorded before anything else can fail, so that the destructor finds the file whatever
        // happens next.
        const std::lock_guard<std::mutex> lock (createdLock);
        created.insert (path);
    }

    // mkstemp() creates files that only their owner can read and write, so the intended mode is
    // set here. The error is taken before close() can change errno.
    const auto error = fchmod (fd, name.isEmpty() && replacesFile ? modeOfReplacedFile : newFileMode()) == 0 ? 0 : errno;
    close (fd);
    temporary = juce::File (juce::String::fromUTF8 (path.c_str()));

    if (error != 0)
        return failure (destination, SystemCalls::describe (error));

    return juce::Result::ok();
}

juce::Result RenderOutput::finishFile (const juce::String& name, const juce::File& temporary)
{
    const auto destination = name.isEmpty() ? target : folder.getChildFile (name);
    const auto temporaryPath = temporary.getFullPathName().toStdString();
    const auto finalPath = destination.getFullPathName().toStdString();
    int error = 0;

    // The one file that the user named is on the disk before it takes the name; a folder's
    // images are synced once, together, when they are all written (syncWritten()).
    if (name.isEmpty())
    {
        // fsync() acts on the file, not on what this descriptor wrote, so it also covers data
        // written by an encoder through the path.
        const auto fd = open (temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);

        if (fd < 0 || fsync (fd) != 0)
            error = errno;

        if (fd >= 0)
            close (fd);
    }

    // Only the one file that the user named is replaced; a folder's images take new names.
    const auto replacing = name.isEmpty() && replacesFile;

    // rename() swaps the old file for the new in one step. RENAME_NOREPLACE instead fails with
    // EEXIST if the name has been taken since the check, and so leaves the other file alone.
    if (error == 0
        && (replacing ? rename (temporaryPath.c_str(), finalPath.c_str())
                      : renameat2 (AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE))
               != 0)
        error = errno;

    // Held to the end of the function, so the temporary path leaves the set and the final one
    // enters it under one lock.
    const std::lock_guard<std::mutex> lock (createdLock);
    created.erase (temporaryPath);

    if (error != 0)
    {
        // The path is no longer in the set, so the destructor would not remove it.
        unlink (temporaryPath.c_str());
        return failure (destination, error == EEXIST ? "a file of that name appeared while rendering" : SystemCalls::describe (error));
    }

    // A replaced file is the user's again, now complete; a new one is ours until keep().
    if (! replacing)
        created.insert (finalPath);

    return juce::Result::ok();
}

juce::Result RenderOutput::write (const juce::String& name, const juce::MemoryBlock& contents)
{
    juce::File temporary;

    if (const auto begun = beginFile (name, temporary); begun.failed())
        return begun;

    int error = 0;
    const auto fd = open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);

    if (fd < 0)
        error = errno;
    else
        error = SystemCalls::writeAll (fd, contents.getData(), contents.getSize());

    // Closing can report a write that failed late. An earlier error is kept, as it is the cause.
    if (fd >= 0 && close (fd) != 0 && error == 0)
        error = errno;

    if (error != 0)
    {
        {
            // The lock covers only the set, not the deletion of the file.
            const std::lock_guard<std::mutex> lock (createdLock);
            created.erase (temporary.getFullPathName().toStdString());
        }

        temporary.deleteFile();
        return failure (name.isEmpty() ? target : folder.getChildFile (name), SystemCalls::describe (error));
    }

    return finishFile (name, temporary);
}

juce::Result RenderOutput::syncWritten()
{
    const auto fd = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // syncfs() flushes the whole file system that holds the folder, so one call does for all the
    // images.
    if (fd < 0 || syncfs (fd) != 0)
    {
        const auto error = errno;

        if (fd >= 0)
            close (fd);

        return failure (folder, SystemCalls::describe (error));
    }

    close (fd);
    return juce::Result::ok();
}

void RenderOutput::keep()
{
    kept = true;
}

void RenderOutput::removeWhatWasCreated()
{
    const std::lock_guard<std::mutex> lock (createdLock);

    // The files go first, because rmdir() removes only an empty folder.
    for (const auto& path : created)
        unlink (path.c_str());

    created.clear();

    // Fails, and so leaves it, if anyone else put something into it meanwhile.
    if (madeFolder)
        rmdir (folder.getFullPathName().toRawUTF8());
}
