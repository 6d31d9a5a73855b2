#pragma once

#include "Vst3Instance.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

/** The module's bypass parameter, as hosts find it. */
inline constexpr Steinberg::Vst::ParamID bypassId = 0x62797073; // "byps"

/** The built module, loaded once for a test suite as a host loads it, and for each test a
    reference to its factory and, where the suite wants one, an instance made from it. */
class ModuleFixture : public testing::Test
{
protected:
    explicit ModuleFixture (bool makesAnInstance = false)
        : withInstance (makesAnInstance)
    {}

    static void SetUpTestSuite() { module = std::make_unique<Vst3Module> (getBundlePath()); }
    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (module->isLoaded()) << module->getError();
        factory = Steinberg::owned (module->getFactory());
        ASSERT_TRUE (factory);

        if (withInstance)
        {
            instance = std::make_unique<Vst3Instance> (*factory);
            ASSERT_TRUE (instance->isValid());
        }
    }

    /** The built bundle; or, in the tests of an installed release, the one that a host finds
        where hosts look, with no path given. */
    static std::string getBundlePath()
    {
#if QUARVELSTROM_FIND_INSTALLED
        return Vst3Module::findInstalled ("Quarvelstrom");
#else
        return QUARVELSTROM_BUNDLE_PATH;
#endif
    }

    static inline std::unique_ptr<Vst3Module> module;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    std::unique_ptr<Vst3Instance> instance;

private:
    bool withInstance;
};
