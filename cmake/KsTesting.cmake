# Test helpers shared by every test folder.
include(GoogleTest)

# GoogleTest is built from its sources with the flags of the build (sanitizers, the cross
# compiler), so every build runs the same GoogleTest. Debian's googletest package puts them in
# /usr/src/googletest; KS_GOOGLETEST_SOURCE_DIR names another copy. A native build without the
# sources takes an installed GoogleTest (find_package(GTest)).
find_path(KS_GOOGLETEST_SOURCE_DIR NAMES googletest/CMakeLists.txt googlemock/CMakeLists.txt
          HINTS /usr/src/googletest DOC "GoogleTest's source folder (with googletest/ and googlemock/)"
          NO_CMAKE_FIND_ROOT_PATH)
if(KS_GOOGLETEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory("${KS_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
elseif(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest 1.10 REQUIRED)
else()
    message(FATAL_ERROR "A cross build needs GoogleTest's sources: install googletest or set "
                        "KS_GOOGLETEST_SOURCE_DIR, or configure with -DKS_BUILD_TESTS=OFF")
endif()

set(KS_TEST_BIN_DIR "${PROJECT_BINARY_DIR}/test-bin")

# The machine's configuration, planted (tests/support/machine_configuration.cmake): on Linux
# every test made here runs with KS_COMMON_APPDATA naming a folder of the build that holds a
# configuration turning the log on everywhere, unless the test names a folder of its own; the
# fixture's last step fails when any test left something there. Under Windows the machine's
# folder is the Wine prefix's, which the tests that write it lock ("programdata").
set(KS_MACHINE_APPDATA "${PROJECT_BINARY_DIR}/machine-appdata")
function(ks_machine_properties out properties)
    set(props ${properties})
    if(NOT KS_WINDOWS)
        list(APPEND props FIXTURES_REQUIRED machine)
        if(NOT properties MATCHES "KS_COMMON_APPDATA")
            list(APPEND props ENVIRONMENT_MODIFICATION "KS_COMMON_APPDATA=set:${KS_MACHINE_APPDATA}")
        endif()
    endif()
    set(${out} "${props}" PARENT_SCOPE)
endfunction()
function(ks_add_machine_fixture)
    if(KS_WINDOWS OR NOT TARGET kshost)
        return()
    endif()
    set(script "${PROJECT_SOURCE_DIR}/tests/support/machine_configuration.cmake")
    add_test(NAME machine_configuration_planted
             COMMAND ${CMAKE_COMMAND} "-DFOLDER=${KS_MACHINE_APPDATA}" "-DKSHOST=$<TARGET_FILE:kshost>" -DSTEP=plant
                     -P "${script}")
    set_tests_properties(machine_configuration_planted PROPERTIES FIXTURES_SETUP machine)
    add_test(NAME machine_configuration_untouched
             COMMAND ${CMAKE_COMMAND} "-DFOLDER=${KS_MACHINE_APPDATA}" -DSTEP=check -P "${script}")
    set_tests_properties(machine_configuration_untouched PROPERTIES FIXTURES_CLEANUP machine)
endfunction()

# ks_add_gtest(NAME <exe> SOURCES <files...> [LIBS <targets...>] [PROPERTIES <ctest props...>])
# One CTest entry per test case, so every case runs in a fresh process: the module's
# process-wide state (log, configuration store) never leaks from one case into another.
function(ks_add_gtest)
    cmake_parse_arguments(KS "" "NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${KS_NAME} ${KS_SOURCES})
    target_link_libraries(${KS_NAME} PRIVATE ks_options ${KS_LIBS} GTest::gmock GTest::gtest_main)
    set_target_properties(${KS_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KS_TEST_BIN_DIR}")
    ks_machine_properties(props "TIMEOUT;120;${KS_PROPERTIES}")
    if(KS_WINDOWS)
        # A test program prints its banner first, so a start that Wine failed can be told apart
        # and made again (cmake/wine.sh).
        if(KS_WINE_RUN)
            set_target_properties(${KS_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${KS_WINE_RUN};run-test")
        endif()
        list(APPEND props FIXTURES_REQUIRED wine)
        gtest_discover_tests(${KS_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                             PROPERTIES ${props})
    else()
        gtest_discover_tests(${KS_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    endif()
endfunction()

# ks_add_test(NAME <name> COMMAND <cmd...>): a plain CTest entry that takes part in the
# Windows fixture.
function(ks_add_test)
    cmake_parse_arguments(KS "" "NAME" "COMMAND" ${ARGN})
    add_test(NAME ${KS_NAME} COMMAND ${KS_COMMAND})
    ks_machine_properties(props "TIMEOUT;120")
    set_tests_properties(${KS_NAME} PROPERTIES ${props})
    if(KS_WINDOWS)
        set_tests_properties(${KS_NAME} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
endfunction()
