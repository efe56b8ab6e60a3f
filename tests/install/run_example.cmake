# One example host of the tree, run from the tree's bin/ folder with the built module.
#   cmake -DSETTINGS=<settings.cmake> -DEXAMPLE=<program> -DMODULE=<module file> -P run_example.cmake
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

# A configuration folder of the test's own (Linux), so that the machine's does not apply.
set(appdata "${KS_WORK_DIR}/example-appdata")
file(MAKE_DIRECTORY "${appdata}")
ks_check_example(output "${EXAMPLE}" "${MODULE}" ENV "KS_COMMON_APPDATA=${appdata}")
