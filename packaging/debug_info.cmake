# ks_install_debug_info(<readelf> <objcopy> <debug root> <binaries...>): writes the debug
# information of each binary to <debug root>/.build-id/NN/NNNN....debug, where debuggers look for
# it by the binary's build ID (run at install time by the debug component).
function(ks_install_debug_info readelf objcopy root)
    foreach(binary IN LISTS ARGN)
        execute_process(COMMAND "${readelf}" -n "${binary}" OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
            message(FATAL_ERROR "${binary} has no build ID: its debug information cannot be found")
        endif()
        set(file "${root}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
        get_filename_component(folder "${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        execute_process(COMMAND "${objcopy}" --only-keep-debug --compress-debug-sections "${binary}" "${file}"
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "objcopy could not take the debug information of ${binary}")
        endif()
        file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        message(STATUS "Installing: ${file} (debug information of ${binary})")
    endforeach()
endfunction()
