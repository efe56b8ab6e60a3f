# Windows builds run their tests under Wine. Every test requires the "wine" fixture, which
# starts a warm wineserver with its stdio closed before the first test and ends it (removing
# the temporary prefix) after the last one.
set(KS_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(KS_WINE_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/wine.sh")
set(CMAKE_CROSSCOMPILING_EMULATOR sh;${KS_WINE_SCRIPT};${KS_WINE_PREFIX};run)

function(ks_add_wine_fixture)
    add_test(NAME wine_up COMMAND sh ${KS_WINE_SCRIPT} ${KS_WINE_PREFIX} up)
    set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wine_down COMMAND sh ${KS_WINE_SCRIPT} ${KS_WINE_PREFIX} down)
    set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
endfunction()
