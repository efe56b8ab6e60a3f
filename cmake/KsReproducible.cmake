# Reproducible builds: the same commit gives the same module files, whichever folder it is built
# in and whenever.
# - Paths: the source and build folders are recorded as "." in debug information, file-name
#   macros and assertions (-ffile-prefix-map); the build folder is named last so that it wins
#   when it lies inside the source folder.
# - Time: a PE file records its link time. The linker takes SOURCE_DATE_EPOCH instead: from the
#   environment when CMake runs, else the time of the commit checked out, else (a source tarball)
#   the time of its changelog file (taken again at each configuration; KS_SOURCE_DATE_EPOCH in
#   the cache sets it by hand). The version resource records no date.
include_guard(GLOBAL)

set(KS_SOURCE_DATE_EPOCH "" CACHE STRING
    "Seconds since 1970 recorded as the build time; empty: SOURCE_DATE_EPOCH, else the commit's time")
if(NOT KS_SOURCE_DATE_EPOCH STREQUAL "")
    set(ks_epoch "${KS_SOURCE_DATE_EPOCH}")
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ks_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    set(ks_epoch "")
    find_package(Git QUIET)
    if(Git_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE ks_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE ks_git_rc ERROR_QUIET)
        if(NOT ks_git_rc EQUAL 0)
            set(ks_epoch "")
        endif()
    endif()
    if(ks_epoch STREQUAL "")
        file(TIMESTAMP "${PROJECT_SOURCE_DIR}/packaging/changelog" ks_epoch "%s" UTC)
    endif()
endif()
if(NOT ks_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the build time '${ks_epoch}' is not a number of seconds since 1970")
endif()
set(KS_BUILD_EPOCH "${ks_epoch}")

# The PE linker reads SOURCE_DATE_EPOCH from its environment; every target of the project links
# with it (targets take their launcher from these variables when they are created).
if(KS_WINDOWS)
    foreach(language C CXX)
        set(CMAKE_${language}_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env
            "SOURCE_DATE_EPOCH=${KS_BUILD_EPOCH}")
    endforeach()
endif()

# ks_reproducible_options(<interface target>): the path mapping, for everything that links it.
function(ks_reproducible_options target)
    target_compile_options(${target} INTERFACE
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endfunction()
