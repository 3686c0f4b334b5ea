/*
 * Tests for the folder readers and the path-text conversion, run against throwaway folders made by
 * TempFolder. Environment variables come from a fixed map rather than the process, and most checks
 * pass a global-excludes lookup that answers nothing, so only the ignore files written into the
 * tree take part. The first three tests follow the header's functions in order: home expansion and
 * root finding, one folder's entries, then the recursive file walk and its 20,000 cap. The last
 * two check that path_to_text and path_from_text round-trip any bytes, and that lossy_utf8
 * replaces invalid input.
 */
#include "fileops/file_listing.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fileops/test_folder.hpp"

namespace pendra::edit {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The map is captured by value, so the lookup outlives the call. A name that is absent answers
// nullopt, which is how the tests reach the USERPROFILE fallback and the case where "~" stays
// unexpanded.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// Answers no file at all, so no user-wide excludes can change what a listing returns.
const ExcludesFileLookup kNoGlobalFile = [] { return std::optional<std::string>(); };

// Adds "/" to folder names so that a single vector comparison checks both the order of the entries
// and which of them are folders.
std::vector<std::string> names_of(const DirListing &listing) {
    std::vector<std::string> names;
    for (const auto &entry : listing.entries)
        names.push_back(entry.name + (entry.is_dir ? "/" : ""));
    return names;
}

// Only a bare "~" or "~/" is expanded: "~other/a" comes back unchanged, USERPROFILE is used when
// HOME is missing, and with neither variable the text is returned as sent.
TEST(FileListing, TildeResolveAndRoot) {
    TempFolder tmp;
    auto env = environment({{"HOME", tmp.path().string()}});
    EXPECT_EQ(expand_tilde("~", env), tmp.path().string());
    EXPECT_EQ(expand_tilde("~/a", env), tmp / "a");
    EXPECT_EQ(expand_tilde("~other/a", env), "~other/a");
    EXPECT_EQ(expand_tilde("~/a", environment({{"USERPROFILE", "/u"}})), "/u/a");
    EXPECT_EQ(expand_tilde("~/a", environment({})), "~/a");

    tmp.write("repo/.git/HEAD");
    tmp.write("repo/web/package.json");
    tmp.write("repo/web/src/app.ts");
    tmp.write("repo/lib/deep/x.c");
    tmp.write("worktree/.git", "gitdir: elsewhere");
    EXPECT_EQ(resolve_dir(tmp / "repo/lib/deep/x.c", env), tmp / "repo/lib/deep");
    // A relative path that does not exist still yields its parent, because resolve_dir does not
    // check the parent.
    EXPECT_EQ(resolve_dir("a/b/c.txt", env), "a/b");
    EXPECT_EQ(resolve_dir("~", env), tmp.path().string());
    EXPECT_EQ(workspace_root(tmp / "repo/lib/deep/x.c", env), tmp / "repo");
    // The nearest marker wins: package.json in repo/web makes that folder the root for app.ts,
    // even though repo/.git lies further up.
    EXPECT_EQ(workspace_root(tmp / "repo/web/src/app.ts", env), tmp / "repo/web");
    EXPECT_EQ(workspace_root(tmp / "worktree", env), tmp / "worktree");
    tmp.folder("lonely/inner");
    // Outside every project (temporary folders have no marker above them here).
    EXPECT_EQ(workspace_root(tmp / "lonely/inner", env), tmp / "lonely/inner");
}

TEST(FileListing, OneFolder) {
    TempFolder tmp;
    auto env = environment({});
    for (const char *name : {"b.txt", "A.txt", ".hidden", "Ärger.md", "apple.md"})
        tmp.write(name);
    tmp.folder("src");
    tmp.folder("Docs");
    fs::create_directory_symlink(tmp / "src", tmp / "src-link");
    auto listing = list_dir(tmp.path().string(), env);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->dir, tmp.path().string());
    // Folders come first, and "Docs" sorts before "src" regardless of case. A link to a folder is
    // listed as a plain entry without "/". The name starting with a non-ASCII letter sorts after
    // all the ASCII names.
    EXPECT_EQ(names_of(*listing),
              (std::vector<std::string>{"Docs/", "src/", ".hidden", "A.txt", "apple.md", "b.txt",
                                        "src-link", "Ärger.md"}));
    // A plain file and a missing path get the same message.
    EXPECT_EQ(list_dir(tmp / "b.txt", env).error(), tmp / "b.txt is not a directory");
    EXPECT_EQ(list_dir(tmp / "none", env).error(), tmp / "none is not a directory");

    TempFolder many;
    // One entry over kMaxDirEntries, so the listing must be cut to exactly 5000.
    for (int i = 0; i < 5001; ++i)
        many.write("f" + std::to_string(i));
    EXPECT_EQ(list_dir(many.path().string(), env)->entries.size(), kMaxDirEntries);
}

TEST(FileListing, FilesUnderARoot) {
    TempFolder tmp;
    auto env = environment({});
    for (const char *file :
         {"B.txt", "a.txt", "src/z.rs", "src2/a.rs", ".env", ".github/workflows/ci.yml",
          "node_modules/pkg/index.js", "DerivedData/x", ".git/config", "deep/.svn/x", "out/build.o",
          "notes.log", "keep.log", "docs/only-ignore.md"})
        tmp.write(file);
    // A .gitignore outside any repository applies; ".ignore" wins over it; the never-entered
    // names stay out even when re-included.
    tmp.write(".gitignore", "out/\n*.log\n!keep.log\n!node_modules/\n");
    // ".ignore" re-includes notes.log, which .gitignore excluded, and it also excludes docs/.
    tmp.write(".ignore", "!notes.log\ndocs/\n");
    fs::create_symlink(tmp / "a.txt", tmp / "link.txt");
    fs::create_directory_symlink(tmp / "src", tmp / "src-link");
    auto files = list_files(tmp.path().string(), 100, env, kNoGlobalFile);
    ASSERT_TRUE(files) << files.error();
    // Hidden files and folders are listed, and the result is sorted by bytes, so "B.txt" comes
    // before "a.txt". Left out are node_modules (even though it is re-included), DerivedData,
    // .git, deep/.svn, out/, docs/, both links, and every .log file except keep.log and notes.log.
    EXPECT_EQ(*files, (std::vector<std::string>{".env", ".github/workflows/ci.yml", ".gitignore",
                                                ".ignore", "B.txt", "a.txt", "keep.log",
                                                "notes.log", "src/z.rs", "src2/a.rs"}));

    // A limit of 0 is raised to 1, so exactly one file comes back.
    EXPECT_EQ(list_files(tmp.path().string(), 0, env, kNoGlobalFile)->size(), 1u);
    EXPECT_EQ(list_files(tmp / "a.txt", 5, env, kNoGlobalFile).error(),
              tmp / "a.txt is not a directory");
    // The message quotes the root exactly as sent, with "~" not expanded, even though the walk
    // itself looked up HOME.
    EXPECT_EQ(
        list_files("~/nothing", 5, environment({{"HOME", "/nonexistent"}}), kNoGlobalFile).error(),
        "~/nothing is not a directory");

    // The global excludes file comes last of all.
    tmp.write("global-ignore", "*.txt\n");
    auto global = [&] { return std::optional<std::string>(tmp / "global-ignore"); };
    // With the global file naming "*.txt", a.txt drops out, because nothing inside the tree
    // re-includes it.
    files = list_files(tmp.path().string(), 100, env, global);
    ASSERT_TRUE(files);
    EXPECT_EQ(std::count(files->begin(), files->end(), "a.txt"), 0);
}

TEST(FileListing, LimitOfTwentyThousand) {
    TempFolder tmp;
    for (int i = 0; i < 20010; ++i)
        tmp.write("f/" + std::to_string(i));
    // 20,010 files with a limit of 50,000: the limit is cut to kMaxListedFiles, and the kept list
    // must still be sorted.
    auto files = list_files(tmp.path().string(), 50000, environment({}), kNoGlobalFile);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), kMaxListedFiles);
    EXPECT_TRUE(std::is_sorted(files->begin(), files->end()));

    // A query reaches every file of the tree, not only those the cut list kept.
    tmp.write("f/Found-Here.txt");
    tmp.write("g/found-here-too.md");
    // The query is trimmed and compared without case, so " FOUND-here " matches both new files.
    // One of them sorts past the 20,000 cut and the other lies in a different folder.
    files = list_files(tmp.path().string(), 50000, environment({}), kNoGlobalFile, " FOUND-here ");
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<std::string>{"f/Found-Here.txt", "g/found-here-too.md"}));
    // A query does not lift the limit: with a limit of 1, only one of the two matches is returned.
    files = list_files(tmp.path().string(), 1, environment({}), kNoGlobalFile, "found");
    EXPECT_EQ(files->size(), 1u);
}

// Each byte string, including invalid sequences and one that already has the form of an escape,
// must become valid UTF-8 text and then come back byte for byte.
TEST(PathText, EveryByteStringComesBack) {
    struct Case {
        const char *name;
        std::string bytes, text;
    };
    const Case cases[] = {
        {"plain", "src/main.rs", "src/main.rs"},
        {"valid non-ASCII", "\xC3\xBC.txt", "\xC3\xBC.txt"},
        {"one bad byte", "a\xFF", "a\xEF\x9F\xBF"},
        {"cut sequence", "\xE2\x82", "\xEF\x9F\xA2\xEF\x9E\x82"},
        {"surrogate", "\xED\xA0\x80", "\xEF\x9F\xAD\xEF\x9E\xA0\xEF\x9E\x80"},
        {"escape character itself", "\xEF\x9E\x80", "\xEF\x9F\xAF\xEF\x9E\x9E\xEF\x9E\x80"},
        {"neighbour of the escapes", "\xEF\x9C\x80", "\xEF\x9C\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = path_to_text(c.bytes);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(lossy_utf8(text), text); // valid UTF-8 for the page
        EXPECT_EQ(path_from_text(text), c.bytes);
    }
}

// Each invalid piece becomes one replacement sequence: one for the lone byte, one for the cut
// sequence, and three for the surrogate bytes.
TEST(FileListing, InvalidUtf8IsReplaced) {
    EXPECT_EQ(lossy_utf8("ok"), "ok");
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
} // namespace pendra::edit
