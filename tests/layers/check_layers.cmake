# Builds each layer-check target: the control must build, every other must fail because the
# header it includes from a higher layer is not found.
# Run as: cmake -DBUILD_DIR=... -DCONTROL=target -DUPWARD="target=header;..." -P check_layers.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${CONTROL}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CONTROL}: an include within the layers did not build:\n${output}")
endif()
foreach(pair ${UPWARD})
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 target)
    list(GET parts 1 header)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        message(FATAL_ERROR "${target}: the upward include of ${header} built")
    endif()
    string(FIND "${output}" "${header}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${target}: failed, but not on ${header}:\n${output}")
    endif()
    message(STATUS "${target}: ${header} not found, as it must be")
endforeach()
