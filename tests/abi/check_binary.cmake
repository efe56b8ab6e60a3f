cmake_minimum_required(VERSION 3.25)
# Checks what a built library exposes and needs.
#   cmake -DMODULE=<file> -DKIND=linux|windows -DTOOL=<nm or objdump> [-DEXPORTS=<names;...>]
#         [-DEXTRA=<files;...>] [-DDIRS=<folders;...>] -P check_binary.cmake
# Linux: the library's dynamic symbol table defines exactly EXPORTS (by default the module's
# two exports), and it has no RUNPATH/RPATH. Windows: the DLL exports exactly those names,
# undecorated, and it (and every EXTRA binary, and every binary in DIRS) imports nothing but
# Windows system DLLs.
if(DEFINED EXPORTS)
    set(expected_exports ${EXPORTS})
else()
    set(expected_exports KsCreateObject KsDestroyObject)
endif()
list(SORT expected_exports)

if(KIND STREQUAL "linux")
    execute_process(COMMAND ${TOOL} -D --defined-only --format=posix ${MODULE}
                    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${MODULE}")
    endif()
    string(REPLACE "\n" ";" lines "${out}")
    set(exports "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ ]+) ([TtWwDdBbRrVvi]) ")
            list(APPEND exports "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(SORT exports)
    if(NOT exports STREQUAL expected_exports)
        message(FATAL_ERROR "dynamic symbols of ${MODULE}: '${exports}', expected '${expected_exports}'")
    endif()
    execute_process(COMMAND readelf -d ${MODULE} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
    if(dyn MATCHES "RUNPATH|RPATH")
        message(FATAL_ERROR "${MODULE} carries a RUNPATH/RPATH")
    endif()
    message(STATUS "${MODULE}: exports ${exports}, no RUNPATH")
    return()
endif()

set(system_dlls "kernel32.dll;msvcrt.dll;advapi32.dll;shell32.dll;user32.dll;ole32.dll;oleaut32.dll;"
                "shlwapi.dll;ntdll.dll;ws2_32.dll;psapi.dll;gdi32.dll;comdlg32.dll;winspool.drv;version.dll;winhttp.dll;"
                "api-ms-win-crt-runtime-l1-1-0.dll")
string(REPLACE ";;" ";" system_dlls "${system_dlls}")

function(check_imports file)
    execute_process(COMMAND ${TOOL} -p ${file} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "objdump failed on ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" names "${out}")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
        string(STRIP "${dll}" dll)
        string(TOLOWER "${dll}" dll)
        # The loader's tests build a library that depends on another of theirs, on purpose. The
        # universal C runtime's API sets, which the Microsoft toolchain's programs import, are
        # part of Windows.
        if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^ks_testlib"
           AND NOT dll MATCHES "^api-ms-win-crt-[a-z]+-l1-1-0\\.dll$")
            message(FATAL_ERROR "${file} imports ${dll}, which is not a Windows system DLL")
        endif()
    endforeach()
    set(out "${out}" PARENT_SCOPE)
endfunction()

check_imports(${MODULE})
# The export name table lists "[ordinal] Name" lines after "[Ordinal/Name Pointer] Table".
# The table ends at the first empty line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" table "${out}")
set(body "${table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${body}")
set(exports "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\[ *[0-9]+\\] " "" name "${row}")
    string(STRIP "${name}" name)
    list(APPEND exports "${name}")
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
    message(FATAL_ERROR "exports of ${MODULE}: '${exports}', expected '${expected_exports}'")
endif()
# Every program and library the Windows build made is self-contained as well.
foreach(dir IN LISTS DIRS)
    file(GLOB_RECURSE built "${dir}/*.exe" "${dir}/*.dll")
    list(APPEND EXTRA ${built})
endforeach()
foreach(file IN LISTS EXTRA)
    check_imports(${file})
endforeach()
list(LENGTH EXTRA checked)
message(STATUS "${MODULE}: exports ${exports}; it and ${checked} more binaries import only system DLLs")
