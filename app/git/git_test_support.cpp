/*
 * Support for the git tests. A global environment fixes git's identity and hides system and user
 * configuration. It also provides a temporary folder removed on destruction, shell runners that
 * first change into a folder, and byte-exact file reading and writing. make_repo creates a
 * repository with one commit on main.
 */
#include "git/git_test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hosts/process_run.hpp"

namespace pendra::git::testing {
namespace {

// Every git the tests start (ours and the scripts') uses a fixed identity and none of the
// machine's or user's configuration.
class GitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("GIT_AUTHOR_NAME", "Test Author", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "author@test.invalid", 1);
        ::setenv("GIT_COMMITTER_NAME", "Test Author", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "author@test.invalid", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    }
};

// Registered during static initialisation, so gtest runs SetUp before any test; gtest takes
// ownership of the environment object.
const auto *const kGitEnvironment = ::testing::AddGlobalTestEnvironment(new GitEnvironment);

} // namespace

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is held in a
    // writable std::string.
    std::string pattern = (fs::temp_directory_path() / "pendra-git-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // Links in the temporary path are resolved, so the paths tests expect compare equal to
    // resolved paths.
    path = fs::canonical(pattern);
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

int sh_status(const fs::path &dir, const std::string &script) {
    // The folder is passed as $0 rather than pasted into the script, so spaces in it need no
    // escaping. A start failure or a signal-killed shell gives -1.
    auto outcome = hosts::run_process({"/bin/sh", {"-c", "cd \"$0\" && " + script, dir.string()}});
    if (!outcome)
        return -1;
    return outcome->exited ? outcome->exit_code : -1;
}

std::string sh(const fs::path &dir, const std::string &script) {
    // -e stops at the first failing command. A failure is reported through EXPECT, and whatever
    // output exists is still returned.
    auto outcome = hosts::run_process({"/bin/sh", {"-ec", "cd \"$0\"\n" + script, dir.string()}});
    EXPECT_TRUE(outcome) << outcome.error();
    if (!outcome)
        return {};
    EXPECT_TRUE(outcome->success()) << "script failed: " << script << "\n" << outcome->err;
    return outcome->out;
}

std::string read_file(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const fs::path &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

void make_repo(const fs::path &dir) {
    fs::create_directories(dir);
    sh(dir, "git init -q -b main . && printf 'base\\n' > file.txt && git add file.txt && git "
            "commit -qm base");
}

std::string rev(const fs::path &dir, const std::string &revision) {
    // The revision is wrapped in single quotes, so it must not contain one. The loop then strips
    // every trailing line feed.
    std::string out = sh(dir, "git rev-parse --verify '" + revision + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace pendra::git::testing
