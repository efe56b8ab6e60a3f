# kscloud inside a host project's build: add_subdirectory() and FetchContent both give the targets
# of the package; the host project's program, built beside them, drives the module.
#   cmake -DSETTINGS=<build>/tests/install/settings.cmake -P subproject.cmake
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(work "${KS_WORK_DIR}/subproject")
file(REMOVE_RECURSE "${work}")

set(appdata "${work}/appdata")
file(MAKE_DIRECTORY "${appdata}")
foreach(how add_subdirectory FetchContent)
    set(build "${work}/${how}")
    ks_configure_like_build(configure "${CMAKE_CURRENT_LIST_DIR}/subproject" "${build}")
    ks_run(output COMMAND ${configure} "-DKSCLOUD_HOW=${how}" "-DKSCLOUD_SOURCE_DIR=${KS_SOURCE_DIR}")
    # Only what the host's program needs is built: the module, the client library, the program.
    ks_run(output COMMAND "${CMAKE_COMMAND}" --build "${build}" --target host)
    include("${build}/built.cmake")
    # What docs/packaging.md says kscloud builds as a subproject, and nothing else (ksvc-http
    # where it can be built: on Linux only with libcurl's development files).
    list(REMOVE_ITEM KSCLOUD_BUILT ksvc_http)
    if(NOT KSCLOUD_BUILT STREQUAL "kscloud;kshost;ksvc;ksvc-check")
        message(FATAL_ERROR "${how}: kscloud builds '${KSCLOUD_BUILT}', not the module, the client libraries, "
                            "kshost and ksvc-check")
    endif()
    if(NOT MODULE_VARIABLE STREQUAL MODULE)
        message(FATAL_ERROR "${how}: kscloud_MODULE is '${MODULE_VARIABLE}', not the module '${MODULE}'")
    endif()
    get_filename_component(host_dir "${HOST}" DIRECTORY)
    if(NOT EXISTS "${host_dir}/${CLIENT_LIBRARY_NAME}" OR NOT EXISTS "${host_dir}/ksvc-lookup.tsv")
        message(FATAL_ERROR "${how}: kscloud_copy_client_library left no ${CLIENT_LIBRARY_NAME} beside ${HOST}")
    endif()
    ks_check_example(output "${HOST}" "${MODULE}" ENV "KS_COMMON_APPDATA=${appdata}")
endforeach()
message(STATUS "kscloud builds as a subproject both ways, with the package's targets")
