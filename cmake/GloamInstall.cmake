# What an installation of Gloam2 holds, under the install prefix (/usr in the Debian
# package): the bundles where Linux VST3 and LV2 hosts look (lib/vst3, lib/lv2), the CLAP
# module where CLAP hosts look (lib/clap), the Standalone app as bin/gloam2 and the
# renderer, the desktop entry, icons, AppStream metadata, the app's manual page and the
# copyright. The Debian packaging (debian/) adds what needs the built programs or
# Debian's tools (the renderer's manual page, the changelog, compression, stripping).

# The release date is that of the version's entry in CHANGELOG.md.
string (REPLACE "." "\\." gloam_version_pattern "${PROJECT_VERSION}")
file (STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md gloam_release_heading
      REGEX "^## ${gloam_version_pattern} - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
string (REGEX MATCH "[0-9-]+$" GLOAM_RELEASE_DATE "${gloam_release_heading}")
if (NOT GLOAM_RELEASE_DATE)
    message (WARNING "CHANGELOG.md has no entry \"## ${PROJECT_VERSION} - YYYY-MM-DD\"")
    set (GLOAM_RELEASE_DATE "unreleased")
endif()

set (gloam_linux_resources ${PROJECT_SOURCE_DIR}/resources/linux)
set (gloam_linux_generated ${CMAKE_BINARY_DIR}/linux)
configure_file (${gloam_linux_resources}/gloam2.metainfo.xml.in
                ${gloam_linux_generated}/example.brennow.gloam2.metainfo.xml @ONLY)
configure_file (${gloam_linux_resources}/gloam2.1.in ${gloam_linux_generated}/gloam2.1 @ONLY)

install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Gloam2_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
         DESTINATION lib/vst3)
install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Gloam2_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
         DESTINATION lib/lv2)
install (FILES $<TARGET_FILE:Gloam2_CLAP> DESTINATION lib/clap)
install (PROGRAMS $<TARGET_FILE:Gloam2_Standalone> DESTINATION bin RENAME gloam2)
if (TARGET gloam2-render)
    install (TARGETS gloam2-render RUNTIME DESTINATION bin)
endif()

install (FILES ${gloam_linux_resources}/gloam2.desktop DESTINATION share/applications)
install (DIRECTORY ${gloam_linux_resources}/icons/ DESTINATION share/icons)
install (FILES ${gloam_linux_generated}/example.brennow.gloam2.metainfo.xml DESTINATION share/metainfo)
install (FILES ${gloam_linux_generated}/gloam2.1 DESTINATION share/man/man1)
install (FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION share/doc/gloam2)
