#pragma once

#include "Vst3Instance.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <memory>

/** The built module, loaded once for a test suite as a host loads it, and for each test a
    reference to its factory and, where the suite wants one, an instance made from it. */
class ModuleFixture : public testing::Test
{
protected:
    explicit ModuleFixture (bool makesAnInstance = false)
        : withInstance (makesAnInstance)
    {}

    static void SetUpTestSuite() { module = std::make_unique<Vst3Module> (QUARVELSTROM_BUNDLE_PATH); }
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

    static inline std::unique_ptr<Vst3Module> module;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    std::unique_ptr<Vst3Instance> instance;

private:
    bool withInstance;
};
