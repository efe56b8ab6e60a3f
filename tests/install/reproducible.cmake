# Reproducible builds: the module built twice from this source tree, in two folders of different
# names and depths, one after the other, is the same file byte for byte (paths in the debug
# information and the file-name macros are mapped; a PE file takes its time stamp from the
# commit, not from the clock).
#   cmake -DSETTINGS=<build>/tests/install/settings.cmake -P reproducible.cmake
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(work "${KS_WORK_DIR}/reproducible")
file(REMOVE_RECURSE "${work}")

# AddressSanitizer keeps the paths of the layers' header folders, which lie in the build tree
# (cmake/KsSubsystem.cmake): its two builds find the headers in src/ instead, to be comparable.
set(layers "")
if(KS_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    set(layers -DKS_LAYERED_INCLUDES=OFF)
endif()

set(modules "")
foreach(build "${work}/a" "${work}/second/build-folder")
    ks_configure_like_build(configure "${KS_SOURCE_DIR}" "${build}")
    ks_run(output COMMAND ${configure} ${layers} -DKS_WERROR=${KS_WERROR} -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF
                          -DKS_BUILD_EXAMPLES=OFF -DKS_INSTALL=OFF)
    ks_run(output COMMAND "${CMAKE_COMMAND}" --build "${build}" --target kscloud)
    get_filename_component(name "${KS_MODULE_FILE}" NAME)
    list(APPEND modules "${build}/bin/${name}")
    # The clock moves on between the two builds, so a time stamp taken from it differs.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
endforeach()

list(GET modules 0 first)
list(GET modules 1 second)
file(SHA256 "${first}" first_hash)
file(SHA256 "${second}" second_hash)
if(NOT first_hash STREQUAL second_hash)
    execute_process(COMMAND cmp -l "${first}" "${second}" OUTPUT_VARIABLE differences ERROR_QUIET)
    string(SUBSTRING "${differences}" 0 2000 differences)
    message(FATAL_ERROR "the module differs between two builds:\n  ${first} (${first_hash})\n"
                        "  ${second} (${second_hash})\nfirst differing bytes (offset, octal values):\n${differences}")
endif()
# The build folders do not show in the file.
file(STRINGS "${first}" paths REGEX "${work}")
if(paths)
    message(FATAL_ERROR "${first} names its build folder: ${paths}")
endif()
ks_expect_version_marker("${first}")
message(STATUS "two builds of the module are the same file: ${first_hash}")
