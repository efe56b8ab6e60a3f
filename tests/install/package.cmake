# The package file CPack makes from the build: a Debian package on Linux, a ZIP for Windows. Its
# files are the install layout; unpacked, its kshost drives its module and client library.
#   cmake -DSETTINGS=<build>/tests/install/settings.cmake -P package.cmake
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(work "${KS_WORK_DIR}/package")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

ks_run(output COMMAND "${KS_CPACK}" --config "${KS_BUILD_DIR}/CPackConfig.cmake" -C "${KS_CONFIG}" -B "${work}")
set(unpacked "${work}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")

if(KS_WINDOWS)
    set(top "kscloud-${KS_VERSION}-win64")
    set(package "${work}/${top}.zip")
    if(NOT EXISTS "${package}")
        message(FATAL_ERROR "cpack made no ${package}:\n${output}")
    endif()
    ks_run(listing COMMAND "${CMAKE_COMMAND}" -E tar tf "${package}")
    string(REGEX MATCHALL "[^\n]+" entries "${listing}")
    # Everything sits in one folder named after the package; folders are listed with a slash.
    set(files "")
    foreach(entry IN LISTS entries)
        if(NOT entry MATCHES "^${top}/(.*)$")
            message(FATAL_ERROR "${package}: '${entry}' is outside ${top}/")
        endif()
        set(file "${CMAKE_MATCH_1}")
        if(NOT file STREQUAL "" AND NOT file MATCHES "/$")
            list(APPEND files "${file}")
        endif()
    endforeach()
    ks_expect_layout("${package}" ${files})
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${package}" WORKING_DIRECTORY "${unpacked}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot unpack ${package}")
    endif()
    # The module, kshost.exe and ksvc.dll together: kshost finds both without being told.
    set(kshost "${unpacked}/${top}/${KS_BINDIR}/kshost.exe")
    set(module_option "")
else()
    if(NOT KS_DPKG_DEB)
        message(FATAL_ERROR "dpkg-deb is needed to check the Debian package")
    endif()
    file(GLOB packages "${work}/kscloud_${KS_VERSION}_*.deb")
    list(LENGTH packages count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one kscloud_${KS_VERSION}_<arch>.deb, cpack made '${packages}':\n${output}")
    endif()
    set(package "${packages}")
    ks_run(control COMMAND "${KS_DPKG_DEB}" --field "${package}" Package Version Architecture Depends)
    ks_expect_match("${control}" "Package: kscloud\n" "${package}")
    ks_expect_match("${control}" "Version: ${KS_VERSION}\n" "${package}")
    ks_expect_match("${control}" "Architecture: amd64\n" "${package}")
    # Worked out from the binaries: the C and C++ runtimes.
    ks_expect_match("${control}" "Depends: [^\n]*libc6" "${package}")
    ks_expect_match("${control}" "Depends: [^\n]*libstdc\\+\\+6" "${package}")

    # Every file under /usr, as the install layout has it.
    ks_run(listing COMMAND "${KS_DPKG_DEB}" --contents "${package}")
    string(REGEX MATCHALL "[^\n]+" rows "${listing}")
    set(files "")
    foreach(row IN LISTS rows)
        # "-rw-r--r-- root/root 1234 2024-01-01 00:00 ./usr/bin/kshost", links with " -> target".
        if(row MATCHES "^[-l][^ ]* .* \\./usr/([^ ]+)")
            list(APPEND files "${CMAKE_MATCH_1}")
        elseif(NOT row MATCHES "^d")
            message(FATAL_ERROR "${package}: unexpected entry '${row}'")
        endif()
    endforeach()
    ks_expect_layout("${package}" ${files})
    ks_run(output COMMAND "${KS_DPKG_DEB}" --extract "${package}" "${unpacked}")
    set(kshost "${unpacked}/usr/${KS_BINDIR}/kshost")
    set(module_option --module "${unpacked}/usr/${KS_LIBDIR}/libkscloud.so.${KS_VERSION_MAJOR}")
endif()

# The packaged files work where they were unpacked.
set(appdata "${work}/appdata")
file(MAKE_DIRECTORY "${appdata}")
ks_run_program(output ENV "KS_COMMON_APPDATA=${appdata}"
               COMMAND "${kshost}" ask ${module_option} --service echo --text packaged)
ks_expect_match("${output}" "answer 0: 9 bytes, text \"packaged\"" "the packaged kshost")
ks_run_program(output ENV "KS_COMMON_APPDATA=${appdata}" COMMAND "${kshost}" info ${module_option})
ks_expect_match("${output}" "module version: ${KS_MODULE_VERSION}\n" "the packaged kshost info")

message(STATUS "${package}: the package holds the install layout and runs")
