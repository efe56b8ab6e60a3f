# Helpers of the install and package checks (included by the -P scripts of this folder).
cmake_minimum_required(VERSION 3.25)

if(NOT SETTINGS OR NOT EXISTS "${SETTINGS}")
    message(FATAL_ERROR "run with -DSETTINGS=<build>/tests/install/settings.cmake")
endif()
include("${SETTINGS}")
# The module's version as kshost info reads it (from the version resource on Windows, from the
# file on Linux), shown alike on both.
set(KS_MODULE_VERSION "${KS_VERSION}")
if(KS_WINDOWS)
    set(KS_EXE_SUFFIX .exe)
else()
    set(KS_EXE_SUFFIX "")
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

# ks_tool_programs(<out>): the programs of the tools component, as installed (relative paths).
function(ks_tool_programs out)
    set(programs ${KS_TOOL_PROGRAMS})
    list(TRANSFORM programs PREPEND "${KS_INSTALL_TOOLSDIR}/")
    list(TRANSFORM programs APPEND "${KS_EXE_SUFFIX}")
    set(${out} "${programs}" PARENT_SCOPE)
endfunction()

# ks_expected_layout(<out> [<component>...]): the files that the components install (by default
# every component of a plain install: runtime, development, tools), relative to the prefix,
# sorted. The debug component's files are named by build ID and checked apart.
function(ks_expected_layout out)
    set(components ${ARGN})
    if(NOT components)
        set(components runtime development tools)
        if(KS_HTTP_CLIENT)
            list(APPEND components http)
        endif()
    endif()
    set(runtime_docs kshost.ini configuration.md log-format.md)
    set(development
        "${KS_INCLUDEDIR}/kscloud/kscloud.h"
        "${KS_INCLUDEDIR}/kscloud/kscloud.hpp"
        "${KS_INCLUDEDIR}/kscloud/ksvc.hpp"
        "${KS_LIBDIR}/cmake/kscloud/kscloudConfig.cmake"
        "${KS_LIBDIR}/cmake/kscloud/kscloudConfigVersion.cmake"
        "${KS_LIBDIR}/cmake/kscloud/kscloudTargets.cmake"
        "${KS_LIBDIR}/cmake/kscloud/kscloudHelpers.cmake")
    foreach(doc README.md host-guide.md client-library.md)
        list(APPEND development "${KS_INSTALL_DOCDIR_DEV}/${doc}")
    endforeach()
    foreach(example CMakeLists.txt host.c host.cpp module_loader.h module_loader_posix.c module_loader_win32.c)
        list(APPEND development "${KS_INSTALL_DOCDIR_DEV}/examples/${example}")
    endforeach()
    ks_tool_programs(tools)
    list(APPEND tools "${KS_INSTALL_CLIENT_LIBRARY}" "${KS_INSTALL_TOOLSDIR}/ksvc-lookup.tsv")
    foreach(doc kshost.md packaging.md)
        list(APPEND tools "${KS_INSTALL_DOCDIR_TOOLS}/${doc}")
    endforeach()
    set(http "${KS_INSTALL_HTTP_LIBRARY}" "${KS_INSTALL_DOCDIR_HTTP}/ksvc-http.md"
             "${KS_INSTALL_DOCDIR_HTTP}/ksvc-http.conf")
    if(KS_WINDOWS)
        set(runtime "${KS_INSTALL_MODULE}" LICENSE.txt)
        set(debug "")
    else()
        set(runtime "${KS_LIBDIR}/libkscloud.so.${KS_VERSION_MAJOR}" "${KS_LIBDIR}/libkscloud.so.${KS_VERSION}")
        list(APPEND development "${KS_LIBDIR}/libkscloud.so" "${KS_LIBDIR}/pkgconfig/kscloud.pc")
        list(APPEND tools "${KS_INSTALL_TOOLSDIR}/libkscloud.so.${KS_VERSION_MAJOR}")
        # Every program on the PATH, with its manual page.
        foreach(program kshost ksvc-check)
            list(APPEND tools "${KS_BINDIR}/${program}" "${KS_MANDIR}/man1/${program}.1.gz")
        endforeach()
        # Debian's files, in every package's documentation folder.
        set(debug "")
        foreach(part runtime development tools debug http)
            if(part STREQUAL "runtime")
                set(folder "${KS_INSTALL_DOCDIR_RUNTIME}")
            elseif(part STREQUAL "development")
                set(folder "${KS_INSTALL_DOCDIR_DEV}")
            elseif(part STREQUAL "tools")
                set(folder "${KS_INSTALL_DOCDIR_TOOLS}")
            elseif(part STREQUAL "http")
                set(folder "${KS_INSTALL_DOCDIR_HTTP}")
            else()
                set(folder "share/doc/kscloud-dbg")
            endif()
            list(APPEND ${part} "${folder}/copyright" "${folder}/changelog.gz")
        endforeach()
    endif()
    foreach(doc IN LISTS runtime_docs)
        list(APPEND runtime "${KS_INSTALL_DOCDIR_RUNTIME}/${doc}")
    endforeach()
    set(files "")
    foreach(component IN LISTS components)
        list(APPEND files ${${component}})
    endforeach()
    list(SORT files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# ks_check_http_chosen(<kshost> <env...>): kshost info, once ksvc-http has been made the client
# library the module loads (with the shipped sample beside it), names it, and finds nothing
# wrong with the sample: verification on.
function(ks_check_http_chosen kshost)
    ks_run_program(output ENV ${ARGN} COMMAND "${kshost}" info)
    ks_expect_match("${output}" "\nclient library: ksvc-http ${KS_VERSION}, configured by [^\n]*ksvc-http\\.conf\n"
                    "kshost info with ksvc-http chosen")
    ks_expect_match("${output}" "\nTLS verification: on\n" "kshost info with ksvc-http chosen")
endfunction()

# ks_expect_layout(<what> <actual files...> [COMPONENTS <component>...]): exactly the expected
# files, nothing more.
function(ks_expect_layout what)
    cmake_parse_arguments(LAYOUT "" "" "COMPONENTS" ${ARGN})
    set(actual ${LAYOUT_UNPARSED_ARGUMENTS})
    list(SORT actual)
    ks_expected_layout(expected ${LAYOUT_COMPONENTS})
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

# ks_expect_version_marker(<file>): the file carries "@(#)kscloud <version>" and a NUL, the bytes
# a reader finds the module's version by.
function(ks_expect_version_marker file)
    file(READ "${file}" content HEX)
    string(HEX "@(#)kscloud ${KS_VERSION}" marker)
    while(TRUE)
        string(FIND "${content}" "${marker}00" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${file} carries no '@(#)kscloud ${KS_VERSION}' and NUL")
        endif()
        # Two hex digits a byte: a match at an odd digit straddles bytes; look on after it.
        math(EXPR odd "${at} % 2")
        if(odd EQUAL 0)
            return()
        endif()
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${content}" ${at} -1 content)
    endwhile()
endfunction()

# ks_configure_like_build(<out-var> <source> <build>): the command that configures another project
# as this build is made: the same generator, configuration, compilers, flags (the sanitizer
# builds: a program that loads an instrumented module is built the same) and toolchain file.
function(ks_configure_like_build out source build)
    set(configure
        "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${KS_GENERATOR}"
        "-DCMAKE_BUILD_TYPE=${KS_CONFIG}"
        "-DCMAKE_C_COMPILER=${KS_C_COMPILER}" "-DCMAKE_CXX_COMPILER=${KS_CXX_COMPILER}"
        "-DCMAKE_C_FLAGS=${KS_C_FLAGS}" "-DCMAKE_CXX_FLAGS=${KS_CXX_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${KS_EXE_LINKER_FLAGS}"
        "-DCMAKE_SHARED_LINKER_FLAGS=${KS_SHARED_LINKER_FLAGS}"
        "-DKS_LAYERED_INCLUDES=${KS_LAYERED_INCLUDES}")
    if(KS_MAKE_PROGRAM)
        list(APPEND configure "-DCMAKE_MAKE_PROGRAM=${KS_MAKE_PROGRAM}")
    endif()
    if(KS_TOOLCHAIN_FILE)
        list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${KS_TOOLCHAIN_FILE}")
    endif()
    set(${out} "${configure}" PARENT_SCOPE)
endfunction()
