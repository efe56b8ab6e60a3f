# The packages CPack makes from the build, checked as a packager and a user meet them.
#   Linux: the Debian packages (five with kscloud-http) hold the components' files, with Debian's
#   fields; their binaries are stripped and the debug package has the information taken out of
#   them; lintian finds no error and only the warnings docs/packaging.md explains; installed with
#   dpkg into a root of the test's own, the packaged kshost drives the packaged module and client
#   library, and, ksvc-http chosen as docs/packaging.md says, loads ksvc-http instead.
#   Windows: the ZIP holds the install layout with stripped binaries, the licence and the sample
#   configuration, and runs unpacked (with ksvc-http.dll as ksvc.dll too); made again with a
#   certificate, its binaries are signed.
#   cmake -DSETTINGS=<build>/tests/install/settings.cmake -P package.cmake
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(work "${KS_WORK_DIR}/package")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

set(cpack "${KS_CPACK}" --config "${KS_BUILD_DIR}/CPackConfig.cmake" -C "${KS_CONFIG}")
ks_run(output COMMAND ${cpack} -B "${work}/plain")

# The sample configuration names every key the module reads (dump.dir as an example left
# commented out), in the one section [dump], and the module reads it as it says: the log off,
# to the file when turned on, in the default folder.
function(ks_check_sample_configuration sample kshost)
    file(STRINGS "${sample}" keys REGEX "^;?[a-z]+=")
    list(TRANSFORM keys REPLACE "^;?([a-z]+)=.*" "\\1")
    list(REMOVE_DUPLICATES keys)
    list(SORT keys)
    if(NOT keys STREQUAL "dir;enabled;mode")
        message(FATAL_ERROR "${sample} names '${keys}', not every key the module reads")
    endif()
    file(STRINGS "${sample}" section REGEX "^\\[")
    if(NOT section STREQUAL "[dump]")
        message(FATAL_ERROR "${sample}: the keys are not in the one section [dump]: '${section}'")
    endif()
    # Where the module looks: under Windows the machine's folder (Wine's C:\ProgramData, which
    # this test holds the lock of), on Linux a folder of the test's own.
    if(KS_WINDOWS)
        set(folder "${KS_WINE_PREFIX}/drive_c/ProgramData/Kestrune")
        set(env "")
    else()
        set(folder "${work}/sample-appdata/Kestrune")
        set(env ENV "KS_COMMON_APPDATA=${work}/sample-appdata")
    endif()
    file(COPY "${sample}" DESTINATION "${folder}")
    ks_run_program(output ${env} COMMAND "${kshost}" info)
    file(REMOVE "${folder}/kshost.ini")
    ks_expect_match("${output}" "log: dump.enabled 0 \\(off\\), dump.mode 4: file\n" "kshost info with ${sample}")
endfunction()

# kshost run from where the package put it, with a configuration folder of the test's own.
function(ks_check_packaged_kshost kshost)
    set(appdata "${work}/appdata")
    file(REMOVE_RECURSE "${appdata}")
    file(MAKE_DIRECTORY "${appdata}")
    set(env ENV "KS_COMMON_APPDATA=${appdata}")
    ks_run_program(output ${env} COMMAND "${kshost}" ask --service echo --text packaged)
    ks_expect_match("${output}" "answer 0: 9 bytes, text \"packaged\"" "the packaged kshost")
    ks_run_program(output ${env} COMMAND "${kshost}" info)
    ks_expect_match("${output}" "module version: ${KS_MODULE_VERSION}\n" "the packaged kshost info")
endfunction()

if(KS_WINDOWS)
    set(top "kscloud-${KS_VERSION}-win64")

    # ks_unpack_zip(<folder>): the ZIP of a cpack run in <folder>, checked and unpacked there;
    # sets <folder>/unpacked/<top>/ as ks_unpacked.
    function(ks_unpack_zip folder)
        set(package "${folder}/${top}.zip")
        if(NOT EXISTS "${package}")
            message(FATAL_ERROR "cpack made no ${package}")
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
        file(MAKE_DIRECTORY "${folder}/unpacked")
        ks_run(output COMMAND "${CMAKE_COMMAND}" -E chdir "${folder}/unpacked" "${CMAKE_COMMAND}" -E tar xf "${package}")
        set(ks_unpacked "${folder}/unpacked/${top}" PARENT_SCOPE)
    endfunction()

    ks_unpack_zip("${work}/plain")
    ks_tool_programs(binaries)
    list(APPEND binaries "${KS_INSTALL_MODULE}" "${KS_INSTALL_CLIENT_LIBRARY}")
    if(KS_HTTP_CLIENT)
        list(APPEND binaries "${KS_INSTALL_HTTP_LIBRARY}")
    endif()
    list(TRANSFORM binaries PREPEND "${ks_unpacked}/")
    foreach(binary IN LISTS binaries)
        # Stripped: no symbol table, no debug sections; and without a certificate, unsigned.
        ks_run(headers COMMAND "${KS_OBJDUMP}" -h "${binary}")
        if(headers MATCHES "(\\.debug_[a-z]+)")
            message(FATAL_ERROR "${binary} is not stripped: it has ${CMAKE_MATCH_1}")
        endif()
        ks_run(symbols COMMAND "${KS_OBJDUMP}" -t "${binary}")
        if(NOT symbols MATCHES "SYMBOL TABLE:\n(no symbols)?\n*$")
            message(FATAL_ERROR "${binary} is not stripped: it has a symbol table")
        endif()
        ks_run(output EXPECT_FAILURE COMMAND "${KS_OSSLSIGNCODE}" verify -in "${binary}")
    endforeach()
    ks_expect_version_marker("${ks_unpacked}/${KS_INSTALL_MODULE}")
    # Stripping kept the module's time stamp, the one of the commit, not the clock's.
    foreach(module "${KS_MODULE_FILE}" "${ks_unpacked}/${KS_INSTALL_MODULE}")
        ks_run(headers COMMAND "${KS_OBJDUMP}" -p "${module}")
        string(REGEX MATCH "\nTime/Date[^\n]*" stamp "${headers}")
        list(APPEND stamps "${stamp}")
    endforeach()
    list(REMOVE_DUPLICATES stamps)
    list(LENGTH stamps count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "stripping changed the module's time stamp: ${stamps}")
    endif()
    file(READ "${ks_unpacked}/LICENSE.txt" licence)
    ks_expect_match("${licence}" "Apache License\n +Version 2\\.0" "${ks_unpacked}/LICENSE.txt")
    ks_check_sample_configuration("${ks_unpacked}/${KS_INSTALL_DOCDIR_RUNTIME}/kshost.ini"
                                  "${ks_unpacked}/${KS_INSTALL_KSHOST}")
    # The module, kshost.exe and ksvc.dll together: kshost finds both without being told.
    ks_check_packaged_kshost("${ks_unpacked}/${KS_INSTALL_KSHOST}")
    if(KS_HTTP_CLIENT)
        # ksvc-http made the client library as docs/packaging.md says: its DLL as ksvc.dll beside
        # kshost.exe and the module, the sample configuration beside it.
        set(chosen "${work}/http-chosen")
        file(MAKE_DIRECTORY "${chosen}")
        file(COPY "${ks_unpacked}/${KS_INSTALL_KSHOST}" "${ks_unpacked}/${KS_INSTALL_MODULE}" DESTINATION "${chosen}")
        file(COPY_FILE "${ks_unpacked}/${KS_INSTALL_HTTP_LIBRARY}" "${chosen}/ksvc.dll")
        file(COPY_FILE "${ks_unpacked}/${KS_INSTALL_DOCDIR_HTTP}/ksvc-http.conf" "${chosen}/ksvc-http.conf")
        get_filename_component(kshost_name "${KS_INSTALL_KSHOST}" NAME)
        ks_check_http_chosen("${chosen}/${kshost_name}")
    endif()

    # Signed: a certificate made for this run, whose key signs every binary of the ZIP (cpack
    # takes "-D VAR=value" as two arguments; "-DVAR=value" is ignored).
    set(keys "${work}/keys")
    file(MAKE_DIRECTORY "${keys}")
    ks_run(output COMMAND "${KS_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kscloud test signing"
           -addext "extendedKeyUsage=codeSigning" -keyout "${keys}/key.pem" -out "${keys}/certificate.pem")
    ks_run(output COMMAND ${cpack} -B "${work}/signed" -D "CPACK_KS_SIGN_CERTIFICATE=${keys}/certificate.pem"
           -D "CPACK_KS_SIGN_KEY=${keys}/key.pem")
    ks_unpack_zip("${work}/signed")
    list(TRANSFORM binaries REPLACE "^${work}/plain/" "${work}/signed/")
    foreach(file IN LISTS binaries)
        ks_run(output COMMAND "${KS_OSSLSIGNCODE}" verify -CAfile "${keys}/certificate.pem" -in "${file}")
        ks_expect_match("${output}" "Signature verification: ok" "${file} in the signed ZIP")
        ks_expect_match("${output}" "CN=kscloud test signing" "${file} in the signed ZIP")
    endforeach()
    # A signed module still loads and answers.
    ks_check_packaged_kshost("${ks_unpacked}/${KS_INSTALL_KSHOST}")
    # A key without its certificate is refused, not ignored.
    ks_run(output EXPECT_FAILURE COMMAND ${cpack} -B "${work}/half" -D "CPACK_KS_SIGN_KEY=${keys}/key.pem")
    message(STATUS "the ZIP holds the install layout, stripped, runs, and is signed when asked")
    return()
endif()

# ---- Debian ------------------------------------------------------------------------------------
set(packages runtime development tools debug)
set(name_runtime "libkscloud${KS_VERSION_MAJOR}")
set(name_development libkscloud-dev)
set(name_tools kscloud-tools)
set(name_debug kscloud-dbg)
set(section_runtime libs)
set(section_development libdevel)
set(section_tools utils)
set(section_debug debug)
set(multiarch_runtime same)
set(multiarch_development same)
set(multiarch_tools foreign)
set(multiarch_debug same)
set(same "\\(= ${KS_VERSION}\\)")
# The C and C++ runtimes as dpkg-shlibdeps names them (the sanitizer builds add theirs).
set(depends_runtime "[^\n]*libc6 \\(")
set(depends_development "${name_runtime} ${same}")
set(depends_tools "${name_runtime} ${same}, [^\n]*libc6 \\(")
set(depends_debug "${name_runtime} ${same}, kscloud-tools ${same}")
if(KS_HTTP_CLIENT)
    list(APPEND packages http)
    set(name_http kscloud-http)
    set(section_http libs)
    set(multiarch_http same)
    # libcurl's runtime, as dpkg-shlibdeps names it, beside the C and C++ runtimes.
    set(depends_http "[^\n]*libc6 \\([^\n]*libcurl4 \\(>= [^\n]*libstdc\\+\\+6")
endif()
set(debs "")
foreach(part IN LISTS packages)
    file(GLOB deb "${work}/plain/${name_${part}}_${KS_VERSION}_*.deb")
    list(LENGTH deb count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one ${name_${part}}_${KS_VERSION}_<arch>.deb, cpack made '${deb}'")
    endif()
    list(APPEND debs "${deb}")
    ks_run(control COMMAND "${KS_DPKG_DEB}" --field "${deb}" Package Version Section Depends Multi-Arch Maintainer)
    ks_expect_match("${control}" "Package: ${name_${part}}\n" "${deb}")
    ks_expect_match("${control}" "Version: ${KS_VERSION}\n" "${deb}")
    ks_expect_match("${control}" "Section: ${section_${part}}\n" "${deb}")
    ks_expect_match("${control}" "Multi-Arch: ${multiarch_${part}}\n" "${deb}")
    ks_expect_match("${control}" "Depends: ${depends_${part}}" "${deb}")

    # The files under /usr; folders aside, and links with " -> target" cut off.
    ks_run(listing COMMAND "${KS_DPKG_DEB}" --contents "${deb}")
    string(REGEX MATCHALL "[^\n]+" rows "${listing}")
    set(files "")
    set(debug_files "")
    foreach(row IN LISTS rows)
        if(row MATCHES "^[-l][^ ]* root/root .* \\./usr/(lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug)$")
            list(APPEND debug_files "${CMAKE_MATCH_1}")
        elseif(row MATCHES "^[-l][^ ]* root/root .* \\./usr/([^ ]+)")
            list(APPEND files "${CMAKE_MATCH_1}")
        elseif(NOT row MATCHES "^d")
            message(FATAL_ERROR "${deb}: unexpected entry '${row}'")
        endif()
    endforeach()
    ks_expect_layout("${deb}" ${files} COMPONENTS ${part})
    set(deb_${part} "${deb}")
endforeach()

# The runtime package tells dpkg what a binary linked to the module needs, and has ldconfig's
# cache renewed by trigger, not by a maintainer script.
set(control "${work}/runtime-control")
ks_run(output COMMAND "${KS_DPKG_DEB}" --control "${deb_runtime}" "${control}")
file(READ "${control}/shlibs" shlibs)
ks_expect_match("${shlibs}" "^libkscloud ${KS_VERSION_MAJOR} ${name_runtime} \\(>= ${KS_VERSION}\\)\n$" "shlibs")
file(READ "${control}/triggers" triggers)
ks_expect_match("${triggers}" "^activate-noawait ldconfig\n$" "triggers")
foreach(script preinst postinst prerm postrm)
    if(EXISTS "${control}/${script}")
        message(FATAL_ERROR "${deb_runtime} has a ${script}")
    endif()
endforeach()

# lintian: no error; a warning only where docs/packaging.md gives the reason for it.
execute_process(COMMAND "${KS_LINTIAN}" --no-cfg --fail-on error ${debs}
                RESULT_VARIABLE rc OUTPUT_VARIABLE findings ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lintian found errors (${rc}):\n${findings}${errors}")
endif()
file(READ "${KS_SOURCE_DIR}/docs/packaging.md" explained)
string(REGEX MATCHALL "(^|\n)W: [^\n]+" warnings "${findings}")
foreach(warning IN LISTS warnings)
    if(NOT warning MATCHES "W: [^:]+: ([a-z0-9-]+)")
        message(FATAL_ERROR "lintian: cannot read '${warning}'")
    endif()
    string(FIND "${explained}" "`${CMAKE_MATCH_1}`" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "lintian warns '${warning}', and docs/packaging.md does not say why")
    endif()
endforeach()

# Installed as dpkg installs them, into a root of the test's own (the system's C and C++ runtimes
# are not in it: their dependencies are forced).
set(root "${work}/root")
file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates" "${root}/var/lib/dpkg/triggers")
file(TOUCH "${root}/var/lib/dpkg/status")
ks_run(output COMMAND "${KS_DPKG}" "--root=${root}" --log=/dev/null --force-not-root --force-depends
       --force-script-chrootless -i ${debs})
ks_run(status COMMAND "${KS_DPKG}" "--root=${root}" --force-not-root -l)
foreach(part IN LISTS packages)
    ks_expect_match("${status}" "\nii  ${name_${part}}[ :]" "dpkg -l in ${root}")
endforeach()

# The binaries as installed: stripped, and the debug package holds what was taken out, found by
# build ID.
set(debug_root "${root}/usr/lib/debug/.build-id")
ks_tool_programs(binaries)
if(KS_HTTP_CLIENT)
    list(APPEND binaries "${KS_INSTALL_HTTP_LIBRARY}")
endif()
foreach(binary "${KS_INSTALL_MODULE}" "${KS_INSTALL_CLIENT_LIBRARY}" ${binaries})
    set(file "${root}/usr/${binary}")
    ks_run(sections COMMAND "${KS_READELF}" -S -n "${file}")
    if(sections MATCHES "(\\.debug_[a-z]+|\\.symtab)")
        message(FATAL_ERROR "${file} is not stripped: it has ${CMAKE_MATCH_1}")
    endif()
    if(NOT sections MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
        message(FATAL_ERROR "${file} has no build ID")
    endif()
    set(debug "${debug_root}/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
    if(NOT EXISTS "${debug}")
        message(FATAL_ERROR "${name_debug} has no debug information for ${binary} (${debug})")
    endif()
    ks_run(sections COMMAND "${KS_READELF}" -S "${debug}")
    ks_expect_match("${sections}" "\\.debug_info" "${debug}, the debug information of ${binary}")
endforeach()
ks_expect_version_marker("${root}/usr/${KS_INSTALL_MODULE}")
ks_check_sample_configuration("${root}/usr/${KS_INSTALL_DOCDIR_RUNTIME}/kshost.ini"
                              "${root}/usr/${KS_BINDIR}/kshost")

# kshost as a user starts it, through /usr/bin; and the checker, through /usr/bin too, checking
# the packaged reference library.
ks_check_packaged_kshost("${root}/usr/${KS_BINDIR}/kshost")
ks_run(output COMMAND "${root}/usr/${KS_BINDIR}/ksvc-check" --only exports
                      "${root}/usr/${KS_INSTALL_CLIENT_LIBRARY}")
ks_expect_match("${output}" "exports" "the packaged ksvc-check")

if(KS_HTTP_CLIENT)
    # kscloud-http's library passes the checker's look at its exports, and becomes the client
    # library kshost loads by the steps of docs/packaging.md: the reference library's file diverted
    # (so that no upgrade of kscloud-tools puts it back), a link in its place, the sample beside;
    # undone, the reference library is back.
    set(tools "/usr/${KS_INSTALL_TOOLSDIR}")
    ks_run(output COMMAND "${root}/usr/${KS_BINDIR}/ksvc-check" --only exports "${root}/usr/${KS_INSTALL_HTTP_LIBRARY}")
    ks_expect_match("${output}" "exports" "the packaged ksvc-check on ksvc-http")
    set(divert "${KS_DPKG}-divert")
    ks_run(output COMMAND "${divert}" "--root=${root}" --local --rename --divert "${tools}/libksvc.so.reference"
                          --add "${tools}/libksvc.so")
    file(CREATE_LINK libksvc-http.so "${root}${tools}/libksvc.so" SYMBOLIC)
    file(COPY_FILE "${root}/usr/${KS_INSTALL_DOCDIR_HTTP}/ksvc-http.conf" "${root}${tools}/ksvc-http.conf")
    ks_check_http_chosen("${root}/usr/${KS_BINDIR}/kshost" "KS_COMMON_APPDATA=${work}/appdata")
    # dpkg knows the diversion: a reinstalled kscloud-tools leaves the link alone.
    ks_run(output COMMAND "${KS_DPKG}" "--root=${root}" --log=/dev/null --force-not-root --force-depends
           --force-script-chrootless -i "${deb_tools}")
    ks_check_http_chosen("${root}/usr/${KS_BINDIR}/kshost" "KS_COMMON_APPDATA=${work}/appdata")
    file(REMOVE "${root}${tools}/libksvc.so")
    ks_run(output COMMAND "${divert}" "--root=${root}" --local --rename --remove "${tools}/libksvc.so")
    ks_check_packaged_kshost("${root}/usr/${KS_BINDIR}/kshost")
endif()
message(STATUS "the Debian packages hold the components, pass lintian, install and run")
