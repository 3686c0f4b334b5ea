#include "pendra-os/process_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pendra {
namespace {

TEST(RunToEnd, ChildGetsNoOtherDescriptorAndAGroupOfItsOwn) {
    // Opened without close-on-exec, as a library on another thread might.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The shell's own descriptors, then its process group (the fifth field of its stat line).
    auto run = run_to_end({"sh", "-c", "ls /proc/$$/fd; echo group; cut -d' ' -f5 /proc/$$/stat"});
    ::close(leaked);
    ASSERT_TRUE(run.started()) << run.start_error;
    EXPECT_TRUE(run.outcome.success()) << run.outcome.err;
    const std::string prefix = "0\n1\n2\ngroup\n";
    ASSERT_EQ(run.outcome.out.substr(0, prefix.size()), prefix);
    EXPECT_NE(std::stoi(run.outcome.out.substr(prefix.size())), ::getpgrp());
}

TEST(RunToEnd, MissingProgramGivesTheErrorNumber) {
    auto run = run_to_end({"pendra-no-such-program"});
    EXPECT_FALSE(run.started());
    EXPECT_EQ(run.start_error, ENOENT);
}

} // namespace
} // namespace pendra
