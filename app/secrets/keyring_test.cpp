// The secret store and the data key on a real secret service: gnome-keyring on a private
// session bus (see with_private_keyring.sh). The cases mirror the fake's, so the fake is known
// to answer as the real service does. The locked keyring comes last: nothing here unlocks it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "secrets/api_key.hpp"
#include "secrets/base64.hpp"
#include "secrets/data_key.hpp"
#include "secrets/fake_secret_store.hpp"
#include "settings/test_support.hpp"

namespace pendra::secrets {
namespace {

using settings::testing::environment;
using settings::testing::mode_of;
using settings::testing::read_file;
using settings::testing::TempFolder;
namespace fs = std::filesystem;

SecretStore& store() { return *desktop_secret_store(); }

TEST(KeyringTest, ItemsAreWrittenReadReplacedAndRemoved) {
    auto none = store().read("no-such-account");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(store().write("test-account", "first").ok());
    ASSERT_TRUE(store().write("test-account", "second").ok());
    auto read = store().read("test-account");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>("second"));

    ASSERT_TRUE(store().remove("test-account").ok());
    ASSERT_TRUE(store().remove("test-account").ok()); // already gone: still removed
    EXPECT_FALSE(store().read("test-account")->has_value());
}

TEST(KeyringTest, TheDataKeyIsKeptInTheFileAndTheSecretService) {
    TempFolder folder;
    DataKeyVault first_run;
    auto key = load_or_create_data_key(first_run, {folder.path, &store()});
    ASSERT_TRUE(key.ok()) << key.error();
    auto item = store().read(kDataKeyAccount);
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ(base64_decode(**item), std::string(reinterpret_cast<const char*>(key->data()), 32));
    EXPECT_EQ(mode_of(folder.path / "data_key.bin"), 0600u);

    // The file lost: the next run restores it from the secret service.
    fs::remove(folder.path / "data_key.bin");
    DataKeyVault next_run;
    auto again = load_or_create_data_key(next_run, {folder.path, &store()});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *key);
    EXPECT_EQ(read_file(folder.path / "data_key.bin").size(), 32u);
}

TEST(KeyringTest, TheOlderAiKeyItemMovesIntoTheSealedFile) {
    TempFolder home;
    DataKeyVault vault;
    std::mutex lock;
    fs::path data_folder = home.path / ".local/share/com.pendra.app";
    ApiKeyPlaces places{environment({{"HOME", home.path.string()}}),
                        [&] { return load_or_create_data_key(vault, {data_folder, &store()}); }, &store(), &lock};
    ASSERT_TRUE(store().write(kLegacyApiKeyAccount, "old").ok());
    auto moved = get_api_key_secret(places);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, std::optional<std::string>("old"));
    EXPECT_EQ(read_file(data_folder / "api_key.bin").size(), 35u);
    EXPECT_FALSE(store().read(kLegacyApiKeyAccount)->has_value());
    EXPECT_EQ(*get_api_key_secret(places), std::optional<std::string>("old"));
}

// A locked keyring once read as empty (libsecret's password lookup answers a locked item as
// "not found"), which would have made a new data key over the old one.
TEST(KeyringTest, ZzALockedKeyringIsAnErrorAndNoKeyIsMade) {
    ASSERT_TRUE(store().write("locked-account", "kept").ok());
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(login, nullptr);
    GList* objects = g_list_append(nullptr, login);
    ASSERT_TRUE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error));
    g_list_free(objects);
    g_object_unref(login);
    g_object_unref(service);

    auto present = store().read("locked-account");
    ASSERT_FALSE(present.ok());
    EXPECT_EQ(present.error(), testing::kLockedItemError);
    auto absent = store().read("never-written");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), testing::kLockedKeyringError);
    EXPECT_FALSE(store().write("another", "text").ok());

    TempFolder folder;
    DataKeyVault vault;
    auto key = load_or_create_data_key(vault, {folder.path, &store()});
    ASSERT_FALSE(key.ok());
    EXPECT_FALSE(fs::exists(folder.path / "data_key.bin"));
}

// Run on a bus without any secret service (secrets_no_service_test): the fake's "absent" state
// stands for this.
TEST(NoSecretService, EveryOperationFailsAndNoKeyIsMade) {
    auto read = store().read(kDataKeyAccount);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), testing::kNoSecretServiceError);
    EXPECT_FALSE(store().write("account", "text").ok());
    EXPECT_FALSE(store().remove("account").ok());
    TempFolder folder;
    DataKeyVault vault;
    EXPECT_FALSE(load_or_create_data_key(vault, {folder.path, &store()}).ok());
    EXPECT_FALSE(fs::exists(folder.path / "data_key.bin"));
}

} // namespace
} // namespace pendra::secrets
