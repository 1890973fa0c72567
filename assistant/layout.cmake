# Lays the assistant out as a companion: cmake -DASSISTANT=<file> -DCOMPANION=<file> -P layout.cmake
# A companion that is not the assistant's copy (a real one put there) is left as it is; the
# assistant's copies are known by a mark beside them.
get_filename_component(folder "${COMPANION}" DIRECTORY)
set(mark "${folder}/.quandle-post-assistant")
if(EXISTS "${COMPANION}" AND NOT EXISTS "${mark}")
    message(STATUS "Kept the companion in place: ${COMPANION}")
    return()
endif()
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ASSISTANT}" "${COMPANION}"
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Could not lay out ${COMPANION}")
endif()
file(TOUCH "${mark}")
