#include "settings/settings_files.hpp"
#include "settings/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pendra::settings {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

TEST(SettingsFiles, LoadableDocumentIsAJsonObject) {
    struct Case {
        const char *text;
        bool loadable;
    };
    const Case cases[] = {
        {"{}", true},
        {"  {\"fontSize\": 16, \"x\": [1, {\"y\": null}]}\n", true},
        {"\xEF\xBB\xBF{}", true}, // a byte order mark, which the interface strips
        {"[]", false},
        {"\"text\"", false},
        {"{\"a\": 1", false},
        {"{\"a\": 1} trailing", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_loadable_document(c.text), c.loadable);
    }
}

std::vector<std::string> damaged_copies(const fs::path &folder) {
    std::vector<std::string> found;
    for (const auto &name : names_in(folder)) {
        if (name.starts_with(std::string(kSettingsFileName) + std::string(kDamagedSuffix))) {
            found.push_back(read_file(folder / name));
        }
    }
    return found;
}

// A damaged document must survive the first save over it: before the mend, defaults written
// over an unreadable file cost the user every setting in it.
TEST(SettingsFiles, WriteKeepsAnUnloadableFileAside) {
    struct Case {
        const char *name;
        std::optional<std::string> before; // nothing: no file yet
        bool kept;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"a JSON object", "{\"fontSize\": 16}", false},
        {"an empty file holds nothing to keep", "", false},
        {"cut-off JSON", "{\"fontSize\": 1", true},
        {"JSON that is no object", "[1, 2]", true},
        {"not UTF-8", "{\"theme\": \"caf\xE9\"}", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::path file = folder.path / kSettingsFileName;
        if (c.before) write_file(file, *c.before);

        ASSERT_TRUE(write_settings(file, "{\n  \"theme\": \"nord\"\n}").ok());
        EXPECT_EQ(read_file(file), "{\n  \"theme\": \"nord\"\n}");
        auto kept = damaged_copies(folder.path);
        if (c.kept) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0], *c.before);
        } else {
            EXPECT_TRUE(kept.empty());
        }
        // The next save writes over a good document and keeps nothing more; no temporary
        // sibling is left behind.
        ASSERT_TRUE(write_settings(file, "{}").ok());
        EXPECT_EQ(damaged_copies(folder.path).size(), kept.size());
        EXPECT_EQ(names_in(folder.path).size(), 1 + kept.size());
    }
}

TEST(SettingsFiles, TwoDamagedFilesInOneSecondAreBothKept) {
    TempFolder folder;
    fs::path file = folder.path / kSettingsFileName;
    write_file(file, "first {");
    ASSERT_TRUE(write_settings(file, "not json either").ok());
    ASSERT_TRUE(write_settings(file, "{}").ok());
    auto kept = damaged_copies(folder.path);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first {", "not json either"}));
}

// settings.json can hold the AI key: it was created 0644 under the usual umask and a replaced
// file kept a mode the world could read.
TEST(SettingsFiles, WriteIsOwnerOnlyAndKeepsLinks) {
    TempFolder folder;
    fs::path file = folder.path / kSettingsFileName;

    mode_t mask = ::umask(022);
    ASSERT_TRUE(write_settings(file, "{}").ok());
    EXPECT_EQ(mode_of(file), 0600u);
    ::umask(mask);

    // A replaced file that others could read is owner-only afterwards.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_settings(file, "{\"a\": 1}").ok());
    EXPECT_EQ(mode_of(file), 0600u);

    // A link stays a link; the file it points to gets the text.
    fs::path target = folder.path / "dotfiles" / "pendra-settings.json";
    write_file(target, "{}");
    fs::remove(file);
    fs::create_symlink(target, file);
    ASSERT_TRUE(write_settings(file, "{\"b\": 2}").ok());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(target), "{\"b\": 2}");
}

// Every unparsable save used to add one more damaged copy, without end.
TEST(SettingsFiles, KeepsTheFiveNewestDamagedCopies) {
    TempFolder folder;
    fs::path file = folder.path / kSettingsFileName;
    // Copies from earlier days, named as keep_aside names them; three from one second carry
    // numbers, and -10 came after -2.
    for (const char *stamp : {"20250102-000000", "20250102-000000-2", "20250102-000000-10", "20250103-120000",
                              "20250104-000000", "20250105-000000"}) {
        write_file(folder.path / (std::string(kSettingsFileName) + std::string(kDamagedSuffix) + stamp), stamp);
    }
    write_file(file, "damaged {");
    ASSERT_TRUE(write_settings(file, "{}").ok());
    auto kept = damaged_copies(folder.path);
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = {"20250102-000000-10", "20250103-120000", "20250104-000000",
                                         "20250105-000000", "damaged {"};
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(read_file(file), "{}");
}

// After kill -9 between a save's write and its rename, the temporary sibling stayed for good.
TEST(SettingsFiles, StartRemovesStaleSaveFilesAndTightensTheMode) {
    TempFolder home;
    auto env = testing::environment({{"HOME", home.path.string()}});
    auto folder = paths::app_data_dir(env);
    ASSERT_TRUE(folder);
    // A process id that is gone: a child that has ended and been waited for.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    auto temporary = [&](pid_t pid) {
        return *folder / ("." + std::string(kSettingsFileName) + "." + std::to_string(pid) + ".tmp");
    };
    write_file(temporary(gone), "{\"half\": ");
    write_file(temporary(::getppid()), "a save of a running process");
    write_file(*folder / ".settings.json.notapid.tmp", "not ours to judge");
    write_file(*folder / kSettingsFileName, "{}");
    ::chmod((*folder / kSettingsFileName).c_str(), 0644);

    auto file = settings_file(env);
    ASSERT_TRUE(file);
    EXPECT_FALSE(fs::exists(temporary(gone)));
    EXPECT_TRUE(fs::exists(temporary(::getppid())));
    EXPECT_TRUE(fs::exists(*folder / ".settings.json.notapid.tmp"));
    EXPECT_EQ(mode_of(*file), 0600u);
    EXPECT_EQ(read_file(*file), "{}");
}

TEST(SettingsFiles, FailedWriteLeavesTheOldFile) {
    TempFolder folder;
    fs::path file = folder.path / kSettingsFileName;
    write_file(file, "{\"old\": true}");
    // The temporary sibling's name taken by a folder makes the write fail before the rename.
    fs::path blocker = folder.path / ("." + std::string(kSettingsFileName) + "." +
                                      std::to_string(::getpid()) + ".tmp");
    fs::create_directories(blocker / "inside");

    auto written = write_settings(file, "{\"new\": true}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Write error: Is a directory (os error 21)");
    EXPECT_EQ(read_file(file), "{\"old\": true}");
}

TEST(SettingsFiles, ReadSettingsFailures) {
    TempFolder folder;
    fs::path file = folder.path / kSettingsFileName;
    EXPECT_EQ(read_settings(file).error(), "Read error: No such file or directory (os error 2)");
    write_file(file, "caf\xE9");
    EXPECT_EQ(read_settings(file).error(), "Read error: stream did not contain valid UTF-8");
    write_file(file, "any text \xE2\x82\xAC");
    EXPECT_EQ(read_settings(file).value(), "any text \xE2\x82\xAC");
}

} // namespace
} // namespace pendra::settings
