#include "secrets/api_key.hpp"
#include "secrets/data_key.hpp"
#include "secrets/fake_secret_store.hpp"
#include "secrets/secret_commands.hpp"

#include "ipc/test_support.hpp"
#include "platform/headless/headless_shell.hpp"
#include "settings/test_support.hpp"

#include <gtest/gtest.h>

namespace pendra::secrets {
namespace {

using ipc::Json;
using settings::testing::environment;
using settings::testing::mode_of;
using settings::testing::read_file;
using settings::testing::TempFolder;
using settings::testing::write_file;
using testing::FakeSecretStore;
namespace fs = std::filesystem;

class ApiKeyTest : public ::testing::Test {
  public: // the case tables' arrange steps reach in
    TempFolder home;
    FakeSecretStore store;
    DataKeyVault vault;
    std::mutex lock;
    platform::headless::HeadlessShell shell;
    fs::path data_folder = home.path / ".local/share/com.pendra.app";
    fs::path file = data_folder / "api_key.bin";
    ApiKeyPlaces places{environment({{"HOME", home.path.string()}}),
                        [this] { return load_or_create_data_key(vault, {data_folder, &store}); }, &store, &lock};

    ipc::testing::Answer call(const ipc::CommandRow& row, Json payload = Json::object()) {
        auto answer = std::make_shared<ipc::testing::Answer>();
        {
            ipc::Invocation invocation(std::string(row.name), {"main", "main"}, std::move(payload),
                                       std::make_unique<ipc::testing::RecordingAnswerer>(answer), {}, &shell);
            row.run(invocation);
        }
        // The key commands answer from the blocking pool.
        ipc::testing::wait_for_answer(answer);
        std::lock_guard guard(ipc::testing::RecordingAnswerer::lock());
        return *answer;
    }
    ipc::testing::Answer get() { return call(get_api_key_secret_row(places)); }
    ipc::testing::Answer set(Json value) { return call(set_api_key_secret_row(places), {{"value", value}}); }
    DataKey data_key() { return places.data_key().value(); }
};

TEST_F(ApiKeyTest, NothingStoredAnswersNull) {
    auto answer = get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_TRUE(fs::is_directory(data_folder));
}

TEST_F(ApiKeyTest, StoredKeysAreSealedOwnerOnlyAndReadBackExactly) {
    for (std::string key : {"abc", "  ", "sk-ant-\xE2\x82\xAC-key\n"}) {
        SCOPED_TRACE(key);
        auto answer = set(key);
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value, nullptr);
        std::string sealed = read_file(file);
        EXPECT_EQ(sealed.size(), key.size() + 32);
        EXPECT_TRUE(sealed.starts_with("PDE1"));
        if (key.size() > 2) {
            EXPECT_EQ(sealed.find(key), std::string::npos);
        }
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(*open_sealed(data_key(), sealed), key);
        EXPECT_EQ(get().value, key);
    }
    EXPECT_FALSE(fs::exists(data_folder / "api_key.bin.tmp"));
}

TEST_F(ApiKeyTest, SetSendsTheChangeToEveryWindow) {
    ASSERT_TRUE(set("abc").ok);
    ASSERT_TRUE(set(nullptr).ok);
    ASSERT_TRUE(set("").ok); // nothing there: still a success
    ASSERT_TRUE(call(set_api_key_secret_row(places), Json::object()).ok);
    auto events = shell.emitted();
    ASSERT_EQ(events.size(), 4u);
    const bool expected[] = {true, false, false, false};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].target, platform::kAllWindows);
        EXPECT_EQ(events[i].event, "pendra://api-key-changed");
        EXPECT_EQ(events[i].payload, expected[i]);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(get().value, nullptr);
}

TEST_F(ApiKeyTest, FilesOfOtherFormsAreRead) {
    struct Case {
        const char* name;
        std::string bytes;
        Json answer;
    };
    const Case cases[] = {
        {"plain text from before sealing", "sk-plain", "sk-plain"},
        {"empty file", "", nullptr},
        {"sealed empty text", "", nullptr}, // filled below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        if (std::string_view(c.name) == "sealed empty text") bytes = *seal(data_key(), "");
        write_file(file, bytes);
        auto answer = get();
        ASSERT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value, c.answer);
    }
}

TEST_F(ApiKeyTest, FailuresAreReportedAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(ApiKeyTest&)> arrange;
        bool reading;
        Json value;
        std::string error;
    };
    const Case cases[] = {
        {"sealed under another key",
         [](ApiKeyTest& t) {
             DataKey other{};
             other.fill(9);
             write_file(t.file, *seal(other, "abc"));
         },
         true, nullptr, "decrypt: aead::Error"},
        {"not UTF-8", [](ApiKeyTest& t) { write_file(t.file, *seal(t.data_key(), "\xFF\xFE")); }, true, nullptr,
         "api_key utf8: invalid utf-8 sequence"},
        {"unreadable", [](ApiKeyTest& t) { fs::create_directories(t.file); }, true, nullptr,
         "read api_key: Is a directory (os error 21)"},
        {"data key unavailable on read",
         [](ApiKeyTest& t) {
             write_file(t.file, *seal(t.data_key(), "abc"));
             t.vault.cached.reset();
             fs::remove(t.data_folder / "data_key.bin");
             t.store.state = FakeSecretStore::State::locked;
         },
         true, nullptr, "data key: secret service read: the keyring is locked"},
        {"data key unavailable on write",
         [](ApiKeyTest& t) {
             t.vault.cached.reset();
             t.store.state = FakeSecretStore::State::absent;
         },
         false, "abc", std::string("data key: ") + testing::kNoSecretServiceError},
        {"write fails",
         [](ApiKeyTest& t) { fs::create_directories(t.data_folder / "api_key.bin.tmp" / "inside"); }, false,
         "abc", "write api_key: File exists (os error 17)"},
        {"remove fails", [](ApiKeyTest& t) { fs::create_directories(t.file / "inside"); }, false, nullptr,
         "remove api_key: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_folder);
        fs::create_directories(data_folder);
        vault.cached.reset();
        store = FakeSecretStore{};
        store.items["ai-api-key"] = "legacy";
        c.arrange(*this);
        std::string before = fs::is_regular_file(file) ? read_file(file) : "";
        std::size_t events_before = shell.emitted().size();
        auto answer = c.reading ? get() : set(c.value);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
        EXPECT_EQ(shell.emitted().size(), events_before);
        if (fs::is_regular_file(file)) {
            EXPECT_EQ(read_file(file), before);
        }
        if (!c.reading) {
            EXPECT_EQ(store.items.count("ai-api-key"), 1u); // left alone on failure
        }
        store.state = FakeSecretStore::State::open;
    }
}

TEST_F(ApiKeyTest, TheOlderItemMovesIntoTheSealedFileOnce) {
    store.items["ai-api-key"] = "old";
    auto first = get();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value, "old");
    EXPECT_EQ(read_file(file).size(), 35u);
    EXPECT_EQ(store.items.count("ai-api-key"), 0u);
    int reads = store.reads;
    auto second = get();
    EXPECT_EQ(second.value, "old");
    // Answered from the file; the secret service is not asked again.
    EXPECT_EQ(store.reads, reads);
}

TEST_F(ApiKeyTest, AFailedMoveKeepsTheItemAndIsTriedAgain) {
    store.items["ai-api-key"] = "old";
    fs::create_directories(data_folder / "api_key.bin.tmp" / "inside");
    auto first = get();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value, "old");
    EXPECT_EQ(store.items.count("ai-api-key"), 1u);
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(data_folder / "api_key.bin.tmp");
    EXPECT_EQ(get().value, "old");
    EXPECT_EQ(store.items.count("ai-api-key"), 0u);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(ApiKeyTest, ALockedKeyringReadsAsNoOlderItem) {
    store.state = FakeSecretStore::State::locked;
    auto answer = get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
}

TEST_F(ApiKeyTest, SettingAKeyRemovesTheOlderItem) {
    store.items["ai-api-key"] = "old";
    ASSERT_TRUE(set("new").ok);
    EXPECT_EQ(store.items.count("ai-api-key"), 0u);
    EXPECT_EQ(get().value, "new");
}

TEST_F(ApiKeyTest, NoHomeFolderIsReported) {
    places.env = environment({});
    auto answer = get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "app data dir: no home folder (HOME is unset and the user database has none)");
}

TEST_F(ApiKeyTest, GetDataKeyAnswersTheSameBase64KeyAsTheFile) {
    fs::create_directories(data_folder); // made by the setup on ready
    auto row = get_data_key_row(places.data_key);
    EXPECT_EQ(row.kind, ipc::Kind::async); // it may wait on the keyring
    auto first = call(row);
    auto second = call(row);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value.get<std::string>().size(), 44u);
    EXPECT_EQ(first.value, second.value);
    auto file_key = read_file(data_folder / "data_key.bin");
    DataKey key{};
    std::copy(file_key.begin(), file_key.end(), reinterpret_cast<char*>(key.data()));
    EXPECT_EQ(key, data_key());

    store.state = FakeSecretStore::State::locked;
    vault.cached.reset();
    fs::remove(data_folder / "data_key.bin");
    auto failed = call(row);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "data key: secret service read: the keyring is locked");
}

} // namespace
} // namespace pendra::secrets
