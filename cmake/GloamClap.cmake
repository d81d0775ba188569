# The CLAP format: Gloam2_CLAP, a module built by clap-juce-extensions' wrapper around the
# plug-in's shared code (the Gloam2 target that juce_add_plugin makes), so the framework is
# compiled once for all four formats: the module adds one source file, the wrapper. The
# wrapper, the CLAP headers and clap-helpers are the copies in
# third_party/clap-juce-extensions (see its README.md).
#
# These lines stand in for the wrapper's own top-level CMakeLists.txt, which also brings
# its examples, a package download and install rules for the CLAP headers; only the
# library targets it defines are made here, under the same names, and its function
# clap_juce_extensions_plugin (cmake/ClapTargetHelpers.cmake) is used as it is.

set (gloam_clap_dir ${PROJECT_SOURCE_DIR}/third_party/clap-juce-extensions)

add_library (clap INTERFACE)
target_include_directories (clap SYSTEM INTERFACE ${gloam_clap_dir}/clap-libs/clap/include)
add_library (clap-core ALIAS clap)

add_library (clap-helpers INTERFACE)
target_include_directories (clap-helpers SYSTEM INTERFACE ${gloam_clap_dir}/clap-libs/clap-helpers/include)
target_link_libraries (clap-helpers INTERFACE clap)

# The wrapper's extension classes: the CLAP instance's processor (source/processor/
# ClapProcessor.h) answers the wrapper's voice-info and note-dialect questions through them.
add_library (clap_juce_extensions STATIC ${gloam_clap_dir}/src/extensions/clap-juce-extensions.cpp)
target_include_directories (clap_juce_extensions PUBLIC ${gloam_clap_dir}/include)
target_compile_definitions (clap_juce_extensions PUBLIC HAS_CLAP_JUCE_EXTENSIONS=1)
target_link_libraries (clap_juce_extensions PUBLIC clap-core clap-helpers)
set_target_properties (clap_juce_extensions PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    CXX_VISIBILITY_PRESET hidden)

add_library (clap_juce_sources INTERFACE)
set_property (TARGET clap_juce_sources PROPERTY CXX_STANDARD ${CMAKE_CXX_STANDARD})
set_property (TARGET clap_juce_sources PROPERTY CLAP_JUCE_SOURCE_DIR ${gloam_clap_dir})
target_sources (clap_juce_sources INTERFACE ${gloam_clap_dir}/src/wrapper/clap-juce-wrapper.cpp)
target_include_directories (clap_juce_sources INTERFACE ${gloam_clap_dir}/include)

include (${gloam_clap_dir}/cmake/ClapTargetHelpers.cmake)
