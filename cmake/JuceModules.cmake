# Compiles the JUCE modules the program uses straight from a JUCE 8 modules folder into one
# static library, `zq_juce`. JUCE's own CMake helpers need juceaide, which the Debian trixie
# build cannot run on bookworm, so the module sources are compiled directly.

set(ZQ_JUCE_MODULES_DIR "${CMAKE_SOURCE_DIR}/build/_deps/root/usr/share/juce/modules"
    CACHE PATH "Folder holding the JUCE 8 modules (juce_core, juce_events, ...)")
set(ZQ_FST_INCLUDE_DIR "${CMAKE_SOURCE_DIR}/build/_deps/root/usr/include"
    CACHE PATH "Folder holding pluginterfaces/fst (the free VST2 ABI headers)")

if (NOT EXISTS "${ZQ_JUCE_MODULES_DIR}/juce_core/juce_core.h")
    message (FATAL_ERROR "No JUCE modules in ZQ_JUCE_MODULES_DIR=${ZQ_JUCE_MODULES_DIR}. "
                         "Run scripts/setup.sh, or point ZQ_JUCE_MODULES_DIR at a JUCE 8 modules folder.")
endif()

set (zqJuceModules juce_core juce_events juce_graphics juce_data_structures
                   juce_gui_basics juce_gui_extra juce_audio_basics juce_audio_processors)

set (zqJuceSources)
foreach (module IN LISTS zqJuceModules)
    file (GLOB moduleSources "${ZQ_JUCE_MODULES_DIR}/${module}/${module}*.cpp"
                             "${ZQ_JUCE_MODULES_DIR}/${module}/${module}*.c")
    foreach (source IN LISTS moduleSources)
        # On macOS a module's Objective-C++ twin replaces its .cpp file.
        string (REGEX REPLACE "\\.cpp$" ".mm" objcSource "${source}")
        if (APPLE AND EXISTS "${objcSource}")
            set (source "${objcSource}")
        endif()
        list (APPEND zqJuceSources "${source}")
    endforeach()
endforeach()

add_library (zq_juce STATIC ${zqJuceSources})

# JUCE's VST host narrates every load on standard error ("Attempting to load VST: ..."), which
# would bury the command-line scanner's progress line.
set_source_files_properties ("${ZQ_JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp"
                             "${ZQ_JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.mm"
                             PROPERTIES COMPILE_DEFINITIONS VST_LOGGING=0)

# JUCE is third-party code: its own warnings are not ours to fix.
target_compile_options (zq_juce PRIVATE -w)

target_include_directories (zq_juce SYSTEM PUBLIC
    "${ZQ_JUCE_MODULES_DIR}"
    "${ZQ_JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK"
    "${CMAKE_SOURCE_DIR}/source/vst2"
    "${ZQ_FST_INCLUDE_DIR}")

foreach (module IN LISTS zqJuceModules)
    target_compile_definitions (zq_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

target_compile_definitions (zq_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_PLUGINHOST_VST=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    # Lets the tests pump the message loop; the program itself runs no modal loop.
    JUCE_MODAL_LOOPS_PERMITTED=1)

if (APPLE)
    target_compile_definitions (zq_juce PUBLIC JUCE_PLUGINHOST_AU=1)
    target_link_libraries (zq_juce PUBLIC
        "-framework Accelerate" "-framework AudioToolbox" "-framework Carbon" "-framework Cocoa"
        "-framework CoreAudio" "-framework CoreAudioKit" "-framework CoreMIDI" "-framework IOKit"
        "-framework Metal" "-framework MetalKit" "-framework QuartzCore" "-framework Security"
        "-framework WebKit" "-framework UniformTypeIdentifiers")
else()
    find_package (PkgConfig REQUIRED)
    pkg_check_modules (ZQ_FONTS REQUIRED IMPORTED_TARGET freetype2 fontconfig)
    find_package (Threads REQUIRED)
    target_link_libraries (zq_juce PUBLIC PkgConfig::ZQ_FONTS z png jpeg Threads::Threads ${CMAKE_DL_LIBS} rt)
endif()
