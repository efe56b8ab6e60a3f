# The host guide shows examples/host.cpp whole, as the first C++ block after it names the file:
# the page and the file must not drift apart, since CI builds and runs only the file.
#   cmake -DGUIDE=<host-guide.md> -DEXAMPLE=<host.cpp> -P guide_example.cmake
file(READ "${GUIDE}" page)
file(READ "${EXAMPLE}" example)
string(FIND "${page}" "This is `examples/host.cpp` as it is" named)
if(named EQUAL -1)
    message(FATAL_ERROR "${GUIDE} no longer says where it shows examples/host.cpp")
endif()
string(SUBSTRING "${page}" ${named} -1 page)
string(FIND "${page}" "```cpp\n" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${GUIDE} has no C++ block after naming examples/host.cpp")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${page}" ${start} -1 page)
string(FIND "${page}" "```\n" end)
string(SUBSTRING "${page}" 0 ${end} shown)
if(NOT shown STREQUAL example)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/host-guide-example.cpp" "${shown}")
    message(FATAL_ERROR "the example in ${GUIDE} differs from ${EXAMPLE}; the page's copy is in "
                        "${CMAKE_CURRENT_BINARY_DIR}/host-guide-example.cpp (diff the two)")
endif()
message(STATUS "${GUIDE} shows ${EXAMPLE} as it is")
