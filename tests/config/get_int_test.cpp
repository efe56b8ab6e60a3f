// HostConfig::GetInt reads a value as a wide input stream in the classic locale reads a 32-bit
// integer, with 0 for anything that is no number or does not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/host_config.h"

namespace ks {
namespace {

struct IntCase {
    const char16_t* value;
    int32_t expected;
};

void PrintTo(const IntCase& row, std::ostream* out) {
    *out << testing::PrintToString(std::u16string(row.value));
}

class GetIntTable : public testing::TestWithParam<IntCase> {};

TEST_P(GetIntTable, ReadsTheValue) {
    HostConfig store;
    store.Set(u"dump", u"mode", GetParam().value);
    EXPECT_EQ(store.GetInt(u"dump.mode"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, GetIntTable,
    testing::Values(IntCase{u"7abc", 7}, IntCase{u" 5", 5}, IntCase{u"-1", -1}, IntCase{u"+3", 3},
                    IntCase{u"010", 10}, IntCase{u"1.9", 1}, IntCase{u"0x10", 0}, IntCase{u"abc", 0},
                    IntCase{u"", 0}, IntCase{u"2147483647", 2147483647}, IntCase{u"2147483648", 0},
                    IntCase{u"-2147483648", INT32_MIN}, IntCase{u"-2147483649", 0},
                    // white space of the classic locale, and only that
                    IntCase{u"\t\n\v\f\r 42", 42}, IntCase{u"\u00A042", 0}, IntCase{u"\u300042", 0},
                    // a sign must be followed by a digit
                    IntCase{u"+", 0}, IntCase{u"-", 0}, IntCase{u"- 5", 0}, IntCase{u"+-1", 0},
                    IntCase{u"--1", 0}, IntCase{u"-0", 0}, IntCase{u"   ", 0},
                    // digits are ASCII digits; anything after them is ignored
                    IntCase{u"\u0663", 0}, IntCase{u"\uFF11", 0}, IntCase{u"12\u06634", 12},
                    IntCase{u"5 6", 5}, IntCase{u"1,000", 1}, IntCase{u"1e3", 1},
                    // long digit runs: leading zeros are harmless, overflow is 0
                    IntCase{u"00000000000000000000042", 42}, IntCase{u"-00000000002147483648", INT32_MIN},
                    IntCase{u"99999999999999999999999999", 0}, IntCase{u"-99999999999999999999999999", 0},
                    IntCase{u"4294967297", 0}));

TEST(GetInt, MissingKeyGivesZeroNeverMinusOne) {
    HostConfig store;
    EXPECT_EQ(store.GetInt(u"dump.mode"), 0);
    store.Set(u"dump", u"enabled", u"-1");
    EXPECT_EQ(store.GetInt(u"dump.mode"), 0);
    EXPECT_EQ(store.GetInt(u"dump.enabled"), -1);
}

}  // namespace
}  // namespace ks
