// Each fixture file of the shared table, loaded into a store: the same expectations hold for
// the Windows reader (under Wine) and for the Linux build's own.
#include <gtest/gtest.h>

#include "config/host_config.h"
#include "ini_fixtures.h"

namespace ks {
namespace {

using test::IniCase;

class StoreTable : public testing::TestWithParam<IniCase> {};

TEST_P(StoreTable, LoadGivesTheExpectedStore) {
    const IniCase& row = GetParam();
    const test::IniFile file(row.bytes);
    HostConfig store;
    store.Load(file.path());
    EXPECT_EQ(test::Contents(store), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreTable, testing::ValuesIn(test::IniCases()), test::RowName());

}  // namespace
}  // namespace ks
