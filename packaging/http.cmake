# ksvc-http's own component, http (the package kscloud-http on Linux; in the ZIP on Windows):
# the library under its own name beside the reference client library, which stays the library
# the module loads until the user makes ksvc-http that one (docs/packaging.md), so the two
# packages never own the same file; with the library's page and a sample of its configuration.
include_guard(GLOBAL)
if(NOT TARGET ksvc_http)
    return()
endif()
ks_install_client_library(ksvc_http http)
install(FILES "${PROJECT_SOURCE_DIR}/docs/ksvc-http.md" "${PROJECT_SOURCE_DIR}/packaging/ksvc-http.conf"
        DESTINATION "${KS_INSTALL_DOCDIR_HTTP}" COMPONENT http)
