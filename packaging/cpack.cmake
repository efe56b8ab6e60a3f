# The packages: on Linux one Debian package per component, as Debian splits a library
# (libkscloud1, libkscloud-dev, kscloud-tools, kscloud-dbg); for Windows one ZIP with the
# binaries stripped, the licence and the sample configuration, Authenticode-signed when
# KS_SIGN_CERTIFICATE and KS_SIGN_KEY name a certificate and its key. The settings that need
# the built files (the Debian dependencies, the signing) are applied when cpack runs, by
# packaging/cpack_project.cmake.
include_guard(GLOBAL)
if(NOT PROJECT_IS_TOP_LEVEL)
    # CPack has one configuration per build tree: the top project's.
    return()
endif()

set(KS_SIGN_CERTIFICATE "" CACHE FILEPATH "Code-signing certificate (PEM or DER) for the Windows binaries in the ZIP")
set(KS_SIGN_KEY "" CACHE FILEPATH "Private key of KS_SIGN_CERTIFICATE (PEM or DER)")
set(KS_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of KS_SIGN_KEY, if it has one")

set(CPACK_PACKAGE_NAME kscloud)
set(CPACK_PACKAGE_VENDOR "kscloud developers")
set(CPACK_PACKAGE_CONTACT "kscloud developers <maintainers@kscloud.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
# Installed files and their folders are readable by all, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package/cpack_project.cmake")

set(CPACK_KS_SIGN_CERTIFICATE "${KS_SIGN_CERTIFICATE}")
set(CPACK_KS_SIGN_KEY "${KS_SIGN_KEY}")
set(CPACK_KS_SIGN_PASSWORD_FILE "${KS_SIGN_PASSWORD_FILE}")

if(KS_WINDOWS)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    # The ZIP unpacks into one folder named after the package and version.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
    set(CPACK_COMPONENTS_ALL runtime development tools)
    if(TARGET ksvc_http)
        list(APPEND CPACK_COMPONENTS_ALL http)
    endif()
    set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/sign.cmake")
    find_program(KS_OSSLSIGNCODE NAMES osslsigncode)
    set(CPACK_KS_OSSLSIGNCODE "${KS_OSSLSIGNCODE}")
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL ${KS_DEB_COMPONENTS})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SOURCE kscloud)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # CPack itself writes no Multi-Arch field: packaging/multiarch.cmake adds those set below.
    set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/multiarch.cmake")
    # The dependencies are worked out by packaging/cpack_project.cmake with dpkg-shlibdeps, not
    # by CPack's own pass, which would also add a maintainer script calling ldconfig where
    # Debian wants the trigger.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    # Needed by cpack only (dpkg-dev), so a build that makes no package does without it.
    find_program(KS_DPKG_SHLIBDEPS NAMES dpkg-shlibdeps)
    set(CPACK_KS_DPKG_SHLIBDEPS "${KS_DPKG_SHLIBDEPS}")
    set(ks_same "(= ${PROJECT_VERSION})")

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${KS_RUNTIME_PACKAGE}")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${KS_DEB_CONTROL_DIR}/shlibs" "${KS_DEB_CONTROL_DIR}/triggers")
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "cloud-query plug-in module for the host scanning service
The kscloud module is loaded by the host scanning service at run time.
It finds and loads the cloud-query client library, binds its entry
points, and gives the host a plug-in object with query sessions
(synchronous, asynchronous and push), the host's INI configuration and a
diagnostic log.
.
This package holds the module and a sample of its configuration file.")

    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkscloud-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${KS_RUNTIME_PACKAGE} ${ks_same}")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "kscloud-tools ${ks_same}")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "cloud-query plug-in module - development files
The kscloud module is loaded by the host scanning service at run time
and gives it query sessions with the cloud-query client library.
.
This package holds what a host program is built with: the C and C++
header, a CMake package (find_package(kscloud)), a pkg-config file, the
guides for host and client-library authors and example hosts in C and
C++.")

    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kscloud-tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_MULTIARCH foreign)
    set(CPACK_DEBIAN_TOOLS_DESCRIPTION "cloud-query plug-in module - host program and reference client
The kscloud module is loaded by the host scanning service at run time
and gives it query sessions with the cloud-query client library.
.
This package holds kshost, a host program that loads the module the way
the host service does and drives it from the command line (ask, push,
load runs, info), and the reference client library, which answers a few
services locally, with its lookup table.")

    set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME "${KS_DEBUG_PACKAGE}")
    set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
    set(CPACK_DEBIAN_DEBUG_PACKAGE_MULTIARCH same)
    set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "${KS_RUNTIME_PACKAGE} ${ks_same}, kscloud-tools ${ks_same}")
    set(CPACK_DEBIAN_DEBUG_DESCRIPTION "cloud-query plug-in module - debugging symbols
The kscloud module is loaded by the host scanning service at run time
and gives it query sessions with the cloud-query client library.
.
This package holds the debug information of the module, kshost, the
reference client library and ksvc-http, found by debuggers through the
build ID of each binary.")

    # A library the module loads like any other: Multi-Arch same, as the module's own package.
    set(CPACK_DEBIAN_HTTP_PACKAGE_NAME kscloud-http)
    set(CPACK_DEBIAN_HTTP_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_HTTP_PACKAGE_MULTIARCH same)
    set(CPACK_DEBIAN_HTTP_PACKAGE_SUGGESTS "kscloud-tools ${ks_same}")
    set(CPACK_DEBIAN_HTTP_DESCRIPTION "cloud-query plug-in module - client library for HTTP services
The kscloud module is loaded by the host scanning service at run time
and gives it query sessions with the cloud-query client library.
.
This package holds ksvc-http, a client library that asks real services
over HTTP and HTTPS (libcurl): each service a lookup (one GET per
question) or a batch (one POST), set up in a configuration file, with a
sample of that file and its documentation. It is installed under its
own name, beside the reference client library of kscloud-tools, which
the module keeps loading until ksvc-http is made the client library as
/usr/share/doc/kscloud-http/ksvc-http.md describes.")
endif()

set(KS_CPACK_HTTP_FILE "")
if(TARGET ksvc_http)
    set(KS_CPACK_HTTP_FILE "$<TARGET_FILE:ksvc_http>")
endif()

set(KS_CPACK_TOOL_FILES ksvc ${KS_TOOL_PROGRAMS})
list(TRANSFORM KS_CPACK_TOOL_FILES REPLACE "(.+)" "\"$<TARGET_FILE:\\1>\"")
list(JOIN KS_CPACK_TOOL_FILES " " KS_CPACK_TOOL_FILES)
configure_file("${PROJECT_SOURCE_DIR}/packaging/cpack_project.cmake" "${PROJECT_BINARY_DIR}/package/cpack_project.cmake.in" @ONLY)
file(GENERATE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" INPUT "${PROJECT_BINARY_DIR}/package/cpack_project.cmake.in")
include(CPack)
