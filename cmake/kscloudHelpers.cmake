# kscloud_copy_client_library(<target>): after each build of the executable <target>, copies the
# reference client library (kscloud::ksvc) and its lookup table beside it, where the module's
# loader looks first. The same function for the installed package and for kscloud built as a
# subproject (where it also builds the library first).
include_guard(GLOBAL)

function(kscloud_copy_client_library target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:kscloud::ksvc>"
                "$<TARGET_PROPERTY:kscloud::ksvc,KSCLOUD_LOOKUP_TABLE>" "$<TARGET_FILE_DIR:${target}>"
        VERBATIM)
    get_target_property(built kscloud::ksvc ALIASED_TARGET)
    if(built)
        add_dependencies(${target} ${built})
    endif()
endfunction()
