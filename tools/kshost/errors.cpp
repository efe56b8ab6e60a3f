/*
 * Turns numeric error codes into wording for the user. One function searches a table of codes and
 * the other switches on the code to explain a failed Init; neither calls the other, so a code
 * listed in one may be unlisted in the other. Both accept any value and hold no state.
 */
#include "errors.h"

#include <iterator>

#include "os.h"

namespace kshost {

namespace {

struct SystemError {
    uint32_t code;
    const char* name;
    const char* text;
};

// The search stops at the first match, so a code must appear once; the order of the rows does not
// matter.
constexpr SystemError kSystemErrors[] = {
    {0, "ERROR_SUCCESS", "success"},
    {2, "ERROR_FILE_NOT_FOUND", "the file was not found"},
    {3, "ERROR_PATH_NOT_FOUND", "the path was not found"},
    {5, "ERROR_ACCESS_DENIED", "access is denied"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {87, "ERROR_INVALID_PARAMETER", "an argument is invalid"},
    {126, "ERROR_MOD_NOT_FOUND", "the module was not found"},
    {127, "ERROR_PROC_NOT_FOUND", "an entry point was not found"},
    {193, "ERROR_BAD_EXE_FORMAT", "not a loadable module"},
    {206, "ERROR_FILENAME_EXCED_RANGE", "the path is too long"},
    {632, "ERROR_NOINTERFACE", "no such object or interface"},
    {1168, "ERROR_NOT_FOUND", "nothing was found"},
    {1247, "ERROR_ALREADY_INITIALIZED", "already initialised"},
};

}  // namespace

// With names on, 5 gives "5 (ERROR_ACCESS_DENIED, access is denied)", otherwise "5 (access is
// denied)". A code outside the table, such as 50, comes back as the bare "50".
std::string DescribeSystemError(uint32_t code) {
    for (const SystemError& error : kSystemErrors) {
        if (error.code == code) {
            return std::to_string(code) + " (" +
                   (kNamesSystemErrors ? std::string(error.name) + ", " + error.text
                                       : std::string(error.text)) +
                   ")";
        }
    }
    return std::to_string(code);
}

std::string ExplainInitFailure(uint32_t code) {
    switch (code) {
        // These three codes share one answer, since each means that no file was there to load.
        case 2:
        case 3:
        case 126:
            return "no client library was found beside kshost, in the newest commonlibs_?*_?* folder "
                   "beside it, or through the system's library search";
        case 127:
            return "the client library lacks one of its nine entry points";
        case 193:
            return "the client library's file is not a loadable library";
        case 5:
            return "the client library's file cannot be read";
        case 206:
            return "the client library's path is too long";
        default:
            return "the client library could not be bound";
    }
}

}  // namespace kshost
