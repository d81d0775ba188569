# The factory presets in the LV2 bundle: after the framework's helper has written the
# bundle's Turtle (its own step after each link of Gloam2_LV2, which runs first), the
# project's tool adds presets.ttl and the presets' entries in manifest.ttl
# (tools/make-lv2-presets). The helper rewrites manifest.ttl whole at every link, so the
# tool runs at every link too; a change of the tool relinks the module, so that both run
# again.
get_target_property (gloam_lv2_uri Gloam2 JUCE_LV2URI)
add_custom_command (TARGET Gloam2_LV2 POST_BUILD
    COMMAND gloam2-make-lv2-presets "$<TARGET_FILE_DIR:Gloam2_LV2>" "${gloam_lv2_uri}"
    VERBATIM)
add_dependencies (Gloam2_LV2 gloam2-make-lv2-presets)
set_property (TARGET Gloam2_LV2 APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:gloam2-make-lv2-presets>)
