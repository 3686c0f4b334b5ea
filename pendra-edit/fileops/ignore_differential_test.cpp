// The file listing against git itself: generated trees with awkward names and ignore files at
// several levels (and the repository's exclude file and a global excludes file) are listed by
// our walk and judged by `git check-ignore --no-index`; both must keep the same files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "fileops/file_listing.hpp"
#include "fileops/test_folder.hpp"

namespace pendra::edit {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Runs args[0], looked up on PATH, inside folder with input on its stdin, and returns everything
// it writes to stdout. The exit status is collected but never checked, so a failing command (126
// when chdir fails, 127 when exec fails) just yields its output, possibly none.
std::string run(const std::string &folder, const std::vector<std::string> &args,
                const std::string &input) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    // The child keeps only its own ends of the pipes; if its copy of in[1] stayed open, its stdin
    // would never reach end of file.
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        std::vector<char *> argv;
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // This thread reads while a separate thread writes, so a child that answers before reading all
    // its input cannot stall both sides on full pipes.
    std::thread writer([&] {
        // Partial writes resume at done. A failed write stops feeding, such as one to a child that
        // already exited (the test ignores SIGPIPE).
        for (std::size_t done = 0; done < input.size();) {
            ssize_t wrote = ::write(in[1], input.data() + done, input.size() - done);
            if (wrote <= 0)
                break;
            done += static_cast<std::size_t>(wrote);
        }
        ::close(in[1]);
    });
    std::string text;
    char buffer[65536];
    ssize_t got;
    // End of file comes only once every write end of out is closed, which is why the parent closed
    // its own copy above.
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    writer.join();
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// Names with spaces, non-ASCII letters, a leading #, ! or -, a trailing space, brackets and
// case-only differences; each may become a file or a folder.
const std::vector<std::string> kNames = {
    "a b",  "ünï", "#hash", "!bang", "trail ", "x.log", "keep.log", "build", "deep",  "tmp",
    "logs", "[x]", "Doc",   "doc",   "x1y",    "a.txt", "b.TXT",    "z",     "-dash", "sp ace.md"};

// Negated, folder-only and anchored rules, every ** position, escapes, bracket sets, a comment and
// a blank line; several of them contradict each other.
const std::vector<std::string> kPatterns = {
    "*.log",     "!keep.log", "build/",   "/z",        "deep/**/x.log", "**/logs", "a b",
    "\\#hash",   "\\!bang",   "trail\\ ", "doc/*.txt", "!doc/a.txt",    "[abc]*",  "ünï",
    "*/tmp",     "**/tmp/**", "x?y",      "build",     "!build/",       "Doc/",    "*.TXT",
    "sp ace.md", "!*.md",     "deep/",    "!deep/",    "logs/**",       "# note",  "",
    "-dash",     "/deep/tmp", "**/z",     "![x]"};

// Paths relative to the repository root; files includes each generated .gitignore, which is listed
// unless ignored.
struct Tree {
    std::vector<std::string> files;   // relative
    std::vector<std::string> folders; // relative
};

// Each folder draws 3 to 8 names (3 + random() % 6) and drops repeats, so a name occurs once per
// folder and never as both file and folder. Below depth 3, about one draw in three becomes a
// subfolder that is filled recursively. About half the folders get a .gitignore of 2 to 6 lines.
Tree generate(const fs::path &root, std::mt19937 &random) {
    Tree tree;
    std::uniform_int_distribution<std::size_t> pick_name(0, kNames.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_pattern(0, kPatterns.size() - 1);
    std::function<void(const std::string &, int)> fill = [&](const std::string &folder, int depth) {
        std::set<std::string> used;
        int count = 3 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            std::string name = kNames[pick_name(random)];
            if (!used.insert(name).second)
                continue;
            std::string relative = folder.empty() ? name : folder + "/" + name;
            if (depth < 3 && random() % 3 == 0) {
                fs::create_directories(root / relative);
                tree.folders.push_back(relative);
                fill(relative, depth + 1);
            } else {
                std::ofstream(root / relative) << "x";
                tree.files.push_back(relative);
            }
        }
        if (random() % 2 == 0) {
            std::string rules;
            for (int i = 0, n = 2 + static_cast<int>(random() % 5); i < n; ++i)
                rules += kPatterns[pick_pattern(random)] + "\n";
            std::string file = folder.empty() ? ".gitignore" : folder + "/.gitignore";
            std::ofstream(root / file) << rules;
            tree.files.push_back(file);
        }
    };
    fill("", 0);
    return tree;
}

// Forty fixed seeds keep every case reproducible. The draws come in a fixed order (tree, exclude,
// global), so reordering them changes every case.
TEST(IgnoreDifferential, AgreesWithGit) {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t kept_total = 0, ignored_total = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempFolder tmp;
        fs::path root = tmp.path() / "repo";
        fs::create_directories(root);
        run(root.string(), {"git", "init", "-q", "."}, "");
        fs::create_directories(root / ".git/info");
        Tree tree = generate(root, random);
        std::uniform_int_distribution<std::size_t> pick_pattern(0, kPatterns.size() - 1);
        std::string exclude, global;
        for (int i = 0; i < 3; ++i)
            exclude += kPatterns[pick_pattern(random)] + "\n";
        for (int i = 0; i < 3; ++i)
            global += kPatterns[pick_pattern(random)] + "\n";
        std::ofstream(root / ".git/info/exclude") << exclude;
        // The global file lies outside the repository; git gets it through core.excludesFile and
        // list_files through global_file.
        std::ofstream(tmp.path() / "global-excludes") << global;

        // git's verdict: a file is kept when neither it nor a folder above it is ignored.
        std::string query;
        // Folders are sent with a trailing "/" so that folder-only rules apply to them. With -z
        // every path is NUL-terminated both ways, so awkward names pass intact.
        for (const auto &folder : tree.folders)
            query += folder + "/" + '\0';
        for (const auto &file : tree.files)
            query += file + '\0';
        std::string answer =
            run(root.string(),
                {"git", "-c", "core.excludesFile=" + (tmp.path() / "global-excludes").string(),
                 "check-ignore", "--no-index", "--stdin", "-z"},
                query);
        std::set<std::string> ignored;
        // git returns the queried paths it finds ignored. Folders lose their "/" so they compare
        // with the prefixes checked below.
        for (std::size_t at = 0; at < answer.size();) {
            auto end = answer.find('\0', at);
            std::string path = answer.substr(at, end - at);
            if (!path.empty() && path.back() == '/')
                path.pop_back();
            ignored.insert(path);
            at = end + 1;
        }
        // A file is expected only if neither it nor a folder above it was ignored: for
        // "deep/tmp/z" that means checking "deep/tmp/z", "deep" and "deep/tmp".
        std::vector<std::string> expected;
        for (const auto &file : tree.files) {
            bool kept = ignored.count(file) == 0;
            for (auto slash = file.find('/'); kept && slash != std::string::npos;
                 slash = file.find('/', slash + 1))
                if (ignored.count(file.substr(0, slash)))
                    kept = false;
            if (kept)
                expected.push_back(file);
        }
        std::sort(expected.begin(), expected.end());
        kept_total += expected.size();
        ignored_total += tree.files.size() - expected.size();

        // Every environment lookup finds nothing, and the global excludes file is the same one git
        // was given.
        auto env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        auto global_file = [&] {
            return std::optional<std::string>((tmp.path() / "global-excludes").string());
        };
        auto listed = list_files(root.string(), 20000, env, global_file);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(*listed, expected) << "exclude:\n" << exclude << "global:\n" << global;
    }
    // The trees exercise both sides: many files kept, many ignored.
    EXPECT_GT(kept_total, 200u);
    EXPECT_GT(ignored_total, 200u);
}

// Where git looks for ignore files: not above a repository's top folder (a stray .gitignore in a
// home folder once hid files of every repository below it), and for a linked worktree in the
// main repository's info/exclude (once not read at all).
TEST(IgnoreDifferential, RepositoryBoundaries) {
    TempFolder tmp;
    auto git = [&](const fs::path &folder, std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t"});
        return run(folder.string(), args, "");
    };
    // git's own list of untracked, non-ignored files under folder, sorted, serves as the
    // reference.
    auto untracked = [&](const fs::path &folder) {
        std::vector<std::string> names;
        std::string text = git(folder, {"ls-files", "--others", "--exclude-standard", "-z"});
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\0', at);
            names.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    auto env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    auto no_global = [] { return std::optional<std::string>(); };

    // outer/.gitignore lies above the repository created in outer/repo, so its *.h rule must not
    // hide a.h, while src/.gitignore must still hide c.o.
    tmp.write("outer/.gitignore", "*.h\n");
    tmp.write("outer/repo/a.h");
    tmp.write("outer/repo/src/b.c");
    tmp.write("outer/repo/src/.gitignore", "*.o\n");
    tmp.write("outer/repo/src/c.o");
    git(tmp.path() / "outer/repo", {"init", "-q"});
    for (const char *start : {"outer/repo", "outer/repo/src"}) {
        SCOPED_TRACE(start);
        fs::path root = tmp.path() / start;
        auto listed = list_files(root.string(), 100, env, no_global);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(*listed, untracked(root));
    }
    // Pins git's answer too, so the test cannot pass with both sides hiding a.h.
    EXPECT_EQ(untracked(tmp.path() / "outer/repo"),
              (std::vector<std::string>{"a.h", "src/.gitignore", "src/b.c"}));

    fs::path main = tmp.path() / "main";
    fs::create_directories(main);
    git(main, {"init", "-q"});
    git(main, {"commit", "-q", "--allow-empty", "-m", "i"});
    // The rule goes only into the main repository's info/exclude, so the worktree's secret.env can
    // be hidden only if that file is read.
    std::ofstream(main / ".git/info/exclude", std::ios::app) << "secret*\n";
    git(main, {"worktree", "add", "-q", (tmp.path() / "wt").string()});
    tmp.write("wt/secret.env");
    tmp.write("wt/kept.txt");
    auto listed = list_files((tmp.path() / "wt").string(), 100, env, no_global);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(*listed, untracked(tmp.path() / "wt"));
}

} // namespace
} // namespace pendra::edit
