# The framework's modules as this project builds them.
#
# A module names its sources on its interface, so every target that links it would compile it
# again. Here each is compiled once for each configuration that reads different switches:
#   - juce_core reads none of a plug-in's or a host's switches. It is one library,
#     quarvelstrom_framework_core, under everything; the capture layer links nothing else and
#     sees no other module's headers.
#   - The modules above it read the switches of the plug-in they are built into (JucePlugin_*)
#     or a host's (JUCE_PLUGINHOST_VST3). The product compiles them once with its own, which
#     the benchmarks' empty plug-in links too (quarvelstrom_add_plugin), and the framework-hosted
#     test and benchmark compile them once for both (quarvelstrom_framework_host, in tests/support).
# The module targets keep their headers, definitions and system libraries.
#
# Listed by how long they take to compile, longest first: Ninja starts the compiles that are
# ready in the order they are listed, so that the one that takes half of the framework's time
# (juce_gui_basics) does not start last and leave all but one CPU idle at the end of a build.
set (frameworkModules
    juce_gui_basics
    juce_audio_processors
    juce_graphics
    juce_gui_extra
    juce_audio_basics
    juce_data_structures
    juce_events)

set (QUARVELSTROM_FRAMEWORK_SOURCES "")

foreach (module IN LISTS frameworkModules)
    get_target_property (moduleSources ${module} INTERFACE_SOURCES)
    list (APPEND QUARVELSTROM_FRAMEWORK_SOURCES ${moduleSources})
    set_property (TARGET ${module} PROPERTY INTERFACE_SOURCES "")
endforeach()

get_target_property (coreSources juce_core INTERFACE_SOURCES)
set_property (TARGET juce_core PROPERTY INTERFACE_SOURCES "")

add_library (quarvelstrom_framework_core STATIC EXCLUDE_FROM_ALL ${coreSources})
target_link_libraries (quarvelstrom_framework_core
    PRIVATE juce::juce_core
    PUBLIC juce::juce_recommended_config_flags)
target_compile_definitions (quarvelstrom_framework_core
    PUBLIC
        JUCE_USE_CURL=0
        JUCE_DISABLE_JUCE_VERSION_PRINTING=1
    INTERFACE
        $<TARGET_PROPERTY:quarvelstrom_framework_core,COMPILE_DEFINITIONS>)

# Its users see juce_core's headers alone: a folder that holds only that module.
set (coreHeaders "${CMAKE_BINARY_DIR}/framework-core")
file (MAKE_DIRECTORY "${coreHeaders}")
file (CREATE_LINK "${JUCE_MODULES_DIR}/juce_core" "${coreHeaders}/juce_core" SYMBOLIC)
target_include_directories (quarvelstrom_framework_core INTERFACE "${coreHeaders}")

# The warnings our own code is held to: the framework's recommended set.
add_library (quarvelstrom_warning_flags INTERFACE)
target_compile_options (quarvelstrom_warning_flags INTERFACE
    $<TARGET_PROPERTY:juce::juce_recommended_warning_flags,INTERFACE_COMPILE_OPTIONS>)

# RealtimeSanitizer needs a recent clang, and such a clang (19 on) rejects JUCE 7.0.5 at the
# template constructor of AudioPluginInstance that takes a channel-layout array, whose body can
# never compile. GCC and older clangs check it only when it is used, which it never is; parsing
# templates when they are instantiated restores that, for whatever includes the audio
# processors' headers.
# The framework also predates some of this clang's warnings. Its sources are spared
# deprecations (spaced literal operators, the temporary buffer of libstdc++ 12's
# std::stable_sort) and a memset of an SDK type; our files, the two that its headers raise in
# each of them, after our own set, which would turn them back on.
if (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 19)
    target_compile_options (juce_audio_processors INTERFACE -fdelayed-template-parsing)
    target_compile_options (quarvelstrom_framework_core PUBLIC -Wno-deprecated -Wno-nontrivial-memcall)
    target_compile_options (quarvelstrom_warning_flags INTERFACE -Wno-deprecated-literal-operator -Wno-shadow-uncaptured-local)
endif()

include ("${CMAKE_CURRENT_LIST_DIR}/FrameworkPatches.cmake")
