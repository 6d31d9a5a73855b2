// The built module, loaded and driven through the VST3 interfaces alone, as a host sees it.

#include "HostParameterChanges.h"
#include "Vst3Instance.h"
#include "ModuleFixture.h"
#include "Vst3Module.h"

#include "public.sdk/source/common/memorystream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace Steinberg;

namespace
{
    // The root unit and the program list must both report this number, since it is how a host gets
    // from the unit to its list.
    constexpr Vst::ProgramListID programListId = 0x70727374; // "prst"

#if defined(_WIN32)
    // COM order: the first word little-endian, the second as its two halves, each little-endian.
    constexpr unsigned char componentId[16] = { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'M', 'a', 'n', 'u', 'L', '8', 'v', '3' };
    // Only the first eight bytes of an identifier differ in order between the two branches; the
    // last eight are the same in both. A change to an identifier has to be made in both branches.
    constexpr unsigned char controllerId[16] = { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 'M', 'a', 'n', 'u', 'L', '8', 'v', '3' };
    constexpr unsigned char processorInterfaceId[16] = { 0xAB, 0xAB, 0x01, 0x01, 0xCD, 0xAB, 0x01, 0xEF, 'M', 'a', 'n', 'u', 'L', '8', 'v', '3' };
    const auto editorPlatformType = kPlatformTypeHWND;
#else
    // The four words of each identifier, big-endian, in order.
    constexpr unsigned char componentId[16] = { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'M', 'a', 'n', 'u', 'L', '8', 'v', '3' };
    constexpr unsigned char controllerId[16] = { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'M', 'a', 'n', 'u', 'L', '8', 'v', '3' };
    constexpr unsigned char processorInterfaceId[16] = { 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xCD, 0xEF, 0x01, 'M', 'a', 'n', 'u', 'L', '8', 'v', '3' };
    const auto editorPlatformType = kPlatformTypeX11EmbedWindowID;
#endif

    // Clears the whole field before copying, so the bytes after the text are zero, as the memcmp
    // checks need. At most size - 1 characters are copied, which keeps the last byte as the
    // terminator; longer text is cut.
    template <size_t size>
    void setText (char8 (&field)[size], const char* text)
    {
        std::memset (field, 0, size);
        std::strncpy (field, text, size - 1);
    }

    // Reads up to the terminating zero, so the field must have one. The cast gives the text the
    // character type of the u"" literals it is compared with.
    std::u16string fromUtf16 (const char16* text)
    {
        return std::u16string (reinterpret_cast<const char16_t*> (text));
    }

    PClassInfo2 expectedClassInfo (const unsigned char (&id)[16], const char* category)
    {
        PClassInfo2 info;
        // The structs are compared with memcmp, which also sees padding and the bytes behind each
        // text, so everything starts from zero.
        std::memset (static_cast<void*> (&info), 0, sizeof (info));
        // The identifier is raw bytes without a terminator, so it is copied by size and not
        // through setText.
        std::memcpy (info.cid, id, sizeof (info.cid));
        info.cardinality = PClassInfo::kManyInstances;
        setText (info.category, category);
        setText (info.name, "Quarvelstrom");
        info.classFlags = 0;
        setText (info.subCategories, "Fx");
        setText (info.vendor, "Brindlemoor");
        setText (info.version, "1.0.0");
        setText (info.sdkVersion, "VST 3.7.2");
        return info;
    }

    /** The module, loaded once for all the tests, and a factory reference held for them. */
    class OwnHost : public ModuleFixture
    {
    };

    // One generator fills the channels in turn, so they differ from each other and swapped
    // channels would show. The same seed gives the same block again; callers pass the block number
    // or state size to vary it.
    Vst3Instance::Channels randomChannels (int numChannels, int numSamples, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        Vst3Instance::Channels channels ((size_t) numChannels, std::vector<float> ((size_t) numSamples));

        for (auto& channel : channels)
            for (auto& s : channel)
                s = sample (random);

        return channels;
    }

    // Makes an output of the same shape filled with 123, not with zeros. The random input stays
    // between -1 and 1, so a sample that process did not write cannot pass for a copied one. At
    // least one channel is needed, because the length is taken from the first.
    Vst3Instance::Channels silentLike (const Vst3Instance::Channels& channels)
    {
        return Vst3Instance::Channels (channels.size(), std::vector<float> (channels.front().size(), 123.0f));
    }
}

TEST_F (OwnHost, FactoryInformationIsExactToTheByte)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    PFactoryInfo expected;
    std::memset (static_cast<void*> (&expected), 0, sizeof (expected));
    setText (expected.vendor, "Brindlemoor");
    setText (expected.url, "https://brindlemoor.example");
    expected.flags = PFactoryInfo::kUnicode;

    // The number is written out beside the kUnicode constant above, so the value a host receives
    // is pinned even if the constant's definition were to change.
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (std::string (info.vendor), "Brindlemoor");
    // Covers every byte of the struct, including those behind the texts, so leftover characters
    // after a terminator fail although the string comparison above would accept them.
    EXPECT_EQ (std::memcmp (&info, &expected, sizeof (info)), 0);

    const char zeros[PFactoryInfo::kEmailSize] = {};
    EXPECT_EQ (std::memcmp (info.email, zeros, sizeof (zeros)), 0);
}

TEST_F (OwnHost, TwoClassesInOrderWithTheirExactInformation)
{
    // Asserted first, because the loop below asks for indexes 0 and 1 without checking the range
    // again.
    ASSERT_EQ (factory->countClasses(), 2);

    auto factory2 = queryInterfaceOf<IPluginFactory2> (factory);
    auto factory3 = queryInterfaceOf<IPluginFactory3> (factory);
    ASSERT_TRUE (factory2);
    ASSERT_TRUE (factory3);

    // The order is part of the check: index 0 must be the component and index 1 the controller.
    const PClassInfo2 expected[] = { expectedClassInfo (componentId, "Audio Module Class"),
                                     expectedClassInfo (controllerId, "Component Controller Class") };

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE (index);
        PClassInfo2 info;
        std::memset (static_cast<void*> (&info), 0xee, sizeof (info)); // so that missing padding shows
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        EXPECT_EQ (std::memcmp (&info, &expected[index], sizeof (info)), 0) << info.category;

        PClassInfo plain;
        // The older and the wide interfaces must describe the same class at the same index. Here
        // the identifier is enough, as the full record has just been compared.
        ASSERT_EQ (factory->getClassInfo (index, &plain), kResultOk);
        EXPECT_EQ (std::memcmp (plain.cid, expected[index].cid, sizeof (plain.cid)), 0);

        PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &wide), kResultOk);
        EXPECT_EQ (fromUtf16 (wide.name), u"Quarvelstrom");
        EXPECT_EQ (fromUtf16 (wide.vendor), u"Brindlemoor");
        EXPECT_EQ (fromUtf16 (wide.version), u"1.0.0");
        EXPECT_EQ (fromUtf16 (wide.sdkVersion), u"VST 3.7.2");
        EXPECT_EQ (std::string (wide.category), expected[index].category);
        EXPECT_EQ (std::string (wide.subCategories), "Fx");
        EXPECT_EQ (wide.classFlags, 0u);
    }
}

TEST_F (OwnHost, TheFactoryIsSharedWhileHeldAndRebuiltIdenticallyAfterward)
{
    PFactoryInfo firstInfo;
    PClassInfo2 firstClasses[2];
    factory->getFactoryInfo (&firstInfo);

    {
        // The inner scope gives this reference back before the counts below are taken. Held any
        // longer, it would turn the expected 3 into 4.
        auto factory2 = queryInterfaceOf<IPluginFactory2> (factory);

        for (int32 i = 0; i < 2; ++i)
            factory2->getClassInfo2 (i, &firstClasses[i]);
    }

    // getFactory hands over a reference of its own even when it returns the existing object, so
    // `again` has to be released by hand.
    auto* again = module->getFactory();
    EXPECT_EQ (again, factory.get());

    // Two references are ours now: adding a third reports three.
    EXPECT_EQ (again->addRef(), 3u);
    // The count falls from 3 to 2 here, and the release after it leaves 1, the one held by the
    // fixture's pointer.
    EXPECT_EQ (again->release(), 2u);
    again->release();

    factory = nullptr; // the last reference: the module destroys its factory

    // Owned again by the fixture's member, so the rest of the test works on the new factory. Its
    // count starts at 1, which is why the next addRef must report 2.
    factory = owned (module->getFactory());
    ASSERT_TRUE (factory);
    EXPECT_EQ (factory->addRef(), 2u);
    factory->release();

    PFactoryInfo info;
    factory->getFactoryInfo (&info);
    // firstInfo and firstClasses are copies in this test's own memory, so they can still be
    // compared after the factory they came from is gone.
    EXPECT_EQ (std::memcmp (&info, &firstInfo, sizeof (info)), 0);

    auto factory2 = queryInterfaceOf<IPluginFactory2> (factory);

    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 classInfo;
        factory2->getClassInfo2 (i, &classInfo);
        EXPECT_EQ (std::memcmp (&classInfo, &firstClasses[i], sizeof (classInfo)), 0);
    }
}

TEST_F (OwnHost, ModuleEntryAndExitSucceedEveryTime)
{
    // Each round enters twice and leaves once, so entry must also succeed when the module has
    // already been entered. Three rounds make six entries and three exits.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (module->callModuleEntry());
        EXPECT_TRUE (module->callModuleEntry());
        EXPECT_TRUE (module->callModuleExit());
    }
}

TEST_F (OwnHost, TheComponentNamesItsControllerAndDeclaresItsBuses)
{
    // OwnHost leaves the fixture's makesAnInstance at false, so the inherited `instance` stays
    // null and the tests here make a local plug-in, which is gone before TearDownTestSuite unloads
    // the module.
    Vst3Instance plugin (*factory);
    ASSERT_TRUE (plugin.isValid());

    TUID named;
    ASSERT_EQ (plugin.component->getControllerClassId (named), kResultOk);
    EXPECT_EQ (std::memcmp (named, controllerId, sizeof (named)), 0);

    // Input and output must match in all but their names: no event bus, and one main audio bus
    // that is stereo and active by default.
    for (auto direction : { Vst::kInput, Vst::kOutput })
    {
        SCOPED_TRACE (direction);
        EXPECT_EQ (plugin.component->getBusCount (Vst::kEvent, direction), 0);
        ASSERT_EQ (plugin.component->getBusCount (Vst::kAudio, direction), 1);

        Vst::BusInfo bus;
        ASSERT_EQ (plugin.component->getBusInfo (Vst::kAudio, direction, 0, bus), kResultOk);
        EXPECT_EQ (fromUtf16 (bus.name), direction == Vst::kInput ? u"Input" : u"Output");
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (bus.busType, Vst::kMain);
        EXPECT_TRUE ((bus.flags & Vst::BusInfo::kDefaultActive) != 0);

        Vst::SpeakerArrangement arrangement = 0;
        ASSERT_EQ (plugin.processor->getBusArrangement (direction, 0, arrangement), kResultOk);
        EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);
    }
}

TEST_F (OwnHost, ComponentAndConnectedControllerReachTheProcessorByItsPrivateIdentifier)
{
    Vst3Instance plugin (*factory);
    ASSERT_TRUE (plugin.isValid());

    // Returns only the result code. A successful queryInterface adds a reference for the caller,
    // so it is released at once; otherwise the plug-in object would outlive its test.
    auto query = [] (FUnknown* object, const unsigned char (&id)[16]) {
        TUID iid;
        std::memcpy (iid, id, sizeof (iid));
        void* found = nullptr;
        const auto result = object->queryInterface (iid, &found);

        if (found != nullptr)
            static_cast<FUnknown*> (found)->release();

        return result;
    };

    EXPECT_EQ (query (plugin.component, processorInterfaceId), kResultOk);
    EXPECT_EQ (query (plugin.controller, processorInterfaceId), kResultOk);

    // Any other identifier is refused: here the same one with its last character changed.
    unsigned char otherId[16];
    // The counter-check: an object that answered every query with kResultOk would pass the two
    // expectations above. One changed byte out of sixteen must be enough for a refusal.
    std::memcpy (otherId, processorInterfaceId, sizeof (otherId));
    otherId[15] = '4';
    EXPECT_NE (query (plugin.component, otherId), kResultOk);
    EXPECT_NE (query (plugin.controller, otherId), kResultOk);
}

TEST_F (OwnHost, TheControllerHasOnlyTheBypassParameterAndNoMidiMapping)
{
    Vst3Instance plugin (*factory);
    ASSERT_TRUE (plugin.isValid());
    ASSERT_EQ (plugin.controller->getParameterCount(), 1);

    Vst::ParameterInfo parameter;
    ASSERT_EQ (plugin.controller->getParameterInfo (0, parameter), kResultOk);
    EXPECT_EQ (parameter.id, bypassId);
    EXPECT_EQ (fromUtf16 (parameter.title), u"Bypass");
    // In VST3 a step count of 1 means a switch with two states, so the normalized values are 0 for
    // off and 1 for on.
    EXPECT_EQ (parameter.stepCount, 1);
    EXPECT_EQ (parameter.defaultNormalizedValue, 0.0);
    EXPECT_EQ (parameter.unitId, Vst::kRootUnitId);
    EXPECT_TRUE ((parameter.flags & Vst::ParameterInfo::kCanAutomate) != 0);
    EXPECT_TRUE ((parameter.flags & Vst::ParameterInfo::kIsBypass) != 0);
    // The controller does have a program list, but it must not offer it through this parameter.
    EXPECT_FALSE ((parameter.flags & Vst::ParameterInfo::kIsProgramChange) != 0);

    // The interface is optional: a controller without it passes, and one that has it must refuse
    // every assignment.
    auto midiMapping = queryInterfaceOf<Vst::IMidiMapping> (plugin.controller);

    if (midiMapping)
    {
        for (int16 channel = 0; channel < 16; ++channel)
        {
            // kCountCtrlNumber also takes in VST3's numbers above 127, such as aftertouch and
            // pitch bend, so those must be unmapped as well.
            for (Vst::CtrlNumber controllerNumber = 0; controllerNumber < Vst::kCountCtrlNumber; ++controllerNumber)
            {
                Vst::ParamID mapped = 0;
                ASSERT_NE (midiMapping->getMidiControllerAssignment (0, channel, controllerNumber, mapped), kResultTrue)
                    << channel << ", " << controllerNumber;
            }
        }
    }
}

TEST_F (OwnHost, OneRootUnitWithOneUnnamedFactoryPreset)
{
    Vst3Instance plugin (*factory);
    auto units = queryInterfaceOf<Vst::IUnitInfo> (plugin.controller);
    ASSERT_TRUE (units);

    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit;
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (fromUtf16 (unit.name), u"Root Unit");
    // Ties the unit to the list checked below; both must carry the same identifier or a host could
    // not match them.
    EXPECT_EQ (unit.programListId, (Vst::ProgramListID) programListId);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list;
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.id, (Vst::ProgramListID) programListId);
    EXPECT_EQ (fromUtf16 (list.name), u"Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name;
    // The call must succeed although the name is empty. The result code is what tells a preset
    // without a name from a preset that does not exist.
    ASSERT_EQ (units->getProgramName (programListId, 0, name), kResultOk);
    EXPECT_EQ (fromUtf16 (name), u"");
}

TEST_F (OwnHost, Processes32BitOnlyWithoutLatencyOrTail)
{
    Vst3Instance plugin (*factory);
    EXPECT_EQ (plugin.processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    // Compared with NE because any code other than kResultTrue is a refusal, whichever one the
    // plug-in picks.
    EXPECT_NE (plugin.processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
    EXPECT_EQ (plugin.processor->getLatencySamples(), 0u);
    EXPECT_EQ (plugin.processor->getTailSamples(), Vst::kNoTail);
}

TEST_F (OwnHost, AcceptsOnlyMatchingMonoAndStereoArrangements)
{
    using namespace Vst::SpeakerArr;

    struct ArrangementCase
    {
        Vst::SpeakerArrangement input, output;
        bool accepted;
    };

    // Matching input and output is not enough: kStereoSurround has two channels like kStereo and
    // is still refused, so the speakers count and not just their number.
    const ArrangementCase cases[] = {
        { kMono, kMono, true },
        { kStereo, kStereo, true },
        { kMono, kStereo, false },
        { kStereo, kMono, false },
        { k30Cine, k30Cine, false },
        { k51, k51, false },
        { kStereoSurround, kStereoSurround, false },
        { kEmpty, kStereo, false },
        { kStereo, kEmpty, false },
        { kEmpty, kEmpty, false },
    };

    // One instance takes all the cases in turn, so the refusals are asked for after mono and
    // stereo have already been accepted.
    Vst3Instance plugin (*factory);

    for (auto testCase : cases)
    {
        // setBusArrangements takes pointers to non-const values, so it gets copies and the case
        // stays intact for the failure message.
        auto input = testCase.input, output = testCase.output;
        const auto result = plugin.processor->setBusArrangements (&input, 1, &output, 1);
        EXPECT_EQ (result == kResultTrue, testCase.accepted) << std::hex << testCase.input << " -> " << testCase.output;
    }
}

TEST_F (OwnHost, ProcessingIsBitExactWithAndWithoutBypass)
{
    for (int numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels);
        Vst3Instance plugin (*factory);
        ASSERT_EQ (plugin.prepare (numChannels, 48000.0, 512), kResultOk);

        for (int block = 0; block < 8; ++block)
        {
            const auto input = randomChannels (numChannels, 512, (unsigned) block);
            auto output = silentLike (input);

            // Made anew for each block and empty except in block 4, so the later blocks bring no
            // change of their own.
            HostParameterChanges changes;

            // Blocks 0 to 3 run before any bypass change. The value 1.0 arrives at the first
            // sample of block 4 and nothing sets it back, so blocks 4 to 7 follow the switch. Both
            // halves must copy the input exactly.
            if (block == 4)
                changes.addPoint (bypassId, 0, 1.0); // bypass on from here

            ASSERT_EQ (plugin.process (input, output, &changes), kResultOk);
            EXPECT_EQ (output, input) << "block " << block;
        }
    }
}

TEST_F (OwnHost, StateRoundTripsAndAnyStreamIsHarmless)
{
    Vst3Instance plugin (*factory);
    ASSERT_EQ (plugin.prepare (2, 44100.0, 256), kResultOk);

    auto* saved = new MemoryStream();
    ASSERT_EQ (plugin.component->getState (saved), kResultOk);

    // Nothing of the processor's own: only the framework's record of the bypass setting.
    const std::string savedBytes (saved->getData(), (size_t) saved->getSize());
    EXPECT_NE (savedBytes.find ("JUCEPrivateData"), std::string::npos);
    EXPECT_NE (savedBytes.find ("Bypass"), std::string::npos);

    // Writing left the position at the end of the stream; without the rewind, setState would find
    // nothing to read.
    saved->seek (0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ (plugin.component->setState (saved), kResultOk);
    // The stream counts its references and starts with one for its creator, so it is released and
    // not deleted.
    saved->release();

    std::mt19937 random (11);

    for (int size : { 0, 1, 7, 64, 4096 })
    {
        std::vector<char> bytes ((size_t) size);

        for (auto& b : bytes)
            b = (char) random();

        // The stream works on the vector's memory without taking it over, so `bytes` must live
        // until the stream is released. With size 0 there is nothing to read at all.
        auto* stream = new MemoryStream (bytes.data(), (TSize) bytes.size());
        // The results of both calls are ignored, since random bytes may be accepted or refused.
        // The test is whether the next block still comes out equal to its input.
        plugin.component->setState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        plugin.controller->setComponentState (stream);
        stream->release();

        const auto input = randomChannels (2, 256, (unsigned) size);
        auto output = silentLike (input);
        ASSERT_EQ (plugin.process (input, output), kResultOk);
        EXPECT_EQ (output, input) << "after a state of " << size << " bytes";
    }
}

TEST_F (OwnHost, TheEditorViewIs400By300AndNotResizable)
{
    Vst3Instance plugin (*factory);
    // The caller owns the returned view, hence the release at the end. It is never attached to a
    // window, so the test needs no display and the size must be known beforehand.
    auto* view = plugin.controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);

    ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 400);
    EXPECT_EQ (size.getHeight(), 300);
    EXPECT_NE (view->canResize(), kResultTrue);
    EXPECT_EQ (view->isPlatformTypeSupported (editorPlatformType), kResultTrue);
    view->release();
}
