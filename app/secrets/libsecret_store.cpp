// The secret service through libsecret. Items carry the attributes service and account under
// the schema "com.pendra.app". libsecret's password helpers unlock (and so prompt) on their own
// and answer a locked item as "not found"; that would make a locked keyring look empty, so the
// lower-level calls are used and every lock is checked here.
#include <glib.h>
#include <libsecret/secret.h>

#include "secrets/secret_store.hpp"

namespace pendra::secrets {
namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.pendra.app",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

template <typename T>
struct Unref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

struct Attributes {
    GHashTable* table;
    explicit Attributes(std::string_view account) {
        table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(table, g_strdup("service"), g_strndup(kSecretService.data(), kSecretService.size()));
        g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

Error failure(std::string_view what, std::string_view cause) {
    return make_error("secret service " + std::string(what) + ": " + std::string(cause));
}

class LibsecretStore final : public SecretStore {
  public:
    Result<std::optional<std::string>> read(std::string_view account) override {
        auto service = connect();
        if (!service) return std::move(service).take_error();
        Attributes attributes(account);
        ErrorBox error;
        ItemList found;
        // Neither unlock nor load: a locked match is still listed, so it is seen as locked.
        found.items = secret_service_search_sync(service->get(), schema(), attributes.table,
                                                 SECRET_SEARCH_ALL, nullptr, &error.error);
        if (error.error) return failure("search", error.text());
        if (found.items == nullptr) {
            // An empty answer from a locked default keyring proves nothing.
            auto checked = default_collection(service->get());
            if (!checked) return std::move(checked).take_error();
            return std::optional<std::string>{};
        }
        auto* item = static_cast<SecretItem*>(found.items->data);
        if (secret_item_get_locked(item)) return failure("read", "the keyring is locked");
        if (!secret_item_load_secret_sync(item, nullptr, &error.error)) return failure("read", error.text());
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) return failure("read", "the item has no secret");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(text));
    }

    Result<void> write(std::string_view account, std::string_view text) override {
        auto service = connect();
        if (!service) return std::move(service).take_error();
        auto collection = default_collection(service->get());
        if (!collection) return std::move(collection).take_error();
        Attributes attributes(account);
        SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
        std::string label = std::string(kSecretService) + " " + std::string(account);
        ErrorBox error;
        Owned<SecretItem> item(secret_item_create_sync(collection->get(), schema(), attributes.table,
                                                       label.c_str(), value, SECRET_ITEM_CREATE_REPLACE,
                                                       nullptr, &error.error));
        secret_value_unref(value);
        if (!item) return failure("store", error.text());
        return ok();
    }

    Result<void> remove(std::string_view account) override {
        auto service = connect();
        if (!service) return std::move(service).take_error();
        Attributes attributes(account);
        ErrorBox error;
        ItemList found;
        found.items = secret_service_search_sync(service->get(), schema(), attributes.table,
                                                 SECRET_SEARCH_ALL, nullptr, &error.error);
        if (error.error) return failure("search", error.text());
        for (GList* at = found.items; at != nullptr; at = at->next) {
            if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error.error))
                return failure("delete", error.text());
        }
        return ok();
    }

  private:
    static Result<Owned<SecretService>> connect() {
        ErrorBox error;
        Owned<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error.error));
        if (!service) return failure("unavailable", error.text());
        return service;
    }

    // The unlocked default keyring ("login" on most desktops).
    static Result<Owned<SecretCollection>> default_collection(SecretService* service) {
        ErrorBox error;
        Owned<SecretCollection> collection(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error));
        if (error.error) return failure("default keyring", error.text());
        if (!collection) return failure("default keyring", "there is none");
        if (secret_collection_get_locked(collection.get())) return failure("default keyring", "it is locked");
        return collection;
    }
};

} // namespace

std::shared_ptr<SecretStore> desktop_secret_store() {
    static auto store = std::make_shared<LibsecretStore>();
    return store;
}

} // namespace pendra::secrets
