# Client libraries: the reference library, ksvc-http, and every library that a test or a
# benchmark hands the module (or ksvc-check) as its client library. Each one is made by
# ks_add_client_library, so that all of them carry the one file name the module looks for,
# export the entry points and nothing else, and stay out of each other's way in folders of
# their own.
include_guard(GLOBAL)

# How a client library's file is named: <name>.dll on Windows, lib<name>.so on Linux.
if(KS_WINDOWS)
    set(KS_CLIENT_LIBRARY_PREFIX "")
    set(KS_CLIENT_LIBRARY_SUFFIX ".dll")
else()
    set(KS_CLIENT_LIBRARY_PREFIX "lib")
    set(KS_CLIENT_LIBRARY_SUFFIX ".so")
endif()
function(ks_client_library_file out name)
    set(${out} "${KS_CLIENT_LIBRARY_PREFIX}${name}${KS_CLIENT_LIBRARY_SUFFIX}" PARENT_SCOPE)
endfunction()
# The file the module loads as its client library: ksvc.dll on Windows, libksvc.so on Linux.
# The module's loader, kshost and the install layout take it from here.
set(KS_CLIENT_LIBRARY_NAME ksvc)
ks_client_library_file(KS_CLIENT_LIBRARY_FILE "${KS_CLIENT_LIBRARY_NAME}")

# The entry points, in order, read from the list the public header declares them by
# (KSVELION_ENTRY_POINTS), so that the export maps and the checks of what a library exports
# follow the header.
set(ks_client_header "${PROJECT_SOURCE_DIR}/include/kscloud/kscloud.h")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ks_client_header}")
file(READ "${ks_client_header}" ks_client_header_text)
string(REGEX MATCH "#define KSVELION_ENTRY_POINTS\\(X\\)([^\n]*\\\\\n)*[^\n]*" ks_client_list "${ks_client_header_text}")
string(REGEX MATCHALL "X\\([a-z_]+," ks_client_entries "${ks_client_list}")
set(KS_CLIENT_ENTRY_POINTS "")
foreach(entry IN LISTS ks_client_entries)
    string(REGEX REPLACE "^X\\(([a-z_]+),$" "\\1" entry "${entry}")
    list(APPEND KS_CLIENT_ENTRY_POINTS "${entry}")
endforeach()
if(NOT KS_CLIENT_ENTRY_POINTS)
    message(FATAL_ERROR "no entry points found in KSVELION_ENTRY_POINTS of ${ks_client_header}")
endif()

# ks_add_client_library(<target> [FOLDER <folder>] [NAME <name>] [EXPORTS <symbols...>]
#                       [FORWARD_TO <library>] SOURCES <files...> [LIBS <targets...>])
# A shared library <prefix><name><suffix> (the client library's file name unless NAME says
# otherwise) in <build>/<folder> (the shared output folder without FOLDER), built with the
# project's options, its symbols hidden, and linked with LIBS.
# - Linux: a version script makes the entry points and EXPORTS its only dynamic symbols.
# - Windows: what is marked KSVC_EXPORT is exported; FORWARD_TO exports every entry point as a
#   forwarder to that library instead (a .def file), for a library with no code of its own.
#   Every DLL links its C and C++ runtimes statically (the project's -static).
function(ks_add_client_library target)
    cmake_parse_arguments(ARG "" "FOLDER;NAME;FORWARD_TO" "SOURCES;LIBS;EXPORTS" ${ARGN})
    if(NOT ARG_NAME)
        set(ARG_NAME "${KS_CLIENT_LIBRARY_NAME}")
    endif()
    add_library(${target} SHARED ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ks_options ${ARG_LIBS})
    set_target_properties(${target} PROPERTIES
        PREFIX "${KS_CLIENT_LIBRARY_PREFIX}"
        OUTPUT_NAME "${ARG_NAME}"
        SUFFIX "${KS_CLIENT_LIBRARY_SUFFIX}"
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(ARG_FOLDER)
        set_target_properties(${target} PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${ARG_FOLDER}"
            RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${ARG_FOLDER}"
            ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/${ARG_FOLDER}/lib")
    endif()
    set(exports "${PROJECT_BINARY_DIR}/client-library-exports")
    if(KS_WINDOWS)
        if(ARG_FORWARD_TO)
            set(lines "")
            foreach(entry IN LISTS KS_CLIENT_ENTRY_POINTS)
                string(APPEND lines "    ${entry} = ${ARG_FORWARD_TO}.${entry}\n")
            endforeach()
            set(def "${exports}/${target}.def")
            ks_client_library_file(def_library "${ARG_NAME}")
            file(CONFIGURE OUTPUT "${def}" CONTENT "LIBRARY ${def_library}\nEXPORTS\n${lines}")
            target_sources(${target} PRIVATE "${def}")
        endif()
    else()
        # Also keeps the C++ runtime's inline variables local: as process-unique symbols they
        # would keep the library loaded for good, and the tests check that releasing a library
        # really unloads it.
        set(lines "")
        foreach(symbol IN LISTS KS_CLIENT_ENTRY_POINTS ARG_EXPORTS)
            string(APPEND lines "    ${symbol};\n")
        endforeach()
        set(map "${exports}/${target}.map")
        file(CONFIGURE OUTPUT "${map}" CONTENT "{\n  global:\n${lines}  local:\n    *;\n};\n")
        target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
    endif()
endfunction()
