// Which addresses reach the system opener, and the four rows as the page calls them, on the
// headless shell's recording desktop (the real desktop's tests are in platform/linux/).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ipc/test_support.hpp"
#include "openers/openable_url.hpp"
#include "openers/opener_commands.hpp"
#include "platform/headless/headless_shell.hpp"

namespace pendra::openers {
namespace {

namespace fs = std::filesystem;
using ipc::Json;

class Openers : public ::testing::Test {
  protected:
    // Each test gets a fresh folder under the system temp directory, removed with all its contents
    // when the fixture is destroyed.
    Openers() {
        std::string pattern = (fs::temp_directory_path() / "pendra-openers-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~Openers() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path write(const std::string &name, const std::string &bytes) {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return folder_ / name;
    }
    // Runs one row as the page would call it. The invocation lives only in the inner block, so it
    // is destroyed before the test waits for the answer that the recording answerer fills in.
    ipc::testing::Answer call(const ipc::CommandRow &row, ipc::Payload payload) {
        auto answer = std::make_shared<ipc::testing::Answer>();
        {
            ipc::Invocation invocation(std::string(row.name), {"main", "main"}, std::move(payload),
                                       std::make_unique<ipc::testing::RecordingAnswerer>(answer),
                                       {}, &shell_);
            row.run(invocation);
        }
        ipc::testing::wait_for_answer(answer);
        return *answer;
    }
    fs::path folder_;
    platform::headless::HeadlessShell shell_;
};

TEST_F(Openers, OnlyWebMailAndHarmlessFileLinksAreOpenable) {
    fs::path script = write("run.sh", "#!/bin/sh\n");
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    write("app.desktop", "[Desktop Entry]\n");
    write("a b.txt", "x");
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"https://example.com/a", true},
        {"HTTP://example.com", true},
        {"mailto:someone@example.com?subject=hi", true},
        {"file://" + (folder_ / "a%20b.txt").string(), true},
        {"file://" + folder_.string(), true},
        {"file://" + script.string(), false},
        {"file://" + (folder_ / "app.DESKTOP").string(), false},
        {"file://" + (folder_ / "app.desktop").string(), false},
        {"file://other-host/etc/hosts", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"https://example.com/\n--help", false},
        {"https://example.com/ --help", false},
        {"-https://x", false},
        {"--help", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(check_openable_url(c.url).ok(), c.ok) << c.url;
}

TEST_F(Openers, RowsHandTheDesktopCheckedValuesAndPassItsAnswersOn) {
    write("notes.md", "x");
    write("-rf", "x");
    // The working folder is set so that the relative path -rf exists for stat. The desktop answers
    // zed as its editor.
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    auto &desktop = shell_.desktop();
    desktop.set_editor("zed");

    EXPECT_TRUE(call(notify_user_row(), Json{{"title", "A \"t\""}, {"body", "<b>&</b>\n'x'"}}).ok);
    EXPECT_TRUE(call(open_notification_settings_row(), Json::object()).ok);
    EXPECT_EQ(call(open_in_editor_row(), Json{{"path", (folder_ / "notes.md").string()}}).value,
              "zed");
    EXPECT_EQ(call(open_in_editor_row(), Json{{"path", "-rf"}}).value, "zed");
    // The missing path and the refused URL are stopped in the rows, so neither appears in the
    // desktop's recorded calls.
    auto missing = call(open_in_editor_row(), Json{{"path", (folder_ / "gone").string()}});
    EXPECT_EQ(missing.value, "Path does not exist: " + (folder_ / "gone").string());
    EXPECT_TRUE(call(open_url_row(), Json{{"url", "mailto:a@b.c"}}).ok);
    auto refused = call(open_url_row(), Json{{"url", "--version"}});
    EXPECT_EQ(refused.value, "Failed to open URL: only web, mail and file links are opened");
    EXPECT_EQ(desktop.calls(), (std::vector<std::string>{
                                   "notify A \"t\" | <b>&</b>\n'x'", "open_notification_settings",
                                   "open_in_editor " + (folder_ / "notes.md").string(),
                                   "open_in_editor ./-rf", "open_url mailto:a@b.c"}));

    // From here on, every desktop call fails with this text, and each row, open_url included,
    // passes it on as its error.
    desktop.fail_with("notify: no notification service");
    EXPECT_EQ(call(notify_user_row(), Json{{"title", "t"}, {"body", "b"}}).value,
              "notify: no notification service");
    EXPECT_EQ(call(open_url_row(), Json{{"url", "https://x.io/"}}).value,
              "notify: no notification service");
    // Leaves the folder before the fixture removes it.
    ASSERT_EQ(::chdir("/"), 0);
}

} // namespace
} // namespace pendra::openers
