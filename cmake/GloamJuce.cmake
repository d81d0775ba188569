# Two builds of the framework share the settings below:
#  - the plug-in's own copy, compiled into the plug-in targets by juce_add_plugin;
#  - gloam_juce_host, a static library for the renderer, the tests, the tools and the
#    benchmarks, which can also host VST3 and LV2 plug-ins.
# They differ in that hosting and in the plug-in's own JucePlugin_ settings, so the
# plug-in's code is compiled once against each (source/CMakeLists.txt).

set (GLOAM_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_dsp)

# Settings that every copy of the framework and every file of ours is built with.
# JUCE_USE_FLAC differs: the plug-in's copy has none (Debian strips the bundled codec,
# and the plug-in writes no files), gloam_juce_host's writes FLAC through Debian's
# libFLAC for the renderer.
add_library (gloam_juce_settings INTERFACE)
target_compile_definitions (gloam_juce_settings INTERFACE
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

# Hosting VST3 and LV2 plug-ins (the hosted tests, the renderer's --plugin) takes a large
# part of the framework's compile time; a build that needs none of it can leave it out.
option (GLOAM_JUCE_PLUGIN_HOSTING "Build the framework's VST3 and LV2 hosting into gloam_juce_host" ON)

if (GLOAM_JUCE_PLUGIN_HOSTING)
    set (_gloam_hosting 1)
else()
    set (_gloam_hosting 0)
endif()

# The framework's FLAC format includes <FLAC/all.h> and calls the library (libflac-dev).
find_package (PkgConfig REQUIRED)
pkg_check_modules (GLOAM_FLAC REQUIRED IMPORTED_TARGET flac)

add_library (gloam_juce_host STATIC)
target_link_libraries (gloam_juce_host
    PRIVATE
        ${GLOAM_JUCE_MODULES}
    PUBLIC
        gloam_juce_settings
        PkgConfig::GLOAM_FLAC
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        juce::juce_recommended_config_flags)
target_compile_definitions (gloam_juce_host
    PUBLIC
        JUCE_PLUGINHOST_VST3=${_gloam_hosting}
        JUCE_PLUGINHOST_LV2=${_gloam_hosting}
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_FLAC=1
        JUCE_INCLUDE_FLAC_CODE=0
    INTERFACE
        $<TARGET_PROPERTY:gloam_juce_host,COMPILE_DEFINITIONS>)
target_include_directories (gloam_juce_host
    INTERFACE
        $<TARGET_PROPERTY:gloam_juce_host,INCLUDE_DIRECTORIES>)
set_target_properties (gloam_juce_host PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
# The framework's own sources warn a lot under GCC 12; they are not ours to fix.
target_compile_options (gloam_juce_host PRIVATE -w)
