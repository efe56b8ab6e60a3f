# Where everything is installed, relative to the prefix: used by the install rules
# (cmake/KsInstall.cmake), the package configuration and the install tests.
#
#   Linux (Debian package)                          Windows (ZIP)
#   lib/<multiarch>/libkscloud.so.X.Y.Z, .so.X      bin/kscloud.dll               runtime
#   share/doc/libkscloudX/ (kshost.ini sample, ...) share/doc/kscloud/, LICENSE.txt
#   lib/<multiarch>/libkscloud.so                                                 development
#   include/kscloud/kscloud.h                       include/kscloud/kscloud.h
#   lib/<multiarch>/cmake/kscloud/                  lib/cmake/kscloud/
#   lib/<multiarch>/pkgconfig/kscloud.pc
#   share/doc/libkscloud-dev/ (guides, examples/)   share/doc/kscloud/
#   lib/<multiarch>/kscloud/kshost, libksvc.so,     bin/kshost.exe, ksvc.dll,     tools
#       ksvc-lookup.tsv, libkscloud.so.X -> module        ksvc-lookup.tsv
#   bin/kshost -> ../lib/<multiarch>/kscloud/kshost
#   share/doc/kscloud-tools/
#   lib/<multiarch>/kscloud/libksvc-http.so         bin/ksvc-http.dll             http
#   share/doc/kscloud-http/ (ksvc-http.conf sample) share/doc/kscloud/
#   lib/debug/.build-id/NN/N....debug                                             debug
#
# The module's loader looks for the client library beside the host executable first, so kshost,
# the reference client library and its table always share a folder: on Linux a private one,
# whose link to the module lets kshost find it as it finds it beside itself on Windows.
include_guard(GLOBAL)

# Debian's multiarch library folder, whatever the prefix (GNUInstallDirs picks it only for /usr).
if(NOT KS_WINDOWS AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

set(KS_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kscloud")
if(KS_WINDOWS)
    set(KS_INSTALL_MODULE "${CMAKE_INSTALL_BINDIR}/kscloud.dll")
    set(KS_INSTALL_TOOLSDIR "${CMAKE_INSTALL_BINDIR}")
    set(KS_INSTALL_KSHOST "${KS_INSTALL_TOOLSDIR}/kshost.exe")
    foreach(part RUNTIME DEV TOOLS)
        set(KS_INSTALL_DOCDIR_${part} "${CMAKE_INSTALL_DATAROOTDIR}/doc/kscloud")
    endforeach()
else()
    # Hosts load the SONAME file: it stays the same for every release of one major version.
    set(KS_RUNTIME_PACKAGE "libkscloud${PROJECT_VERSION_MAJOR}")
    set(KS_INSTALL_MODULE "${CMAKE_INSTALL_LIBDIR}/libkscloud.so.${PROJECT_VERSION_MAJOR}")
    set(KS_INSTALL_TOOLSDIR "${CMAKE_INSTALL_LIBDIR}/kscloud")
    set(KS_INSTALL_KSHOST "${KS_INSTALL_TOOLSDIR}/kshost")
    set(KS_INSTALL_DOCDIR_RUNTIME "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KS_RUNTIME_PACKAGE}")
    set(KS_INSTALL_DOCDIR_DEV "${CMAKE_INSTALL_DATAROOTDIR}/doc/libkscloud-dev")
    set(KS_INSTALL_DOCDIR_TOOLS "${CMAKE_INSTALL_DATAROOTDIR}/doc/kscloud-tools")
endif()
set(KS_INSTALL_CLIENT_LIBRARY "${KS_INSTALL_TOOLSDIR}/${KS_CLIENT_LIBRARY_FILE}")
set(KS_INSTALL_LOOKUP_TABLE "${KS_INSTALL_TOOLSDIR}/ksvc-lookup.tsv")
# ksvc-http, the HTTP client library, under its own name beside the reference one (made the
# library the module loads only by a step of the user's: docs/packaging.md), with its page and
# a sample configuration; a package of its own on Linux (packaging/http.cmake).
ks_client_library_file(ks_http_library_file ksvc-http)
set(KS_INSTALL_HTTP_LIBRARY "${KS_INSTALL_TOOLSDIR}/${ks_http_library_file}")
if(KS_WINDOWS)
    set(KS_INSTALL_DOCDIR_HTTP "${CMAKE_INSTALL_DATAROOTDIR}/doc/kscloud")
else()
    set(KS_INSTALL_DOCDIR_HTTP "${CMAKE_INSTALL_DATAROOTDIR}/doc/kscloud-http")
endif()
# The programs of the tools component, in its folder beside the reference client library (only
# kshost is also linked into bin/).
set(KS_TOOL_PROGRAMS kshost ksvc-check)
