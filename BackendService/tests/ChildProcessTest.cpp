// The test helper that runs programs: writing to a child's standard input.
#include <gtest/gtest.h>

#include "ChildProcess.hpp"

namespace {

TEST(ChildProcessInput, WhatIsWrittenReachesTheChildAndClosingEndsItsInput) {
    ChildProcess cat("/bin/cat", {}, {}, ChildProcess::Input::Pipe);
    ASSERT_TRUE(cat.write("first\n"));
    ASSERT_TRUE(cat.waitForOutput("first\n"));
    ASSERT_TRUE(cat.write("second\n"));
    // Only what came after the first answer counts.
    EXPECT_FALSE(cat.waitForOutputFrom(cat.out().size(), "first", 200));
    EXPECT_TRUE(cat.waitForOutputFrom(cat.out().find("second"), "second\n"));
    cat.closeInput();
    EXPECT_EQ(cat.wait(), 0);
    EXPECT_EQ(cat.out(), "first\nsecond\n");
    EXPECT_FALSE(cat.write("late\n"));
}

// A child that no longer reads makes a write fail; the test program goes on (no SIGPIPE).
TEST(ChildProcessInput, WritingToAChildThatEndedFails) {
    ChildProcess done("/bin/true", {}, {}, ChildProcess::Input::Pipe);
    ASSERT_EQ(done.wait(), 0);
    EXPECT_FALSE(done.write("nobody reads this\n"));
    EXPECT_FALSE(done.write("nor this\n"));
}

TEST(ChildProcessInput, WithoutAPipeThereIsNothingToWriteTo) {
    ChildProcess child("/bin/true", {});
    EXPECT_FALSE(child.write("text\n"));
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
