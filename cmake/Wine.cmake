# Windows builds run their tests under Wine. Every test requires the "wine" fixture, which
# starts a warm wineserver with its stdio closed before the first test and ends it (removing
# the temporary prefix) after the last one.
#
# The 64-bit loader is looked for where distributions put it: Debian keeps wine64 and
# wineserver in /usr/lib/wine, other systems have them on PATH.
find_program(KS_WINE64 NAMES wine64 wine HINTS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin
             DOC "Wine's 64-bit program loader" REQUIRED NO_CMAKE_FIND_ROOT_PATH)
get_filename_component(ks_wine_dir "${KS_WINE64}" DIRECTORY)
find_program(KS_WINESERVER NAMES wineserver wineserver64 HINTS "${ks_wine_dir}" /usr/lib/wine
             DOC "Wine's server" REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(KS_WINE_PREFIX "${PROJECT_BINARY_DIR}/wineprefix")
set(KS_WINE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/wine.sh")
set(KS_WINE_RUN sh;${KS_WINE_SCRIPT};${KS_WINE64};${KS_WINESERVER};${KS_WINE_PREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${KS_WINE_RUN};run)

function(ks_add_wine_fixture)
    add_test(NAME wine_up COMMAND ${KS_WINE_RUN} up)
    set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wine_down COMMAND ${KS_WINE_RUN} down)
    set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
endfunction()
