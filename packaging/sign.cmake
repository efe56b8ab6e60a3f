# Run by cpack once the ZIP's files are staged and stripped (CPACK_PRE_BUILD_SCRIPTS): signs
# every Windows binary with Authenticode when a certificate and its key are given
# (KS_SIGN_CERTIFICATE, KS_SIGN_KEY, at configure time or as cpack -D CPACK_KS_SIGN_...).
# Without them the files stay as they are.
if(NOT CPACK_KS_SIGN_CERTIFICATE AND NOT CPACK_KS_SIGN_KEY)
    return()
endif()
foreach(file CERTIFICATE KEY)
    if(NOT CPACK_KS_SIGN_${file} OR NOT EXISTS "${CPACK_KS_SIGN_${file}}")
        message(FATAL_ERROR "signing: KS_SIGN_${file} '${CPACK_KS_SIGN_${file}}' is not a file")
    endif()
endforeach()
if(NOT CPACK_KS_OSSLSIGNCODE)
    message(FATAL_ERROR "signing: osslsigncode was not found")
endif()
set(password "")
if(CPACK_KS_SIGN_PASSWORD_FILE)
    set(password -readpass "${CPACK_KS_SIGN_PASSWORD_FILE}")
endif()

file(GLOB_RECURSE binaries LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
if(NOT binaries)
    message(FATAL_ERROR "signing: no Windows binary under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(binary IN LISTS binaries)
    execute_process(COMMAND "${CPACK_KS_OSSLSIGNCODE}" sign -certs "${CPACK_KS_SIGN_CERTIFICATE}"
                            -key "${CPACK_KS_SIGN_KEY}" ${password} -h sha256 -n "kscloud"
                            -in "${binary}" -out "${binary}.signed"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        file(REMOVE "${binary}.signed")
        message(FATAL_ERROR "signing ${binary} failed:\n${output}")
    endif()
    file(RENAME "${binary}.signed" "${binary}")
    message(STATUS "signed ${binary}")
endforeach()
