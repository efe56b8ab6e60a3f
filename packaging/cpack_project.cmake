# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE); the build writes it with
# the paths of its binaries filled in (packaging/cpack.cmake).
if(CPACK_GENERATOR STREQUAL "DEB")
    # Each package has a summary line of its own, the first line of its description.
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

    # ks_shlibs_depends(<out> <binaries...>): the libraries the binaries need, as Debian names
    # them (dpkg-shlibdeps, from the shlibs of the installed packages).
    function(ks_shlibs_depends out)
        if(NOT CPACK_KS_DPKG_SHLIBDEPS)
            message(FATAL_ERROR "the Debian packages need dpkg-shlibdeps (package dpkg-dev), "
                                "which was not found when the build was configured")
        endif()
        set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
        file(MAKE_DIRECTORY "${work}/debian")
        file(TOUCH "${work}/debian/control")
        execute_process(COMMAND "${CPACK_KS_DPKG_SHLIBDEPS}" -O ${ARGN} WORKING_DIRECTORY "${work}"
                        OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
            message(FATAL_ERROR "dpkg-shlibdeps failed on ${ARGN}:\n${errors}")
        endif()
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endfunction()

    ks_shlibs_depends(ks_depends "$<TARGET_FILE:kscloud>")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ks_depends}")
    ks_shlibs_depends(ks_depends @KS_CPACK_TOOL_FILES@)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
        "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION}), ${ks_depends}")
    # ksvc-http: libcurl's runtime (libcurl4) and the C and C++ runtimes, as it links them.
    if(NOT "@KS_CPACK_HTTP_FILE@" STREQUAL "")
        ks_shlibs_depends(ks_depends "@KS_CPACK_HTTP_FILE@")
        set(CPACK_DEBIAN_HTTP_PACKAGE_DEPENDS "${ks_depends}")
    endif()
endif()
