# How this project makes a VST3 plug-in: the company's identity, the framework's switches, the
# framework's modules compiled with the plug-in's identity, the mended VST3 client, the module's
# export list and, on Windows, its resources. The product and the empty plug-in that the
# benchmarks measure it against are both made here, so that they differ only in their code.
#
#   quarvelstrom_add_plugin (<target> PLUGIN_CODE <code> [FRAMEWORK_OF <plug-in>])
#
# creates the shared code target <target> (the caller adds the processor to it) and the module
# <target>_VST3, whose bundle's path is <target>_VST3's JUCE_PLUGIN_ARTEFACT_FILE. The framework's
# modules are compiled with the plug-in's switches and identity, once: FRAMEWORK_OF names a
# plug-in made before whose compiled modules this one links. Of a plug-in's identity the modules
# read only its name, which only accessibility clients are told; everything else they read is the
# same for every plug-in made here.
set (pluginPackaging "${CMAKE_CURRENT_LIST_DIR}")

function (quarvelstrom_add_plugin target)
    cmake_parse_arguments (ARG "" "PLUGIN_CODE;FRAMEWORK_OF" "" ${ARGN})

    juce_add_plugin (${target}
        PRODUCT_NAME "${target}"
        PLUGIN_NAME "${target}"
        COMPANY_NAME "Brindlemoor"
        COMPANY_WEBSITE "https://brindlemoor.example"
        COMPANY_EMAIL ""
        PLUGIN_MANUFACTURER_CODE Manu
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION ${PROJECT_VERSION}
        FORMATS VST3
        VST3_CATEGORIES Fx
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_link_libraries (${target} PUBLIC quarvelstrom_plugin_framework)

    if (ARG_FRAMEWORK_OF)
        target_link_libraries (${target} PRIVATE "${ARG_FRAMEWORK_OF}_Framework")
    else()
        # Compiled exactly as the shared code's own sources are, and archived into it.
        add_library ("${target}_Framework" OBJECT ${QUARVELSTROM_FRAMEWORK_SOURCES})
        foreach (property IN ITEMS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_OPTIONS)
            set_property (TARGET "${target}_Framework" PROPERTY ${property} "$<TARGET_PROPERTY:${target},${property}>")
        endforeach()
        foreach (property IN ITEMS C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
            get_target_property (value ${target} ${property})
            set_property (TARGET "${target}_Framework" PROPERTY ${property} "${value}")
        endforeach()
        target_link_libraries (${target} PRIVATE "${target}_Framework")
    endif()

    target_include_directories ("${target}_VST3" BEFORE PRIVATE "${QUARVELSTROM_PATCHED_MODULES}")

    if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set (exports "${pluginPackaging}/Quarvelstrom.map")
        target_link_options ("${target}_VST3" PRIVATE "-Wl,--version-script=${exports}")
        set_property (TARGET "${target}_VST3" APPEND PROPERTY LINK_DEPENDS "${exports}")

        # A sanitized module takes the sanitizer's runtime from the sanitized host that loads it,
        # so its references to that runtime stay open when it is linked.
        if (QUARVELSTROM_SANITIZER)
            target_link_options ("${target}_VST3" PRIVATE "-Wl,-z,undefs")
        endif()
    endif()

    if (WIN32)
        # Debian's framework leaves out its own copies of these libraries; the Windows build
        # links static ones, built for it from Debian's sources (scripts/build-windows.sh).
        find_package (PNG REQUIRED)
        find_package (JPEG REQUIRED)
        target_link_libraries (${target} PRIVATE PNG::PNG JPEG::JPEG)

        set (resources "${pluginPackaging}/windows/${target}.rc")
        target_sources ("${target}_VST3" PRIVATE "${resources}")
        set_property (SOURCE "${resources}" APPEND PROPERTY OBJECT_DEPENDS "${pluginPackaging}/windows/${target}.manifest")
        target_link_options ("${target}_VST3" PRIVATE -Wl,--subsystem,windows)

        # The framework announces with a #warning that under MinGW its text goes through GDI,
        # not DirectWrite; that is known and documented, and it would be the build's only warning.
        set_source_files_properties ("${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp" TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS -Wno-cpp)
    endif()
endfunction()

# The framework as this project's plug-ins see it: the audio processors' headers and the switches
# that their code and the framework's sources must agree on.
add_library (quarvelstrom_plugin_framework INTERFACE)
target_compile_definitions (quarvelstrom_plugin_framework INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_FORCE_USE_LEGACY_PARAM_IDS=0
    JUCE_DISPLAY_SPLASH_SCREEN=1)
target_link_libraries (quarvelstrom_plugin_framework INTERFACE
    juce::juce_audio_processors
    quarvelstrom_framework_core)
