# One version for the whole project: project(VERSION) in the top CMakeLists.txt. The public
# header states it too (KSCLOUD_VERSION_MAJOR/_MINOR/_PATCH, for hosts that compile against it),
# so the configuration stops when the two disagree.
include_guard(GLOBAL)

set(ks_version_header "${PROJECT_SOURCE_DIR}/include/kscloud/kscloud.h")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ks_version_header}")
file(STRINGS "${ks_version_header}" ks_version_lines
     REGEX "^#[ \t]*define[ \t]+KSCLOUD_VERSION_(MAJOR|MINOR|PATCH)[ \t]")
foreach(part MAJOR MINOR PATCH)
    if(NOT ks_version_lines MATCHES "KSCLOUD_VERSION_${part}[ \t]+([0-9]+)")
        message(FATAL_ERROR "${ks_version_header}: no number for KSCLOUD_VERSION_${part}")
    endif()
    if(NOT CMAKE_MATCH_1 EQUAL PROJECT_VERSION_${part})
        message(FATAL_ERROR "${ks_version_header} says KSCLOUD_VERSION_${part} ${CMAKE_MATCH_1}, "
                            "the project is ${PROJECT_VERSION}: change both together")
    endif()
endforeach()

