# Layering enforced by the build. Each subsystem of src/ is included as "<folder>/<file>.h",
# but no target sees src/ as a whole: a subsystem's library publishes a folder of the build
# tree that holds only a link to its own source folder. A target therefore finds the headers
# of the subsystems it links, directly or through their public links, and no others, so a
# header included against the direction of the dependencies fails to compile.
#
#   ks_subsystem_headers(<target> <folder>)   <folder> below src/, e.g. "log"
function(ks_subsystem_headers target folder)
    set(view "${PROJECT_BINARY_DIR}/subsystem-headers/${target}")
    file(MAKE_DIRECTORY "${view}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${view}/${folder}" SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "$<BUILD_INTERFACE:${view}>")
    else()
        target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${view}>")
    endif()
endfunction()
