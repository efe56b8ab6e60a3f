# What a host team installs, in five components that CPack turns into packages as Debian splits
# them (the layout is cmake/KsLayout.cmake):
#   runtime      the module, with its SONAME link               libkscloud1
#   development  the header, the unversioned link, the CMake    libkscloud-dev
#                package, pkg-config, the example hosts
#   tools        kshost, the reference client library           kscloud-tools
#   debug        the debug information of all three binaries    kscloud-dbg (Linux only; not part
#                of a plain `cmake --install`)
#   http         ksvc-http under its own name                   kscloud-http (packaging/http.cmake)
# On Windows the same rules make one ZIP. Nothing gets a RUNPATH: the module and the client
# library are loaded by path, and none of them links a library of this project.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(ks_package_dir "${PROJECT_BINARY_DIR}/package")

# Stripping rewrites a PE file's header, time stamp included: it takes SOURCE_DATE_EPOCH too
# (cmake --install --strip, and cpack, which installs the same way).
install(CODE "set(ENV{SOURCE_DATE_EPOCH} ${KS_BUILD_EPOCH})" ALL_COMPONENTS)

# ---- runtime ------------------------------------------------------------------------------
# Hosts load the module at run time and never link it, so the Windows import libraries (of the
# module and of the client library) stay out of the default install: they are the component
# "kscloud_import_library" for whoever asks.
if(KS_WINDOWS)
    install(TARGETS kscloud
            RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime
            ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT kscloud_import_library EXCLUDE_FROM_ALL)
else()
    install(TARGETS kscloud
            LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/packaging/kshost.ini" "${PROJECT_SOURCE_DIR}/docs/configuration.md"
              "${PROJECT_SOURCE_DIR}/docs/log-format.md"
        DESTINATION "${KS_INSTALL_DOCDIR_RUNTIME}" COMPONENT runtime)
if(KS_WINDOWS)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
endif()

# ---- tools: kshost and the reference client library, side by side ---------------------------
# A client library beside kshost, in component; on Windows its import library goes with the
# module's, for whoever asks.
function(ks_install_client_library target component)
    if(KS_WINDOWS)
        install(TARGETS ${target}
                RUNTIME DESTINATION "${KS_INSTALL_TOOLSDIR}" COMPONENT ${component}
                ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT kscloud_import_library EXCLUDE_FROM_ALL)
    else()
        install(TARGETS ${target} LIBRARY DESTINATION "${KS_INSTALL_TOOLSDIR}" COMPONENT ${component})
    endif()
endfunction()

install(TARGETS ${KS_TOOL_PROGRAMS} RUNTIME DESTINATION "${KS_INSTALL_TOOLSDIR}" COMPONENT tools)
ks_install_client_library(ksvc tools)
install(FILES "${PROJECT_SOURCE_DIR}/tools/ksvc/ksvc-lookup.tsv" DESTINATION "${KS_INSTALL_TOOLSDIR}"
        COMPONENT tools)

if(NOT KS_WINDOWS)
    # Every program of the tools on the PATH, and the module beside kshost in its private folder,
    # all as relative links (made here, installed as links).
    set(ks_links "${ks_package_dir}/links")
    file(MAKE_DIRECTORY "${ks_links}/bin" "${ks_links}/tools")
    foreach(program IN LISTS KS_TOOL_PROGRAMS)
        file(RELATIVE_PATH ks_to_program "/${CMAKE_INSTALL_BINDIR}" "/${KS_INSTALL_TOOLSDIR}/${program}")
        file(CREATE_LINK "${ks_to_program}" "${ks_links}/bin/${program}" SYMBOLIC)
        install(FILES "${ks_links}/bin/${program}" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
    endforeach()
    # kshost loads the SONAME file beside itself by default.
    file(RELATIVE_PATH ks_to_module "/${KS_INSTALL_TOOLSDIR}" "/${KS_INSTALL_MODULE}")
    get_filename_component(ks_module_name "${KS_INSTALL_MODULE}" NAME)
    file(CREATE_LINK "${ks_to_module}" "${ks_links}/tools/${ks_module_name}" SYMBOLIC)
    install(FILES "${ks_links}/tools/${ks_module_name}" DESTINATION "${KS_INSTALL_TOOLSDIR}" COMPONENT tools)
endif()
# The tools' own page and the packaging page go with the tools.
install(FILES "${PROJECT_SOURCE_DIR}/docs/kshost.md" "${PROJECT_SOURCE_DIR}/docs/packaging.md"
        DESTINATION "${KS_INSTALL_DOCDIR_TOOLS}" COMPONENT tools)

# ---- development: the header, the package configuration, pkg-config, the examples ------------
install(TARGETS kscloud_headers EXPORT kscloudTargets FILE_SET HEADERS COMPONENT development)
install(EXPORT kscloudTargets NAMESPACE kscloud:: DESTINATION "${KS_INSTALL_CMAKEDIR}"
        COMPONENT development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kscloudConfig.cmake.in"
    "${ks_package_dir}/kscloudConfig.cmake"
    INSTALL_DESTINATION "${KS_INSTALL_CMAKEDIR}"
    PATH_VARS KS_INSTALL_MODULE KS_INSTALL_KSHOST KS_INSTALL_CLIENT_LIBRARY KS_INSTALL_LOOKUP_TABLE)
# One major version keeps the interfaces' slot order and the records: a host built against 1.0
# drives every 1.x module.
write_basic_package_version_file("${ks_package_dir}/kscloudConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${ks_package_dir}/kscloudConfig.cmake" "${ks_package_dir}/kscloudConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/kscloudHelpers.cmake"
        DESTINATION "${KS_INSTALL_CMAKEDIR}" COMPONENT development)

# pkg-config, relocatable: every path is found from the file's own folder.
if(NOT KS_WINDOWS)
    file(RELATIVE_PATH KS_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" KS_PC_TO_PREFIX "${KS_PC_TO_PREFIX}")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/kscloud.pc.in" "${ks_package_dir}/kscloud.pc" @ONLY)
    install(FILES "${ks_package_dir}/kscloud.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
            COMPONENT development)
endif()

install(FILES "${PROJECT_SOURCE_DIR}/docs/README.md" "${PROJECT_SOURCE_DIR}/docs/host-guide.md"
              "${PROJECT_SOURCE_DIR}/docs/client-library.md"
        DESTINATION "${KS_INSTALL_DOCDIR_DEV}" COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt" "${PROJECT_SOURCE_DIR}/examples/host.c"
              "${PROJECT_SOURCE_DIR}/examples/host.cpp" "${PROJECT_SOURCE_DIR}/examples/module_loader.h"
              "${PROJECT_SOURCE_DIR}/examples/module_loader_posix.c"
              "${PROJECT_SOURCE_DIR}/examples/module_loader_win32.c"
        DESTINATION "${KS_INSTALL_DOCDIR_DEV}/examples" COMPONENT development)

# ---- http: ksvc-http under its own name, its page and sample configuration -------------------
include("${PROJECT_SOURCE_DIR}/packaging/http.cmake")

# ---- Debian's files: copyright and changelog in every package, the debug information ---------
if(NOT KS_WINDOWS)
    include("${PROJECT_SOURCE_DIR}/packaging/debian.cmake")
endif()

include("${PROJECT_SOURCE_DIR}/packaging/cpack.cmake")
