#include "secrets/data_key.hpp"
#include "secrets/base64.hpp"
#include "secrets/fake_secret_store.hpp"
#include "settings/test_support.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace pendra::secrets {
namespace {

using settings::testing::mode_of;
using settings::testing::read_file;
using settings::testing::TempFolder;
using settings::testing::write_file;
using testing::FakeSecretStore;
namespace fs = std::filesystem;

std::string bytes_of(const DataKey& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

class DataKeyTest : public ::testing::Test {
  public: // the case tables' arrange steps reach in
    TempFolder folder;
    FakeSecretStore store;
    DataKeyVault vault;
    fs::path file = folder.path / "data_key.bin";
    const std::string stored_key = std::string(32, 'k');

    DataKeyPlaces places() { return {folder.path, &store}; }
    Result<DataKey> load() { return load_or_create_data_key(vault, places()); }
};

TEST_F(DataKeyTest, FirstRunMakesAKeyInTheFileAndTheSecretService) {
    auto key = load();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(read_file(file), bytes_of(*key));
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_EQ(store.items.count("data-key-v1"), 1u);
    EXPECT_EQ(store.items["data-key-v1"].size(), 44u);
    EXPECT_EQ(base64_decode(store.items["data-key-v1"]), bytes_of(*key));
    EXPECT_FALSE(fs::exists(folder.path / "data_key.bin.tmp"));
}

TEST_F(DataKeyTest, AValidFileWinsAndTheSecretServiceIsNotAsked) {
    write_file(file, stored_key);
    store.items["data-key-v1"] = base64_encode(std::string(32, 'o'));
    auto key = load();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(bytes_of(*key), stored_key);
    EXPECT_EQ(store.reads, 0);
    EXPECT_EQ(store.items["data-key-v1"], base64_encode(std::string(32, 'o')));
}

TEST_F(DataKeyTest, AMissingOrDamagedFileIsRestoredFromTheSecretService) {
    for (std::size_t length : {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{99}}) {
        SCOPED_TRACE(length);
        DataKeyVault fresh;
        if (length == 99) fs::remove(file);
        else write_file(file, std::string(length, 'd'));
        store.items["data-key-v1"] = base64_encode(stored_key);
        auto key = load_or_create_data_key(fresh, places());
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(bytes_of(*key), stored_key);
        EXPECT_EQ(read_file(file), stored_key);
        EXPECT_EQ(mode_of(file), 0600u);
    }
}

// Each of these would once have made a new key over data sealed under the old one.
TEST_F(DataKeyTest, NoNewKeyUnlessBothPlacesDefinitelyHoldNone) {
    struct Case {
        const char* name;
        std::function<void(DataKeyTest&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"damaged file, no copy", [](DataKeyTest& t) { write_file(t.file, std::string(31, 'd')); },
         "data key: data_key.bin holds 31 bytes, not 32, and the secret service holds no copy"},
        {"unreadable file, no copy", [](DataKeyTest& t) { fs::create_directory(t.file); },
         "data key: read data_key.bin: Is a directory (os error 21), and the secret service holds no copy"},
        {"no file, keyring locked", [](DataKeyTest& t) { t.store.state = FakeSecretStore::State::locked; },
         "data key: secret service default keyring: it is locked"},
        {"no file, no secret service", [](DataKeyTest& t) { t.store.state = FakeSecretStore::State::absent; },
         std::string("data key: ") + testing::kNoSecretServiceError},
        {"no file, service error", [](DataKeyTest& t) { t.store.state = FakeSecretStore::State::failing; },
         "data key: secret service search: Input/output error"},
        {"damaged file, keyring locked",
         [](DataKeyTest& t) {
             write_file(t.file, std::string(33, 'd'));
             t.store.state = FakeSecretStore::State::locked;
         },
         "data key: data_key.bin holds 33 bytes, not 32; and secret service default keyring: it is locked"},
        {"no file, copy is no key",
         [](DataKeyTest& t) { t.store.items["data-key-v1"] = base64_encode(std::string(16, 'k')); },
         "data key: the secret service's copy is not a base64 key of 32 bytes"},
        {"no file, copy is no base64", [](DataKeyTest& t) { t.store.items["data-key-v1"] = "not base64!"; },
         "data key: the secret service's copy is not a base64 key of 32 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        store = FakeSecretStore{};
        c.arrange(*this);
        std::string file_before = fs::is_regular_file(file) ? read_file(file) : "";
        auto items_before = store.items;
        DataKeyVault fresh;
        auto key = load_or_create_data_key(fresh, places());
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), c.error);
        EXPECT_FALSE(fresh.cached.has_value());
        EXPECT_EQ(store.writes, 0);
        EXPECT_EQ(store.items, items_before);
        if (fs::is_regular_file(file)) EXPECT_EQ(read_file(file), file_before);
        else EXPECT_FALSE(fs::exists(file) && !fs::is_directory(file));
    }
}

TEST_F(DataKeyTest, AFailedLoadIsTriedAgainAndASuccessfulOneIsKept) {
    store.state = FakeSecretStore::State::locked;
    EXPECT_FALSE(load().ok());
    store.state = FakeSecretStore::State::open;
    auto key = load();
    ASSERT_TRUE(key.ok());
    // Cached: neither place is consulted again, even once both have gone.
    store.state = FakeSecretStore::State::absent;
    fs::remove(file);
    auto again = load();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *key);
}

TEST_F(DataKeyTest, WithoutADataFolderTheKeyLivesInTheSecretServiceOnly) {
    DataKeyPlaces no_folder{std::nullopt, &store};
    auto key = load_or_create_data_key(vault, no_folder);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(base64_decode(store.items["data-key-v1"]), bytes_of(*key));
    EXPECT_TRUE(fs::is_empty(folder.path));

    // A key that could be kept nowhere would seal what no later run can open.
    FakeSecretStore failing;
    failing.state = FakeSecretStore::State::failing;
    DataKeyVault fresh;
    EXPECT_FALSE(load_or_create_data_key(fresh, {std::nullopt, &failing}).ok());
}

TEST_F(DataKeyTest, ALeftoverTemporaryFileDoesNotBlockTheWrite) {
    write_file(folder.path / "data_key.bin.tmp", "half a key");
    auto key = load();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(read_file(file), bytes_of(*key));
    EXPECT_FALSE(fs::exists(folder.path / "data_key.bin.tmp"));
}

TEST_F(DataKeyTest, AFailedFileWriteMakesNoKey) {
    // The temporary name is taken by a folder, so the file cannot be written.
    fs::create_directories(folder.path / "data_key.bin.tmp" / "inside");
    auto key = load();
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(key.error().starts_with("data key: write data_key.bin: ")) << key.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(store.items.empty());
}

TEST_F(DataKeyTest, ThreadsRacingForTheFirstKeyGetTheSameOne) {
    std::vector<std::thread> threads;
    std::vector<DataKey> keys(8);
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&, i] { keys[i] = load().value(); });
    for (auto& thread : threads) thread.join();
    for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
    EXPECT_EQ(store.writes, 1);
}

} // namespace
} // namespace pendra::secrets
