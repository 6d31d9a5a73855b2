# The framework's VST3 client, its message manager and a core routine, with the faults that a host can reach
# through our module mended (packaging/framework-patches/, one fault per patch). Debian's
# modules are copied into the build tree and patched at configure time, and everything compiles
# those copies; the system's JUCE stays untouched. A patch that does not apply stops the
# configure, so that a different framework cannot slip through unpatched.
find_program (QUARVELSTROM_PATCH patch REQUIRED)

set (QUARVELSTROM_PATCHED_MODULES "${CMAKE_BINARY_DIR}/framework-patched")
set (staging "${QUARVELSTROM_PATCHED_MODULES}/staging")
file (GLOB patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/framework-patches/*.patch")
list (SORT patches)

set (patchedModules juce_audio_plugin_client juce_events juce_core)

file (REMOVE_RECURSE "${staging}")

foreach (module IN LISTS patchedModules)
    file (COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${staging}")
endforeach()

foreach (patchFile IN LISTS patches)
    get_filename_component (patchName "${patchFile}" NAME)
    execute_process (COMMAND "${QUARVELSTROM_PATCH}" --batch --forward --silent -p1 -i "${patchFile}"
                     WORKING_DIRECTORY "${staging}"
                     RESULT_VARIABLE patchResult
                     OUTPUT_VARIABLE patchOutput
                     ERROR_VARIABLE patchOutput)

    if (NOT patchResult EQUAL 0)
        message (FATAL_ERROR "The framework patch ${patchName} does not apply to the modules in ${JUCE_MODULES_DIR}:\n${patchOutput}")
    endif()
endforeach()

# Copied on only where a file changed, so that a reconfigure rebuilds nothing.
file (GLOB_RECURSE stagedFiles RELATIVE "${staging}" "${staging}/*")

foreach (stagedFile IN LISTS stagedFiles)
    get_filename_component (stagedFolder "${QUARVELSTROM_PATCHED_MODULES}/${stagedFile}" DIRECTORY)
    file (MAKE_DIRECTORY "${stagedFolder}")
    file (COPY_FILE "${staging}/${stagedFile}" "${QUARVELSTROM_PATCHED_MODULES}/${stagedFile}" ONLY_IF_DIFFERENT)
endforeach()

# The wrappers compile the copy, and find its headers ahead of the system's (quarvelstrom_add_plugin):
# the client includes some of them by their module path, and each must be one file, not two.
set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY
              INTERFACE_SOURCES "${QUARVELSTROM_PATCHED_MODULES}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")

# The message manager is compiled into every build of the framework (Framework.cmake); each
# compiles the copy. Its headers are unchanged, so the system's serve everyone else.
list (TRANSFORM QUARVELSTROM_FRAMEWORK_SOURCES
      REPLACE "^${JUCE_MODULES_DIR}/juce_events/" "${QUARVELSTROM_PATCHED_MODULES}/juce_events/")

# So is the core library, under everything (Framework.cmake). The unity source includes its
# own folder's files, so the copy compiles the patched ones.
get_target_property (coreLibrarySources quarvelstrom_framework_core SOURCES)
list (TRANSFORM coreLibrarySources
      REPLACE "^${JUCE_MODULES_DIR}/juce_core/" "${QUARVELSTROM_PATCHED_MODULES}/juce_core/")
set_property (TARGET quarvelstrom_framework_core PROPERTY SOURCES ${coreLibrarySources})
