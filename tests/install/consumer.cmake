# The installed package from a host team's side: install the build into a prefix of our own, check
# what is there, build examples/ as a separate project against it, and run that and the installed
# kshost against the installed module.
#   cmake -DSETTINGS=<build>/tests/install/settings.cmake -P consumer.cmake
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(work "${KS_WORK_DIR}/consumer")
set(prefix "${work}/prefix")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

# ---- install ----------------------------------------------------------------------------------
ks_run(output COMMAND "${CMAKE_COMMAND}" --install "${KS_BUILD_DIR}" --prefix "${prefix}" --config "${KS_CONFIG}")
ks_files_under(installed "${prefix}")
ks_expect_layout("the installed prefix" ${installed})

set(module "${prefix}/${KS_INSTALL_MODULE}")
set(client_library "${prefix}/${KS_INSTALL_CLIENT_LIBRARY}")
set(kshost "${prefix}/${KS_INSTALL_KSHOST}")
if(NOT KS_WINDOWS)
    # The installed files are loaded by path and find nothing through a RUNPATH; the module is
    # known by its major version.
    foreach(file "${prefix}/${KS_LIBDIR}/libkscloud.so.${KS_VERSION}" "${client_library}" "${kshost}")
        ks_run(dynamic COMMAND "${KS_READELF}" -d "${file}")
        if(dynamic MATCHES "\\((RPATH|RUNPATH)\\)")
            message(FATAL_ERROR "${file} has a ${CMAKE_MATCH_1}:\n${dynamic}")
        endif()
    endforeach()
    ks_run(dynamic COMMAND "${KS_READELF}" -d "${module}")
    ks_expect_match("${dynamic}" "Library soname: \\[libkscloud\\.so\\.${KS_VERSION_MAJOR}\\]" "${module}")
endif()

# A configuration folder of the test's own (Linux): the log on, to the console, so that the
# installed module shows it read its configuration and traced the ask.
set(appdata "${work}/appdata")
file(WRITE "${appdata}/Kestrune/kshost.ini" "[dump]\nenabled=1\nmode=1\n")
set(env ENV "KS_COMMON_APPDATA=${appdata}")

# ---- a consumer project: examples/ with find_package(kscloud) ----------------------------------
set(consumer "${work}/examples")
ks_configure_like_build(configure "${KS_SOURCE_DIR}/examples" "${consumer}")
list(APPEND configure "-DKSCLOUD_EXAMPLES_WERROR=${KS_WERROR}")
# Native and cross builds alike find the package through CMAKE_PREFIX_PATH, as the examples'
# guide says (the cross toolchain file makes the prefix one of its roots).
list(APPEND configure "-DCMAKE_PREFIX_PATH=${prefix}")
ks_run(output COMMAND ${configure})
ks_run(output COMMAND "${CMAKE_COMMAND}" --build "${consumer}")

get_filename_component(client_name "${client_library}" NAME)
foreach(example kscloud_example_cpp kscloud_example_c)
    set(program "${consumer}/${example}${KS_EXE_SUFFIX}")
    # The package's helper put the installed client library beside the program.
    if(NOT EXISTS "${consumer}/${client_name}" OR NOT EXISTS "${consumer}/ksvc-lookup.tsv")
        message(FATAL_ERROR "kscloud_copy_client_library left no ${client_name} beside ${program}")
    endif()
    ks_check_example(output "${program}" "${module}" ${env})
    if(NOT KS_WINDOWS)
        ks_expect_match("${output}" "\\[----------\\] \\[CLD\\]\\[-SRV-\\] <request>\n" "${program} with the log on")
        ks_expect_match("${output}" "\\[----------\\] \\[CLD\\]\\[-SRV-\\] report - 0 error\\(s\\), 0 warning\\(s\\)"
                        "${program} with the log on")
    endif()
endforeach()

# Without the client library beside it, the module finds none and Init says so (126).
file(REMOVE "${consumer}/${client_name}")
ks_native_path(native_module "${module}")
ks_run(output EXPECT_FAILURE ${env} COMMAND ${KS_EMULATOR} "${consumer}/kscloud_example_c${KS_EXE_SUFFIX}"
       "${native_module}")
ks_expect_match("${output}" "Init failed with 126" "the example without a client library")

# ---- the installed kshost ---------------------------------------------------------------------
ks_run_program(output COMMAND "${kshost}" --version)
ks_expect_match("${output}" "^kshost ${KS_VERSION}\n" "kshost --version")
# kshost finds the module beside itself (on Linux through the link in its private folder).
ks_run_program(output ${env} COMMAND "${kshost}" info)
ks_expect_match("${output}" "module version: ${KS_MODULE_VERSION}\n" "kshost info")
ks_expect_match("${output}" "client library: [^\n]*${client_name}\n" "kshost info")
ks_run_program(output ${env} COMMAND "${kshost}" ask --service echo --text hi)
ks_expect_match("${output}" "answer 0: 3 bytes" "kshost ask")

# ---- pkg-config (Linux): the header's flags and the module's path ---------------------------
if(NOT KS_WINDOWS)
    if(NOT KS_PKG_CONFIG)
        message(FATAL_ERROR "pkg-config is needed to check kscloud.pc")
    endif()
    set(pc ENV "PKG_CONFIG_PATH=${prefix}/${KS_LIBDIR}/pkgconfig")
    ks_run(version ${pc} COMMAND "${KS_PKG_CONFIG}" --modversion kscloud)
    ks_expect_match("${version}" "^${KS_VERSION}\n$" "pkg-config --modversion")
    ks_run(pc_module ${pc} COMMAND "${KS_PKG_CONFIG}" --variable=module kscloud)
    string(STRIP "${pc_module}" pc_module)
    file(REAL_PATH "${pc_module}" pc_module)
    file(REAL_PATH "${module}" real_module)
    if(NOT pc_module STREQUAL real_module)
        message(FATAL_ERROR "pkg-config's module '${pc_module}' is not the installed '${real_module}'")
    endif()
    ks_run(cflags ${pc} COMMAND "${KS_PKG_CONFIG}" --cflags kscloud)
    separate_arguments(cflags UNIX_COMMAND "${cflags}")
    # The C example once more, compiled with nothing but what pkg-config gives.
    set(pc_work "${work}/pkg-config")
    file(MAKE_DIRECTORY "${pc_work}")
    separate_arguments(c_flags UNIX_COMMAND "${KS_C_FLAGS}")
    ks_run(output COMMAND "${KS_C_COMPILER}" -std=c11 ${c_flags} ${cflags} -o "${pc_work}/host_c"
           "${KS_SOURCE_DIR}/examples/host.c" "${KS_SOURCE_DIR}/examples/module_loader_posix.c" -ldl)
    file(COPY "${client_library}" DESTINATION "${pc_work}")
    ks_check_example(output "${pc_work}/host_c" "${module}" ${env})
endif()

message(STATUS "the installed package builds and runs a host: ${prefix}")
