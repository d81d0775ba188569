# Runs GENERATOR OUTPUT_DIR and fails unless each of FILES there equals the file of the
# same name in COMMITTED_DIR byte for byte.
file (MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process (COMMAND "${GENERATOR}" "${OUTPUT_DIR}" RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
foreach (name IN LISTS FILES)
    execute_process (COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT_DIR}/${name}" "${COMMITTED_DIR}/${name}"
                     RESULT_VARIABLE different)
    if (different)
        message (FATAL_ERROR "${COMMITTED_DIR}/${name} differs from what ${GENERATOR} writes; regenerate it")
    endif()
endforeach()
