#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The release as a user's system holds it once the package is installed or the archive
// unpacked: the host finds the bundle in the folders where hosts look, and nowhere else.
// The rest of this binary's tests then drive the module found there as the built one is driven.
TEST (InstalledModule, HostFindsTheBundleWhereHostsLook)
{
    const auto* expected = std::getenv ("QUARVELSTROM_EXPECTED_BUNDLE");
    ASSERT_NE (expected, nullptr) << "QUARVELSTROM_EXPECTED_BUNDLE names where the release put the bundle";

    std::string searched;

    for (const auto& folder : Vst3Module::getSearchFolders())
        searched += " " + folder;

    EXPECT_EQ (Vst3Module::findInstalled ("Quarvelstrom"), expected) << "searched:" << searched;
    EXPECT_EQ (Vst3Module::findInstalled ("NoSuchPlugin"), "");
}
