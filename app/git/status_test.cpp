/*
 * Checks the worktree readers and the operation helpers against real git repositories built in
 * temporary folders: status counts and base distances, the diff with untracked files, the default
 * base branch, a paused rebase, merge or cherry-pick, and discarding changes. Each test makes its
 * own repository with the test-support helpers and sets up the state with shell git commands, so
 * the functions are compared with what git itself records. Two tests change process-wide
 * environment variables (PATH, GIT_CONFIG_GLOBAL) around their calls and set them again before
 * asserting.
 */
#include "git/status.hpp"

#include <gtest/gtest.h>

#include "git/git_test_support.hpp"
#include "git/shipping.hpp"

namespace pendra::git {
namespace {

using namespace testing;
// A default-constructed Place, passed to every call in this file.
const Place kLocal{};

TEST(WorktreeStatus, CountsEntriesAndMeasuresTheBaseOrTheUpstream) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    // main moves on two commits; the agent branch has one of its own and tracks main.
    sh(repo,
       "git checkout -q -b agent && echo a > a.txt && git add a.txt && git commit -qm a && "
       "git branch --set-upstream-to=main && git checkout -q main && "
       "echo m1 > m1 && git add m1 && git commit -qm m1 && echo m2 > m2 && git add m2 && git "
       "commit -qm m2 && "
       "git checkout -q agent && "
       "echo staged > s.txt && git add s.txt && echo again >> s.txt && " // both columns: staged
       "echo change >> file.txt && "                                     // unstaged
       "git mv a.txt renamed.txt && "                                    // staged rename
       "echo new > 'new file.txt'");                                     // untracked
    // With no base, ahead and behind come from the upstream: agent has its one commit a, and main
    // gained m1 and m2, so 1 ahead and 2 behind.
    auto status = worktree_status(kLocal, repo.string(), std::nullopt);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->branch, "agent");
    // s.txt is both staged and changed again, yet unstaged is 1 (only file.txt), so an entry with
    // both columns set is counted once, as staged; the rename is the second staged entry.
    EXPECT_EQ(status->staged, 2u);
    EXPECT_EQ(status->unstaged, 1u);
    EXPECT_EQ(status->untracked, 1u);
    EXPECT_EQ(status->ahead, 1u); // upstream main
    EXPECT_EQ(status->behind, 2u);

    // base-one points at main~1, which holds m1 but not m2, so the distance becomes 1 behind and
    // still 1 ahead.
    sh(repo, "git branch base-one main~1");
    auto against_base = worktree_status(kLocal, repo.string(), std::string("base-one"));
    EXPECT_EQ(against_base->behind, 1u);
    EXPECT_EQ(against_base->ahead, 1u);
    // A base that does not exist keeps the upstream distance.
    auto missing = worktree_status(kLocal, repo.string(), std::string("no-such-base"));
    EXPECT_EQ(missing->behind, 2u);

    sh(repo, "git stash -q -u && git checkout -q --detach");
    // A detached HEAD gives no branch at all rather than an empty name.
    EXPECT_FALSE(worktree_status(kLocal, repo.string(), std::nullopt)->branch.has_value());
}

TEST(WorktreeDiff, ShowsUntrackedFilesWithAwkwardNames) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "echo changed >> file.txt");
    // Names with leading and trailing spaces, a tab, non-ASCII letters, a leading dash and a
    // newline; each file's content carries its index, so the search below ties every line back to
    // one name.
    std::vector<std::string> names = {" lead and trail ", "tab\there", "ünïcödé.txt", "-rf",
                                      "line\nbreak"};
    for (std::size_t i = 0; i < names.size(); ++i)
        write_file(repo / names[i], "content " + std::to_string(i) + "\n");
    auto diff = worktree_diff(kLocal, repo.string(), "main");
    ASSERT_TRUE(diff) << diff.error();
    EXPECT_NE(diff->find("+changed"), std::string::npos);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_NE(diff->find("+content " + std::to_string(i) + "\n"), std::string::npos);
    }
    // A small diff stays whole, with no truncation marker.
    EXPECT_EQ(diff->find("[diff truncated]"), std::string::npos);
}

// New files' diffs are written without git; each must be what `git diff --no-index` prints.
TEST(WorktreeDiff, NewFilesReadAsGitWritesThem) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    struct Case {
        std::string name, content;
    };
    // Cases cover a missing final newline, an empty file, a NUL byte, CRLF endings, a quote,
    // backslash and tab in the name, non-ASCII, a NUL far into a long file, and a file inside a
    // new folder.
    const std::vector<Case> cases = {
        {"plain.txt", "one\ntwo\n"},
        {"no newline", "x\ny"},
        {"empty", ""},
        {"binary.bin", std::string("a\0b", 3)},
        {"crlf.txt", "a\r\nb\r\n"},
        {"quote\"d \\ tab\t.txt", "q\n"},
        {"ünï.txt", "u\n"},
        {"late-nul", std::string(9000, 'a') + '\0'},
        {"one line", "single\n"},
        {"dir/inner.txt", "inner\n"},
    };
    for (const auto &c : cases) {
        // Only dir/inner.txt needs this; for the others the parent is the repository itself.
        fs::create_directories((repo / c.name).parent_path());
        write_file(repo / c.name, c.content);
    }
    // The executable bit and a symlink make git write mode lines and a link-target diff, which
    // must be matched as well.
    sh(repo, "chmod +x plain.txt && ln -s plain.txt link");
    auto diff = worktree_diff(kLocal, repo.string(), "HEAD");
    ASSERT_TRUE(diff) << diff.error();
    std::string expected;
    // The expected text follows git's own list and order of untracked files; -z gives
    // NUL-separated names, so the one with a tab or quote survives intact.
    std::string names = sh(repo, "git ls-files -o --exclude-standard -z");
    for (std::size_t at = 0; at < names.size();) {
        auto end = names.find('\0', at);
        std::string name = names.substr(at, end - at);
        at = end + 1;
        // The name goes through a file and $(cat ...) so no shell quoting of quotes, tabs or
        // backslashes is needed; ../name is tmp.path/name as seen from the repository.
        write_file(tmp.path / "name", name);
        // git diff --no-index exits nonzero when the files differ, which is every case here, so
        // `|| true` keeps sh from treating that as failure.
        expected += sh(repo, "git diff --no-index -- /dev/null \"$(cat ../name)\" || true");
    }
    // Compared byte for byte, which also checks the order of the new files.
    EXPECT_EQ(*diff, expected);
}

// The diff once ran one git per untracked file (500 small files took 20 s): the number of git
// processes must not grow with the number of new files.
TEST(WorktreeDiff, NewFilesCostNoProcessEach) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    // Forty untracked files, so a cost of one process per file would show as forty or more runs.
    for (int i = 0; i < 40; ++i)
        write_file(repo / ("new" + std::to_string(i)), "x\n");
    auto log = tmp.path / "runs";
    auto bin = tmp.path / "bin";
    fs::create_directories(bin);
    std::string real_git = sh(tmp.path, "command -v git");
    // command -v prints the path with a trailing newline, which must not end up inside the script.
    real_git.pop_back();
    // A wrapper named git that appends one line to the log for each run and then hands its
    // arguments to the real git.
    write_file(bin / "git",
               "#!/bin/sh\necho run >> '" + log.string() + "'\nexec '" + real_git + "' \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    auto diff = worktree_diff(kLocal, repo.string(), "HEAD");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(diff) << diff.error();
    // The last of the forty files being present shows that all of them were read.
    EXPECT_NE(diff->find("diff --git a/new39 b/new39\n"), std::string::npos);
    auto runs = read_file(log);
    // One log line per git process: at most three for forty new files.
    EXPECT_LE(std::count(runs.begin(), runs.end(), '\n'), 3);
}

TEST(WorktreeDiff, CapsALargeDiff) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    for (int i = 0; i < 5; ++i)
        write_file(repo / ("big" + std::to_string(i)), std::string(100'000, 'x') + "\n");
    auto diff = worktree_diff(kLocal, repo.string(), "main");
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->size(), kDiffLimit + kDiffTruncated.size());
    EXPECT_TRUE(diff->ends_with(kDiffTruncated));
}

// A user's git settings once changed what was read: with color.ui=always the diff tab showed none
// of the files, diff.noprefix and diff.mnemonicPrefix gave wrong paths, status.showUntrackedFiles
// hid new files, and diff.external, a textconv driver or a repository's core.fsmonitor ran their
// programs as soon as the diff was read. The same worktree is read under a neutral and a hostile
// global configuration; the answers must match and none of the programs may run.
TEST(WorktreeDiff, UserSettingsChangeNothingThatIsRead) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    auto ran = tmp.path / "ran";
    auto program = tmp.path / "program";
    write_file(program,
               "#!/bin/sh\necho \"$0 $*\" >> '" + ran.string() + "'\ncat \"$1\" 2>/dev/null\n");
    fs::permissions(program, fs::perms::owner_all);
    auto hostile = tmp.path / "hostile-gitconfig";
    write_file(hostile,
               "[color]\n\tui = always\n[diff]\n\tnoprefix = true\n\tmnemonicPrefix = true\n"
               "\trelative = true\n\trenames = false\n\texternal = " +
                   program.string() +
                   "\n\tsubmodule = log\n[diff \"conv\"]\n\ttextconv = " + program.string() +
                   "\n[status]\n\tshowUntrackedFiles = no\n\trenames = false\n"
                   "[core]\n\tquotePath = false\n");
    // The attributes send *.txt to the conv textconv driver, a staged rename sits in sub, file.txt
    // stays unstaged because only sub is committed, and a non-ASCII file is untracked.
    // core.fsmonitor goes into the repository's own config, so it is present during the neutral
    // read too.
    sh(repo, "echo '*.txt diff=conv' > .gitattributes && git add .gitattributes && git commit -qm "
             "attributes && "
             "echo changed >> file.txt && mkdir sub && echo a > sub/a.txt && git add sub && "
             "git commit -qm sub && git mv sub/a.txt sub/moved.txt && echo new > 'new ü.txt' && "
             "git config core.fsmonitor '" +
                 program.string() + "'");
    // Read from a sub-folder, diff.relative would cut the paths, were it followed.
    auto sub = (repo / "sub").string();

    auto read_all = [&] {
        auto status = worktree_status(kLocal, repo.string(), std::nullopt);
        auto diff = worktree_diff(kLocal, repo.string(), "HEAD");
        // The same diff read from the sub-folder, where diff.relative would apply.
        auto sub_diff = worktree_diff(kLocal, sub, "HEAD");
        EXPECT_TRUE(status && diff && sub_diff);
        // The counts and both diffs in one tuple, so one comparison covers all of them.
        return std::tuple(status->staged, status->unstaged, status->untracked, *diff, *sub_diff);
    };
    auto neutral = read_all();
    ::setenv("GIT_CONFIG_GLOBAL", hostile.string().c_str(), 1);
    auto under_hostile = read_all();
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);

    // One staged entry for the rename, one unstaged for file.txt, one untracked for the new file.
    EXPECT_EQ(std::get<0>(neutral), 1u); // the rename, counted once
    EXPECT_EQ(std::get<1>(neutral), 1u);
    EXPECT_EQ(std::get<2>(neutral), 1u);
    const std::string &diff = std::get<3>(neutral);
    EXPECT_NE(diff.find("diff --git a/file.txt b/file.txt\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find("+changed\n"), std::string::npos) << diff;
    // The path is quoted with octal escapes, as git writes non-ASCII paths while core.quotePath is
    // on; the hostile file turns it off, so a match shows that setting was not followed.
    EXPECT_NE(diff.find("diff --git \"a/new \\303\\274.txt\" \"b/new \\303\\274.txt\"\n"),
              std::string::npos)
        << diff;
    EXPECT_EQ(under_hostile, neutral);
    // No line in `ran` means that neither the external diff, the textconv driver nor the fsmonitor
    // program ran, under either configuration.
    EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
}

TEST(DefaultBaseBranch, PrefersOriginHeadThenMainThenMaster) {
    TempDir tmp;
    auto origin = tmp.path / "origin";
    make_repo(origin);
    // Renaming the checked-out branch makes trunk origin's HEAD, and a new main exists beside it;
    // the clone's origin/HEAD then names trunk.
    sh(origin, "git branch -m main trunk && git branch main");
    sh(tmp.path, "git clone -q origin clone");
    EXPECT_EQ(*default_base_branch(kLocal, (tmp.path / "clone").string()), "trunk");
    // origin has no remote of its own, so the choice falls to main, then master, then an error.
    EXPECT_EQ(*default_base_branch(kLocal, origin.string()), "main");
    sh(origin, "git branch -m main master");
    EXPECT_EQ(*default_base_branch(kLocal, origin.string()), "master");
    sh(origin, "git branch -m master other");
    EXPECT_EQ(default_base_branch(kLocal, origin.string()).error(),
              "Could not determine default base branch (no origin/HEAD, no main, no master)");
}

TEST(Operations, RebaseConflictIsReportedContinuedAndAborted) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    auto wt = tmp.path / "wt";
    sh(repo,
       "git worktree add -q -b agent ../wt && echo main-side > file.txt && git commit -qam main");
    sh(wt, "echo agent-side > file.txt && git commit -qam agent");
    // With nothing paused, abort reports an error and the state reads as clean.
    EXPECT_EQ(abort_operation(kLocal, wt.string()).error(), "No operation in progress");
    EXPECT_EQ(worktree_operation(kLocal, wt.string())->kind, "clean");

    auto rebased = rebase_onto_base(kLocal, wt.string(), "main");
    ASSERT_FALSE(rebased);
    // Both sides rewrote file.txt, so the rebase stops on a conflict and returns this fixed
    // message around git's output.
    EXPECT_TRUE(rebased.error().starts_with("Rebase paused (likely conflicts): "))
        << rebased.error();
    EXPECT_TRUE(rebased.error().ends_with("\n\nResolve in the worktree, then continue or abort."));
    auto op = worktree_operation(kLocal, wt.string());
    EXPECT_EQ(op->kind, "rebasing");
    // The conflict list holds the unmerged path.
    EXPECT_EQ(op->conflicts, std::vector<std::string>{"file.txt"});

    // Abort puts the branch back.
    std::string before = rev(repo, "agent");
    ASSERT_TRUE(abort_operation(kLocal, wt.string()));
    EXPECT_EQ(worktree_operation(kLocal, wt.string())->kind, "clean");
    EXPECT_EQ(rev(wt, "HEAD"), before);

    // Again, resolved and continued: the branch now sits on main.
    ASSERT_FALSE(rebase_onto_base(kLocal, wt.string(), "main"));
    sh(wt, "echo resolved > file.txt && git add file.txt");
    // Once the file is added, the conflict list is empty although the rebase is still paused.
    EXPECT_TRUE(worktree_operation(kLocal, wt.string())->conflicts.empty());
    auto continued = continue_operation(kLocal, wt.string());
    ASSERT_TRUE(continued) << continued.error();
    EXPECT_EQ(worktree_operation(kLocal, wt.string())->kind, "clean");
    // HEAD~1 being main shows the agent commit was replayed on top of main.
    EXPECT_EQ(rev(wt, "HEAD~1"), rev(repo, "main"));
}

TEST(Operations, MergeAndCherryPickInProgress) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    sh(repo, "git checkout -q -b side && echo side > file.txt && git commit -qam side && git "
             "checkout -q main && "
             "echo main > file.txt && git commit -qam main");
    // sh_status returns the exit status instead of failing the test; the merge stops on the
    // file.txt conflict.
    EXPECT_NE(sh_status(repo, "git merge -q side"), 0);
    EXPECT_EQ(worktree_operation(kLocal, repo.string())->kind, "merging");
    sh(repo, "echo both > file.txt && git add file.txt");
    ASSERT_TRUE(continue_operation(kLocal, repo.string()));
    // Continuing committed the merge with git's own default message.
    EXPECT_EQ(sh(repo, "git log -1 --format=%s"), "Merge branch 'side'\n");

    // pick starts from main~1 and changes file.txt again, so applying it on main conflicts.
    sh(repo, "git checkout -q -b pick main~1 && echo pick > file.txt && git commit -qam pick");
    sh(repo, "git checkout -q main");
    EXPECT_NE(sh_status(repo, "git cherry-pick pick"), 0);
    auto op = worktree_operation(kLocal, repo.string());
    EXPECT_EQ(op->kind, "cherry-picking");
    EXPECT_EQ(op->conflicts, std::vector<std::string>{"file.txt"});
    ASSERT_TRUE(abort_operation(kLocal, repo.string()));
    EXPECT_EQ(worktree_operation(kLocal, repo.string())->kind, "clean");
}

TEST(DiscardChanges, ResetsAndCleansButKeepsExcludedFiles) {
    TempDir tmp;
    auto repo = tmp.path / "r";
    make_repo(repo);
    // The excluded .mcp.json is the same file that worktree_add writes and excludes in a new
    // worktree.
    write_file(repo / ".git/info/exclude", ".mcp.json\n");
    sh(repo,
       "echo dirty >> file.txt && mkdir newdir && echo x > newdir/x && echo keep > .mcp.json");
    ASSERT_TRUE(discard_changes(kLocal, repo.string()));
    // file.txt is back to the committed text, newdir is gone, and the excluded file stays.
    EXPECT_EQ(read_file(repo / "file.txt"), "base\n");
    EXPECT_FALSE(fs::exists(repo / "newdir"));
    EXPECT_TRUE(fs::exists(repo / ".mcp.json"));
}

} // namespace
} // namespace pendra::git
