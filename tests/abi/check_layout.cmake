cmake_minimum_required(VERSION 3.25)
# Checks that the public header gives the slot tables of the KS_*_SLOT_* numbers to C++ hosts of
# one ABI and to C hosts of the same target.
#   cmake -DCLANGXX=<clang++> -DHEADER_DIR=<include dir> -DPROBE=<layout_probe.cpp>
#         -DPROBE_C=<layout_probe.c> [-DTARGET=<triple>] -P check_layout.cmake
# The C++ probe is compiled for TARGET (the compiler's own when empty) with the compiler's table
# dump on; every slot it prints is compared, by its name and parameters, with the slot number
# of the header's enumerations. The C probe is compiled for the same target: the header asserts
# there that each member of its C slot tables sits at its slot number. Only the compiler's own
# headers are used for the Windows targets, so they need no system headers of their own.

# Each slot number of the header and the operation it names, as the compiler prints it.
set(slots
    KS_CLOUD_SLOT_GET_INTERFACE "IKsBaseInterface::GetInterface(const Guid *)"
    KS_CLOUD_SLOT_INIT "IServPlugin::Init(void *)"
    KS_CLOUD_SLOT_UNINIT "IServPlugin::Uninit()"
    KS_CLOUD_SLOT_START "IServPlugin::Start()"
    KS_CLOUD_SLOT_STOP "IServPlugin::Stop()"
    KS_CLOUD_SLOT_DESTROY "IServPlugin::Destroy()"
    KS_CLOUD_SLOT_CREATE_SESSION "ICloud::CreateSession(const KsWideChar *)"
    KS_HOST_SLOT_RESERVED "IKsHost::Reserved()"
    KS_HOST_SLOT_VALUE "IKsHost::Value()"
    KS_VELION_SLOT_RELEASE "IVelion::Release()"
    KS_VELION_SLOT_SET_OPTION "IVelion::SetOption(intptr_t, intptr_t)"
    KS_VELION_SLOT_PUSH_INFO "IVelion::PushInfo(KsRequest *)"
    KS_VELION_SLOT_ASK_ASYNC "IVelion::Ask(KsRequest *)"
    KS_VELION_SLOT_ASK "IVelion::Ask(KsRequest *, ResponseRecord **)"
    KS_VELION_SLOT_CREATE_REQUEST "IVelion::CreateRequest()"
    KS_VELION_SLOT_DESTROY_REQUEST "IVelion::DestroyRequest(KsRequest *)"
    KS_VELION_SLOT_SET_TIMEOUT "IVelion::SetTimeout(KsRequest *, int32_t)"
    KS_VELION_SLOT_SET_SERVICE_WIDE "IVelion::SetService(KsRequest *, const KsWideChar *)"
    KS_VELION_SLOT_SET_SERVICE "IVelion::SetService(KsRequest *, const char *)"
    KS_VELION_SLOT_SET_CALLBACK "IVelion::SetCallback(KsRequest *, AnswerCallback, void *)"
    KS_VELION_SLOT_ADD_QUESTION_WIDE "IVelion::AddQuestion(KsRequest *, const KsWideChar *)"
    KS_VELION_SLOT_ADD_QUESTION_TEXT "IVelion::AddQuestion(KsRequest *, const char *)"
    KS_VELION_SLOT_ADD_QUESTION "IVelion::AddQuestion(KsRequest *, const void *, uint32_t)"
    KS_VELION_SLOT_FREE_RESPONSE "IVelion::FreeResponse(ResponseRecord *)"
    KS_VELION_SLOT_GET_STATUS "IVelion::GetStatus(const ResponseRecord *)"
    KS_VELION_SLOT_GET_ANSWER
    "IVelion::GetAnswer(const ResponseRecord *, int32_t, const uint8_t **, uint32_t *)")

# The numbers as the header defines them.
file(READ "${HEADER_DIR}/kscloud/kscloud.h" header)
string(REGEX MATCHALL "KS_[A-Z]+_SLOT_[A-Z_]+[ \t\r\n]*=[ \t\r\n]*[0-9]+" definitions "${header}")
foreach(definition IN LISTS definitions)
    string(REGEX MATCH "^([A-Z_]+)[ \t\r\n]*=[ \t\r\n]*([0-9]+)$" _ "${definition}")
    set(number_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

set(target_flag "")
set(shown "the compiler's own target")
if(TARGET)
    set(target_flag --target=${TARGET})
    set(shown ${TARGET})
endif()
execute_process(COMMAND ${CLANGXX} ${target_flag} -std=c++20 -ffreestanding -fno-rtti -I${HEADER_DIR} -c
                        -o /dev/null -Xclang -fdump-vtable-layouts ${PROBE}
                OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the probe does not compile for ${shown}:\n${errors}")
endif()

execute_process(COMMAND ${CLANGXX} ${target_flag} -x c -std=c11 -Wall -Werror -I${HEADER_DIR} -fsyntax-only
                        ${PROBE_C}
                ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the C slot tables differ from the header's numbers under ${shown}:\n${errors}")
endif()

# "VTable indices for 'X'" (Itanium) and "VFTable indices for 'X'" (Microsoft) list each
# operation that X declares with its slot in the whole table.
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(in_indices OFF)
set(found "")
foreach(line IN LISTS lines)
    if(line MATCHES "^V[F]?Table indices for ")
        set(in_indices ON)
    elseif(line MATCHES "^V[F]?Table ")
        set(in_indices OFF)
    elseif(in_indices AND line MATCHES "^ *([0-9]+) \\| .*[ *]([A-Za-z]+::[A-Za-z]+\\(.*\\))$")
        set(slot_of_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
        list(APPEND found "${CMAKE_MATCH_2}")
    endif()
endforeach()

set(failures "")
set(expected "")
list(LENGTH slots n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET slots ${i} name)
    list(GET slots ${j} operation)
    string(REPLACE ";" "," operation "${operation}")
    list(APPEND expected "${operation}")
    if(NOT DEFINED number_${name})
        string(APPEND failures "\n  ${name} is not defined in the header")
    elseif(NOT DEFINED slot_of_${operation})
        string(APPEND failures "\n  ${operation} (${name}) is missing from the dump")
    elseif(NOT slot_of_${operation} EQUAL number_${name})
        string(APPEND failures
               "\n  ${operation} is in slot ${slot_of_${operation}}, ${name} is ${number_${name}}")
    endif()
endforeach()
foreach(operation IN LISTS found)
    if(NOT operation IN_LIST expected)
        string(APPEND failures "\n  ${operation} has a slot but no number in the header")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "slot tables under ${shown} differ from the header's numbers:${failures}")
endif()
list(LENGTH found count)
message(STATUS "${shown}: ${count} slots as the header numbers them")
