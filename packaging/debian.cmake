# Debian's own files for the packages of cmake/KsInstall.cmake (and kscloud-http's of
# packaging/http.cmake): a copyright file and the changelog in each package's documentation folder, the runtime package's shlibs and ldconfig
# trigger, and the debug information of the binaries for the debug package.
include_guard(GLOBAL)

# The changelog names the version the packages carry: it must be the project's.
set(ks_changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ks_changelog}")
file(STRINGS "${ks_changelog}" ks_changelog_top LIMIT_COUNT 1)
if(NOT ks_changelog_top MATCHES "^kscloud \\(([^)]+)\\) ")
    message(FATAL_ERROR "${ks_changelog}: the first line is not an entry of kscloud: '${ks_changelog_top}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${ks_changelog}: the latest entry is ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: add an entry for it")
endif()

# Compressed as Debian wants documentation: at the highest level, no name or time in the header.
find_program(KS_GZIP NAMES gzip REQUIRED)
function(ks_gzip source target)
    execute_process(COMMAND "${KS_GZIP}" -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
endfunction()
set(ks_changelog_gz "${PROJECT_BINARY_DIR}/package/changelog.gz")
ks_gzip("${ks_changelog}" "${ks_changelog_gz}")

# The manual page of every program of the tools (packaging/<program>.1.in).
foreach(program IN LISTS KS_TOOL_PROGRAMS)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/${program}.1.in" "${PROJECT_BINARY_DIR}/package/${program}.1"
                   @ONLY)
    ks_gzip("${PROJECT_BINARY_DIR}/package/${program}.1" "${PROJECT_BINARY_DIR}/package/${program}.1.gz")
    install(FILES "${PROJECT_BINARY_DIR}/package/${program}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
            COMPONENT tools)
endforeach()

set(KS_DEBUG_PACKAGE kscloud-dbg)
set(KS_INSTALL_DOCDIR_DEBUG "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KS_DEBUG_PACKAGE}")
set(KS_DEB_COMPONENTS runtime development tools debug)
if(TARGET ksvc_http)
    list(APPEND KS_DEB_COMPONENTS http)
endif()
foreach(component IN LISTS KS_DEB_COMPONENTS)
    set(exclude "")
    if(component STREQUAL "debug")
        set(docdir "${KS_INSTALL_DOCDIR_DEBUG}")
        set(exclude EXCLUDE_FROM_ALL)
    elseif(component STREQUAL "development")
        set(docdir "${KS_INSTALL_DOCDIR_DEV}")
    else()
        string(TOUPPER "${component}" part)
        set(docdir "${KS_INSTALL_DOCDIR_${part}}")
    endif()
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${ks_changelog_gz}"
            DESTINATION "${docdir}" COMPONENT ${component} ${exclude})
endforeach()

# The runtime package's control files: every 1.x module serves a host built against 1.0.
set(KS_DEB_CONTROL_DIR "${PROJECT_BINARY_DIR}/package/debian")
file(WRITE "${KS_DEB_CONTROL_DIR}/shlibs"
     "libkscloud ${PROJECT_VERSION_MAJOR} ${KS_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
file(WRITE "${KS_DEB_CONTROL_DIR}/triggers" "activate-noawait ldconfig\n")

# The debug information, split from the binaries as they were built; the packages carry the
# binaries stripped (CPACK_STRIP_FILES), and a debugger finds this by their build ID.
set(ks_binaries kscloud ksvc ${KS_TOOL_PROGRAMS})
if(TARGET ksvc_http)
    list(APPEND ks_binaries ksvc_http)
endif()
list(TRANSFORM ks_binaries REPLACE "(.+)" "[[$<TARGET_FILE:\\1>]]")
list(JOIN ks_binaries " " ks_binaries)
install(CODE "
include(\"${PROJECT_SOURCE_DIR}/packaging/debug_info.cmake\")
ks_install_debug_info([[${CMAKE_READELF}]] [[${CMAKE_OBJCOPY}]]
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug\" ${ks_binaries})
" COMPONENT debug EXCLUDE_FROM_ALL)
