# The RealtimeSanitizer build needs a recent clang, and recent clangs reject two lines of
# the framework as Debian ships it: an unused template constructor of AudioPluginInstance
# (juce_AudioPluginInstance.h) that passes an array of unknown size on to AudioProcessor.
#
# For that build only, this makes a copy of Debian's framework modules and CMake package
# inside the build directory, with those two lines removed and the package pointed at the
# copy, and has find_package (JUCE) load the copy. Nothing of it is committed, and every
# other build, and everything that ships, uses Debian's own files with g++.

set (_debian_package_dir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-7.0.5")

if (NOT EXISTS "${_debian_package_dir}/JUCEConfig.cmake")
    message (FATAL_ERROR "Debian's JUCE package was not found in ${_debian_package_dir} (juce-modules-source)")
endif()

file (READ "${_debian_package_dir}/JUCEConfig.cmake" _config)

if (NOT _config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message (FATAL_ERROR "JUCEConfig.cmake does not say where the modules are")
endif()

set (_debian_modules_dir "${CMAKE_MATCH_1}")
set (_copy_dir "${CMAKE_BINARY_DIR}/juce-for-clang")
set (_copied_header "${_copy_dir}/modules/juce_audio_processors/processors/juce_AudioPluginInstance.h")

# Copies only what changed since the last configure, so that the build does not start
# over each time; the edited header is written only when its content differs.
file (COPY "${_debian_modules_dir}/" DESTINATION "${_copy_dir}/modules"
      PATTERN "juce_AudioPluginInstance.h" EXCLUDE)

file (READ "${_debian_modules_dir}/juce_audio_processors/processors/juce_AudioPluginInstance.h" _header)
set (_rejected_lines
"    template <size_t numLayouts>
    AudioPluginInstance (const short channelLayoutList[numLayouts][2]) : AudioProcessor (channelLayoutList) {}
")
string (FIND "${_header}" "${_rejected_lines}" _found_at)

if (_found_at EQUAL -1)
    message (FATAL_ERROR "juce_AudioPluginInstance.h no longer holds the lines this build removes")
endif()

string (REPLACE "${_rejected_lines}" "" _header "${_header}")
file (WRITE "${_copy_dir}/edited/juce_AudioPluginInstance.h" "${_header}")
file (COPY_FILE "${_copy_dir}/edited/juce_AudioPluginInstance.h" "${_copied_header}" ONLY_IF_DIFFERENT)

# The package, with every path to Debian's modules and package files turned to the copy.
file (MAKE_DIRECTORY "${_copy_dir}/package")
file (GLOB _package_files RELATIVE "${_debian_package_dir}" "${_debian_package_dir}/*")

foreach (_file IN LISTS _package_files)
    if (_file MATCHES "\\.cmake$")
        file (READ "${_debian_package_dir}/${_file}" _text)
        string (REPLACE "${_debian_modules_dir}" "${_copy_dir}/modules" _text "${_text}")
        string (REPLACE "${_debian_package_dir}" "${_copy_dir}/package" _text "${_text}")
        file (WRITE "${_copy_dir}/edited/${_file}" "${_text}")
        file (COPY_FILE "${_copy_dir}/edited/${_file}" "${_copy_dir}/package/${_file}" ONLY_IF_DIFFERENT)
    else()
        file (COPY "${_debian_package_dir}/${_file}" DESTINATION "${_copy_dir}/package")
    endif()
endforeach()

set (JUCE_DIR "${_copy_dir}/package" CACHE PATH "The framework's CMake package (a copy for the clang build)" FORCE)
message (STATUS "Building against an edited copy of the framework in ${_copy_dir}")
