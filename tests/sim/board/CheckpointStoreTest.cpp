// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/CheckpointStore.h"

#include <gtest/gtest.h>

using namespace nBoardSim;

namespace {

// Checks a store that keeps one checkpoint per name. The helper sets only the time, which then
// serves as a mark showing which save a name leads to. The first test carries one store through
// saves, renames and removals, so each expectation depends on the steps before it.
Checkpoint at(std::uint64_t timeNs)
{
    Checkpoint checkpoint;
    checkpoint.timeNs = timeNs;
    return checkpoint;
}

TEST(CheckpointStore, SaveReplacesFindsRenamesAndRemovesByName)
{
    CheckpointStore store;
    EXPECT_TRUE(store.empty());
    store.save("b", at(1));
    store.save("a", at(2));
    store.save("b", at(3));
    ASSERT_TRUE(store.find("b").has_value());
    EXPECT_EQ(store.find("b")->timeNs, 3u);
    // The names come back sorted, not in the order of saving, and the second save of "b" adds no
    // entry.
    EXPECT_EQ(store.names(), (std::vector<std::string>{"a", "b"}));

    EXPECT_FALSE(store.rename("a", "b")); // taken
    EXPECT_FALSE(store.rename("zz", "c")); // missing
    EXPECT_TRUE(store.rename("a", "c"));
    EXPECT_FALSE(store.contains("a"));
    EXPECT_EQ(store.find("c")->timeNs, 2u);

    EXPECT_TRUE(store.remove("b"));
    EXPECT_FALSE(store.remove("b"));
    EXPECT_EQ(store.names(), (std::vector<std::string>{"c"}));
}

TEST(CheckpointStore, NamesFilterByPrefix)
{
    CheckpointStore store;
    for (const char *name : {"run1", "run2", "other"})
        store.save(name, at(0));
    EXPECT_EQ(store.names("run"), (std::vector<std::string>{"run1", "run2"}));
    EXPECT_TRUE(store.names("x").empty());
}

} // namespace
