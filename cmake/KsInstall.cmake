# What a host team installs: the module, kshost, the reference client library, the header, a CMake
# package (find_package(kscloud)) and, on Linux, a pkg-config file; CPack makes a Debian package on
# Linux and a ZIP for Windows from the same rules.
#
# Layout. The module's loader looks for the client library beside the host executable first, so
# kshost and the reference client library (with its lookup table) always share bin/. On Windows
# the module joins them there, as a host expects; on Linux it goes to lib/ with its versioned name
# and SONAME. Nothing gets a RUNPATH: the module and the client library are loaded by path, and
# none of them links a library of this project.
#
#   Linux                                    Windows
#   bin/kshost                               bin/kshost.exe
#   bin/libksvc.so, bin/ksvc-lookup.tsv      bin/ksvc.dll, bin/ksvc-lookup.tsv
#   lib/libkscloud.so.X.Y.Z (.so.X, .so)     bin/kscloud.dll
#   include/kscloud/kscloud.h                include/kscloud/kscloud.h
#   lib/cmake/kscloud/                       lib/cmake/kscloud/
#   lib/pkgconfig/kscloud.pc
#   share/doc/kscloud/                       share/doc/kscloud/
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The header as a target of its own: what hosts compile against, in the tree (examples/) and from
# the installed package (kscloud::headers).
add_library(kscloud_headers INTERFACE)
add_library(kscloud::headers ALIAS kscloud_headers)
target_sources(kscloud_headers INTERFACE
    FILE_SET HEADERS BASE_DIRS "${PROJECT_SOURCE_DIR}/include"
    FILES "${PROJECT_SOURCE_DIR}/include/kscloud/kscloud.h")
set_target_properties(kscloud_headers PROPERTIES EXPORT_NAME headers)

foreach(part kscloud ksvc kshost)
    if(NOT TARGET ${part})
        message(STATUS "kscloud: no install rules, the target ${part} is not part of this tree")
        return()
    endif()
endforeach()

set(KS_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kscloud")

# The module. Hosts load it at run time and never link it, so the Windows import libraries (of
# the module and of the client library) stay out of the default install: they are the component
# "kscloud_import_library" for whoever asks.
if(KS_WINDOWS)
    install(TARGETS kscloud
            RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
            ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT kscloud_import_library EXCLUDE_FROM_ALL)
    set(KS_INSTALL_MODULE "${CMAKE_INSTALL_BINDIR}/kscloud.dll")
else()
    install(TARGETS kscloud LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
    # Hosts load the SONAME file: it stays the same for every release of one major version.
    set(KS_INSTALL_MODULE "${CMAKE_INSTALL_LIBDIR}/libkscloud.so.${PROJECT_VERSION_MAJOR}")
endif()

# kshost and the reference client library, side by side.
install(TARGETS kshost RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(KS_WINDOWS)
    install(TARGETS ksvc
            RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
            ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT kscloud_import_library EXCLUDE_FROM_ALL)
else()
    install(TARGETS ksvc LIBRARY DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/tools/ksvc/ksvc-lookup.tsv" DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(KS_WINDOWS)
    set(KS_INSTALL_KSHOST "${CMAKE_INSTALL_BINDIR}/kshost.exe")
    set(KS_INSTALL_CLIENT_LIBRARY "${CMAKE_INSTALL_BINDIR}/ksvc.dll")
else()
    set(KS_INSTALL_KSHOST "${CMAKE_INSTALL_BINDIR}/kshost")
    set(KS_INSTALL_CLIENT_LIBRARY "${CMAKE_INSTALL_BINDIR}/libksvc.so")
endif()
set(KS_INSTALL_LOOKUP_TABLE "${CMAKE_INSTALL_BINDIR}/ksvc-lookup.tsv")

# The header and the package configuration.
install(TARGETS kscloud_headers EXPORT kscloudTargets FILE_SET HEADERS)
install(EXPORT kscloudTargets NAMESPACE kscloud:: DESTINATION "${KS_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kscloudConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/package/kscloudConfig.cmake"
    INSTALL_DESTINATION "${KS_INSTALL_CMAKEDIR}"
    PATH_VARS KS_INSTALL_MODULE KS_INSTALL_KSHOST KS_INSTALL_CLIENT_LIBRARY KS_INSTALL_LOOKUP_TABLE)
# One major version keeps the interfaces' slot order and the records: a host built against 1.0
# drives every 1.x module.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/kscloudConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/kscloudConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/kscloudConfigVersion.cmake"
        DESTINATION "${KS_INSTALL_CMAKEDIR}")

# pkg-config, relocatable: every path is found from the file's own folder.
if(NOT KS_WINDOWS)
    file(RELATIVE_PATH KS_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" KS_PC_TO_PREFIX "${KS_PC_TO_PREFIX}")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/kscloud.pc.in" "${PROJECT_BINARY_DIR}/package/kscloud.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/package/kscloud.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

# The guides for host and client-library authors.
install(FILES "${PROJECT_SOURCE_DIR}/docs/README.md" "${PROJECT_SOURCE_DIR}/docs/host-guide.md"
              "${PROJECT_SOURCE_DIR}/docs/configuration.md" "${PROJECT_SOURCE_DIR}/docs/log-format.md"
              "${PROJECT_SOURCE_DIR}/docs/client-library.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# ---- CPack ---------------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME kscloud)
set(CPACK_PACKAGE_VENDOR "kscloud developers")
set(CPACK_PACKAGE_CONTACT "kscloud developers <kscloud@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cloud-query plug-in module for the host scanning service")
set(CPACK_PACKAGE_DESCRIPTION
    "The kscloud module (loaded by the host service at run time), its host header and CMake package, \
kshost (a host program that drives the module from the command line) and the reference client \
library ksvc beside it.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
if(KS_WINDOWS)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    # The ZIP unpacks into one folder named after the package and version.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    # dpkg-shlibdeps (dpkg-dev) works out the C and C++ runtimes the binaries need; without it
    # they are named as the g++ builds need them.
    find_program(KS_DPKG_SHLIBDEPS NAMES dpkg-shlibdeps)
    if(KS_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
    endif()
endif()
include(CPack)
