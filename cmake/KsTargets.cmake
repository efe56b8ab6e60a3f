# The targets of kscloud's CMake package, defined the same way in the build tree, so that a host
# project gets the same names from find_package(kscloud), add_subdirectory() and FetchContent:
#   kscloud::headers   the headers include/kscloud/kscloud.h, kscloud.hpp and ksvc.hpp (an
#                      interface library)
#   kscloud::module    the module (hosts load it at run time and never link it)
#   kscloud::ksvc      the reference client library; its property KSCLOUD_LOOKUP_TABLE names
#                      the table file that must stay beside it
#   kscloud::kshost    the kshost program
#   kscloud_copy_client_library(<target>)
# and the variables kscloud_MODULE, kscloud_CLIENT_LIBRARY, kscloud_CLIENT_LOOKUP_TABLE and
# kscloud_KSHOST, which in the build tree are generator expressions (for custom commands, tests
# and file(GENERATE)).
include_guard(GLOBAL)

add_library(kscloud_headers INTERFACE)
add_library(kscloud::headers ALIAS kscloud_headers)
target_sources(kscloud_headers INTERFACE
    FILE_SET HEADERS BASE_DIRS "${PROJECT_SOURCE_DIR}/include"
    FILES "${PROJECT_SOURCE_DIR}/include/kscloud/kscloud.h" "${PROJECT_SOURCE_DIR}/include/kscloud/kscloud.hpp"
          "${PROJECT_SOURCE_DIR}/include/kscloud/ksvc.hpp")
set_target_properties(kscloud_headers PROPERTIES EXPORT_NAME headers)

add_library(kscloud::module ALIAS kscloud)
add_library(kscloud::ksvc ALIAS ksvc)
add_executable(kscloud::kshost ALIAS kshost)
# The library copies its table beside itself, into the shared output folder, when it is built.
set_target_properties(ksvc PROPERTIES KSCLOUD_LOOKUP_TABLE "${KS_OUTPUT_DIR}/ksvc-lookup.tsv")

include("${CMAKE_CURRENT_LIST_DIR}/kscloudHelpers.cmake")

# Visible to the project that added kscloud (set in its scope too when there is one).
set(kscloud_VERSION "${PROJECT_VERSION}")
set(kscloud_MODULE "$<TARGET_FILE:kscloud>")
set(kscloud_CLIENT_LIBRARY "$<TARGET_FILE:ksvc>")
set(kscloud_CLIENT_LOOKUP_TABLE "${KS_OUTPUT_DIR}/ksvc-lookup.tsv")
set(kscloud_KSHOST "$<TARGET_FILE:kshost>")
if(NOT PROJECT_IS_TOP_LEVEL)
    foreach(name VERSION MODULE CLIENT_LIBRARY CLIENT_LOOKUP_TABLE KSHOST)
        set(kscloud_${name} "${kscloud_${name}}" PARENT_SCOPE)
    endforeach()
endif()
