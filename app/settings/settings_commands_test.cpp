/*
 * Drives the settings command rows through a headless shell over a temporary home folder, checking
 * the answers they give, the files they leave in the data folder and the settings-changed events
 * they send. Each test builds rows over its own environment, so HOME, XDG_DATA_HOME and
 * XDG_CONFIG_HOME decide where the files go. call() runs one row and returns the answer recorded
 * for it.
 */
#include "commands/settings_commands.hpp"
#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"
#include "settings/settings_files.hpp"
#include "settings/test_support.hpp"

#include <gtest/gtest.h>

namespace pendra::commands {
namespace {

using ipc::Json;
using settings::testing::environment;
using settings::testing::names_in;
using settings::testing::read_file;
using settings::testing::TempFolder;
using settings::testing::write_file;
namespace fs = std::filesystem;

class SettingsCommandsTest : public ::testing::Test {
  protected:
    TempFolder home;
    platform::headless::HeadlessShell shell;
    paths::Environment env = environment({{"HOME", home.path.string()}});
    fs::path data_folder = home.path / ".local/share/com.pendra.app";
    fs::path config_file = home.path / ".config/pendra/config";

    // Runs the row as if the named window had invoked it with the payload, and copies the shared
    // answer out only after the invocation's scope has closed.
    ipc::testing::Answer call(const ipc::CommandRow &row, Json payload = Json::object(),
                              std::string window = "main") {
        auto answer = std::make_shared<ipc::testing::Answer>();
        {
            ipc::Invocation invocation(std::string(row.name), {window, window}, std::move(payload),
                                       std::make_unique<ipc::testing::RecordingAnswerer>(answer),
                                       {}, &shell);
            row.run(invocation);
        }
        return *answer;
    }
};

// The rows built over the process's own environment are only checked for their kind here, never
// run.
TEST_F(SettingsCommandsTest, RowsAreAsynchronous) {
    for (const auto &row : {load_config_row(), save_config_row(), load_pendra_config_row()}) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(row.kind, ipc::Kind::async);
    }
}

// settings_file() makes the data folder before the read, so even a failed first load leaves the
// folder behind.
TEST_F(SettingsCommandsTest, FirstStartHasNoDocumentButMakesTheFolder) {
    auto answer = call(load_config_row(env));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Read error: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_directory(data_folder));
}

TEST_F(SettingsCommandsTest, SaveStoresTheTextAsIsAndTellsEveryWindow) {
    const std::string texts[] = {"{}", "not JSON at all",
                                 "{\n  \"theme\": \"nord\",\n  \"extra\": \"\xE2\x82\xAC\"\n}"};
    // Each save lands on the previous text. "{}" goes over no file and "not JSON at all" goes over
    // a loadable object, so neither keeps a copy. The third save goes over the text that is no
    // JSON, so only it keeps a damaged copy, the second name counted at the end.
    for (const auto &text : texts) {
        SCOPED_TRACE(text);
        auto saved = call(save_config_row(env), {{"config", text}}, "settings-window");
        EXPECT_TRUE(saved.ok);
        EXPECT_EQ(saved.value, nullptr);
        EXPECT_EQ(read_file(data_folder / "settings.json"), text);
        auto loaded = call(load_config_row(env));
        EXPECT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.value, text);
    }
    auto events = shell.emitted();
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].target, platform::kAllWindows);
        EXPECT_EQ(events[i].event, "pendra://settings-changed");
        EXPECT_EQ(events[i].payload, texts[i]);
    }
    // Only the document itself (and the kept copy of the text that was no JSON) is left.
    EXPECT_EQ(names_in(data_folder).size(), 2u);
}

// Every failure comes before anything is written, either in finding the folder or in decoding the
// payload, and none of them may lead to an event.
TEST_F(SettingsCommandsTest, FailedSaveSendsNoEvent) {
    struct Case {
        const char *name;
        paths::Environment env;
        Json payload;
        std::string error;
    };
    // A regular file given as XDG_DATA_HOME makes creating the data folder beneath it fail with
    // ENOTDIR.
    TempFolder other;
    write_file(other.path / "file", "");
    const Case cases[] = {
        {"no home folder",
         environment({}),
         {{"config", "{}"}},
         "Config dir error: no home folder (HOME is unset and the user database has none)"},
        {"data folder under a file",
         environment({{"HOME", "/"}, {"XDG_DATA_HOME", (other.path / "file").string()}}),
         {{"config", "{}"}},
         "Create dir error: Not a directory"},
        {"config is no text",
         env,
         {{"config", 5}},
         "invalid args `config` for command `save_config`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(save_config_row(c.env), c.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }
    EXPECT_TRUE(shell.emitted().empty());
}

// A missing config file is an ok null answer, unlike a missing settings.json. An empty file is an
// empty string, and bytes that are not UTF-8 fail.
TEST_F(SettingsCommandsTest, LoadConfigurationFile) {
    struct Case {
        const char *name;
        std::optional<std::string> file; // nothing: no file
        bool ok;
        Json answer;
    };
    const Case cases[] = {
        {"no file is no error", std::nullopt, true, nullptr},
        {"text", "font-size = 18\n# comment\n", true, "font-size = 18\n# comment\n"},
        {"empty file", "", true, ""},
        {"not UTF-8", "theme = caf\xE9\n", false, "Read error: stream did not contain valid UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so an earlier case's text cannot carry over.
        fs::remove(config_file);
        if (c.file) write_file(config_file, *c.file);
        auto answer = call(load_pendra_config_row(env));
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.answer);
    }
    // Reading the configuration never creates a settings document in the configuration folder.
    EXPECT_FALSE(fs::exists(config_file.parent_path().parent_path() / "pendra" / "settings.json"));
}

TEST_F(SettingsCommandsTest, ConfigurationFileLocation) {
    TempFolder xdg;
    write_file(xdg.path / "pendra/config", "theme = nord\n");
    // XDG_CONFIG_HOME takes precedence over HOME in finding the configuration folder.
    auto answer = call(load_pendra_config_row(
        environment({{"HOME", home.path.string()}, {"XDG_CONFIG_HOME", xdg.path.string()}})));
    EXPECT_EQ(answer.value, "theme = nord\n");

    // Without any home folder there is nowhere to look; settings.json does not depend on HOME
    // alone (the user database answers), so it is unaffected.
    answer = call(load_pendra_config_row(environment({})));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              "Home dir error: no home folder (HOME is unset and the user database has none)");
    // With HOME unset, the home folder passed as environment()'s second argument still locates the
    // data folder, so the save lands in the fixture's data folder.
    answer = call(save_config_row(environment({}, home.path.string())), {{"config", "{}"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(read_file(data_folder / "settings.json"), "{}");
}

} // namespace
} // namespace pendra::commands
