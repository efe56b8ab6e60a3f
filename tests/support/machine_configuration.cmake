# The machine's configuration, planted for the test run (Linux): every test runs with
# KS_COMMON_APPDATA naming FOLDER, as the machine's /var/lib would be, and FOLDER holds a
# Kestrune/kshost.ini that turns the log on everywhere, into FOLDER/logs. A test that loads the
# module without a configuration folder of its own is steered by it and leaves a log there.
#   cmake -DFOLDER=<folder> -DKSHOST=<kshost> -DSTEP=plant -P machine_configuration.cmake
#       writes the configuration, and shows with kshost info (which writes nothing) that a host
#       without a folder of its own reads it and would log into FOLDER/logs
#   cmake -DFOLDER=<folder> -DSTEP=check -P machine_configuration.cmake
#       after every test: fails when anything but the configuration is there, or it changed
set(ini "${FOLDER}/Kestrune/kshost.ini")
set(content "[dump]\nenabled=1\nmode=7\ndir=${FOLDER}/logs\n")
if(STEP STREQUAL "plant")
    file(REMOVE_RECURSE "${FOLDER}")
    file(WRITE "${ini}" "${content}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "KS_COMMON_APPDATA=${FOLDER}" "${KSHOST}" info --json
                    OUTPUT_VARIABLE json RESULT_VARIABLE rc)
    string(JSON read GET "${json}" configuration path)
    string(JSON file GET "${json}" log file)
    string(JSON sink GET "${json}" log file_sink)
    if(NOT read STREQUAL ini OR NOT file STREQUAL "${FOLDER}/logs/cloud-srv.log" OR NOT sink)
        message(FATAL_ERROR "the planted machine configuration is not what a host reads (status ${rc}):\n${json}")
    endif()
    message(STATUS "planted ${ini}: the log on everywhere, into ${FOLDER}/logs")
elseif(STEP STREQUAL "check")
    file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*")
    list(REMOVE_ITEM left "Kestrune/kshost.ini")
    if(left)
        list(JOIN left "\n  " shown)
        message(FATAL_ERROR "tests were steered by the machine's configuration: they left in ${FOLDER}\n  ${shown}\n"
                            "(a test that loads the module sets a configuration folder of its own)")
    endif()
    file(READ "${ini}" now)
    if(NOT now STREQUAL content)
        message(FATAL_ERROR "a test changed the machine's configuration ${ini}")
    endif()
    message(STATUS "the tests left nothing in the machine's configuration folder ${FOLDER}")
else()
    message(FATAL_ERROR "STEP is plant or check, not '${STEP}'")
endif()
