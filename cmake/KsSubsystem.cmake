# Layering enforced by the build. Each subsystem of src/ is included as "<folder>/<file>.h",
# but no target sees src/ as a whole: a subsystem's library publishes a folder of the build
# tree that holds only a link to its own source folder. A target therefore finds the headers
# of the subsystems it links, directly or through their public links, and no others, so a
# header included against the direction of the dependencies fails to compile. The tools'
# shared library is published the same way from tools/.
#
# AddressSanitizer records the path of every header that defines a global as the compiler found
# it, unmapped by -ffile-prefix-map, so with these folders in the build tree two such builds in
# two folders differ. Every preset keeps the layers all the same; KS_LAYERED_INCLUDES=OFF finds
# the headers in src/, for the two builds that the reproducibility test compares.
#
#   ks_subsystem_headers(<target> <folder> [BASE <dir>])
#       <folder> below <dir> of the source tree (src unless given), e.g. "log"
option(KS_LAYERED_INCLUDES "Each subsystem library publishes only its own headers" ON)

function(ks_subsystem_headers target folder)
    cmake_parse_arguments(ARG "" "BASE" "" ${ARGN})
    if(NOT ARG_BASE)
        set(ARG_BASE src)
    endif()
    if(KS_LAYERED_INCLUDES)
        set(view "${PROJECT_BINARY_DIR}/subsystem-headers/${target}")
        file(MAKE_DIRECTORY "${view}")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${ARG_BASE}/${folder}" "${view}/${folder}" SYMBOLIC)
    else()
        set(view "${PROJECT_SOURCE_DIR}/${ARG_BASE}")
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "$<BUILD_INTERFACE:${view}>")
    else()
        target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${view}>")
    endif()
endfunction()
