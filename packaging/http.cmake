# ksvc-http's own component, http (the package kscloud-http on Linux; in the ZIP on Windows):
# the library under its own name beside the reference client library, which stays the library
# the module loads until the user makes ksvc-http that one (docs/packaging.md), so the two
# packages never own the same file; with the library's page and a sample of its configuration.
include_guard(GLOBAL)
if(NOT TARGET ksvc_http)
    return()
endif()
if(KS_WINDOWS)
    install(TARGETS ksvc_http
            RUNTIME DESTINATION "${KS_INSTALL_TOOLSDIR}" COMPONENT http
            ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT kscloud_import_library EXCLUDE_FROM_ALL)
else()
    install(TARGETS ksvc_http LIBRARY DESTINATION "${KS_INSTALL_TOOLSDIR}" COMPONENT http)
endif()
install(FILES "${PROJECT_SOURCE_DIR}/docs/ksvc-http.md" "${PROJECT_SOURCE_DIR}/packaging/ksvc-http.conf"
        DESTINATION "${KS_INSTALL_DOCDIR_HTTP}" COMPONENT http)
