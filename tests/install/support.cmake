# Helpers of the install and package checks (included by the -P scripts of this folder).
cmake_minimum_required(VERSION 3.25)

if(NOT SETTINGS OR NOT EXISTS "${SETTINGS}")
    message(FATAL_ERROR "run with -DSETTINGS=<build>/tests/install/settings.cmake")
endif()
include("${SETTINGS}")
# The module's version as kshost info reads it: from the version resource on Windows (four
# numbers), from the file name on Linux.
if(KS_WINDOWS)
    set(KS_EXE_SUFFIX .exe)
    set(KS_MODULE_VERSION "${KS_VERSION}.0")
else()
    set(KS_EXE_SUFFIX "")
    set(KS_MODULE_VERSION "${KS_VERSION}")
endif()

# ks_run(<out-var> [ENV <name=value>...] [EXPECT_FAILURE] COMMAND <command...>)
# Runs a command, fails the test on a non-zero exit status (or, with EXPECT_FAILURE, on zero),
# and gives back its standard output and error together, CRLF line ends made LF.
function(ks_run out)
    cmake_parse_arguments(RUN "EXPECT_FAILURE" "" "ENV;COMMAND" ${ARGN})
    set(command ${RUN_COMMAND})
    if(RUN_ENV)
        set(command "${CMAKE_COMMAND}" -E env ${RUN_ENV} ${command})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REPLACE "\r\n" "\n" output "${output}")
    list(JOIN RUN_COMMAND " " shown)
    if(RUN_EXPECT_FAILURE AND rc EQUAL 0)
        message(FATAL_ERROR "expected a failure, but it succeeded: ${shown}\n${output}")
    elseif(NOT RUN_EXPECT_FAILURE AND NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${shown}\n${output}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

# ks_run_program(<out-var> [ENV ...] COMMAND <program> <args...>): ks_run for a program of the
# build's platform, under the emulator in the Windows build.
function(ks_run_program out)
    cmake_parse_arguments(RUN "" "" "ENV;COMMAND" ${ARGN})
    set(env "")
    if(RUN_ENV)
        set(env ENV ${RUN_ENV})
    endif()
    ks_run(output ${env} COMMAND ${KS_EMULATOR} ${RUN_COMMAND})
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The path as a program of the build's platform reads it: under Wine, drive Z: is the Unix root.
function(ks_native_path out path)
    if(KS_WINDOWS AND KS_EMULATOR)
        string(REPLACE "/" "\\" path "${path}")
        set(path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# ks_expect_match(<text> <regex> <what>)
function(ks_expect_match text regex what)
    if(NOT text MATCHES "${regex}")
        message(FATAL_ERROR "${what}: no match for '${regex}' in:\n${text}")
    endif()
endfunction()

# The files the package holds, relative to its prefix, sorted.
function(ks_expected_layout out)
    set(files
        "${KS_INCLUDEDIR}/kscloud/kscloud.h"
        "${KS_LIBDIR}/cmake/kscloud/kscloudConfig.cmake"
        "${KS_LIBDIR}/cmake/kscloud/kscloudConfigVersion.cmake"
        "${KS_LIBDIR}/cmake/kscloud/kscloudTargets.cmake"
        "${KS_BINDIR}/ksvc-lookup.tsv")
    foreach(doc README.md host-guide.md configuration.md log-format.md client-library.md)
        list(APPEND files "${KS_DOCDIR}/${doc}")
    endforeach()
    if(KS_WINDOWS)
        list(APPEND files "${KS_BINDIR}/kscloud.dll" "${KS_BINDIR}/kshost.exe" "${KS_BINDIR}/ksvc.dll")
    else()
        list(APPEND files
            "${KS_BINDIR}/kshost" "${KS_BINDIR}/libksvc.so"
            "${KS_LIBDIR}/libkscloud.so" "${KS_LIBDIR}/libkscloud.so.${KS_VERSION_MAJOR}"
            "${KS_LIBDIR}/libkscloud.so.${KS_VERSION}" "${KS_LIBDIR}/pkgconfig/kscloud.pc")
    endif()
    list(SORT files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# ks_expect_layout(<what> <actual files...>): exactly the expected files, nothing more.
function(ks_expect_layout what)
    set(actual ${ARGN})
    list(SORT actual)
    ks_expected_layout(expected)
    if(NOT actual STREQUAL expected)
        set(missing ${expected})
        list(REMOVE_ITEM missing ${actual})
        set(extra ${actual})
        list(REMOVE_ITEM extra ${expected})
        message(FATAL_ERROR "${what}: missing '${missing}', unexpected '${extra}'")
    endif()
endfunction()

# The files under a folder, relative to it (links included, folders not).
function(ks_files_under out root)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# ks_check_example(<out-var> <program> <module> [ENV <name=value>...]): one example host asks
# "echo" through the module and gets its questions back; its output for further checks.
function(ks_check_example out program module)
    ks_native_path(module "${module}")
    ks_run_program(output ${ARGN} COMMAND "${program}" "${module}")
    ks_expect_match("${output}" "ask \"echo\": code 0, status 0\n" "${program}")
    ks_expect_match("${output}" "answer 0: 13 bytes: 68 65 6c 6c 6f 2c 20 63 6c 6f 75 64 00\n" "${program}")
    ks_expect_match("${output}" "answer 1: 3 bytes: 00 ff 10\nthe echo matches the questions" "${program}")
    message(STATUS "${program}: the echo came back through ${module}")
    set(${out} "${output}" PARENT_SCOPE)
endfunction()
