#include "secrets/data_key.hpp"

#include <cerrno>
#include <openssl/rand.h>

#include "core/app_data_folder.hpp"
#include "core/os_error.hpp"
#include "secrets/base64.hpp"
#include "secrets/key_file.hpp"

namespace pendra::secrets {
namespace {

Error key_error(std::string cause) { return make_error("data key: " + std::move(cause)); }

std::string key_text(const DataKey& key) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<DataKey> key_from_bytes(std::string_view bytes) {
    if (bytes.size() != kDataKeyBytes) return std::nullopt;
    DataKey key{};
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(key.data()));
    return key;
}

Result<void> write_key_file(const std::filesystem::path& file, const DataKey& key) {
    auto written = write_file_atomically(
        file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (!written) return key_error("write " + std::string(kDataKeyFileName) + ": " + written.error());
    return ok();
}

Result<DataKey> load_locked(const DataKeyPlaces& places) {
    // 1. The file. Only its definite absence lets the search go on toward a new key.
    std::optional<std::filesystem::path> file;
    bool file_absent = !places.folder.has_value();
    std::optional<std::string> file_problem;
    if (places.folder) {
        file = *places.folder / kDataKeyFileName;
        auto read = read_whole_file(*file);
        if (read.error == 0) {
            if (auto key = key_from_bytes(read.bytes)) return *key;
            file_problem = std::string(kDataKeyFileName) + " holds " + std::to_string(read.bytes.size()) +
                           " bytes, not " + std::to_string(kDataKeyBytes);
        } else if (read.error == ENOENT) {
            file_absent = true;
        } else {
            file_problem = "read " + std::string(kDataKeyFileName) + ": " + os_error_text(read.error);
        }
    }

    // 2. The secret service's copy.
    if (places.store == nullptr) return key_error("no secret service");
    auto item = places.store->read(kDataKeyAccount);
    if (!item) {
        return key_error(file_problem ? *file_problem + "; and " + item.error() : item.error());
    }
    if (*item) {
        auto decoded = base64_decode(**item);
        auto key = decoded ? key_from_bytes(*decoded) : std::nullopt;
        if (!key) {
            return key_error("the secret service's copy is not a base64 key of " +
                             std::to_string(kDataKeyBytes) + " bytes");
        }
        // A missing or damaged file is restored from the copy. The copy keeps the key safe, so
        // a file that cannot be written now is written by a later run.
        if (file) (void)write_key_file(*file, *key);
        return *key;
    }

    // 3. Neither place holds a key.
    if (!file_absent) return key_error(*file_problem + ", and the secret service holds no copy");
    DataKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return key_error("the system random source failed");
    // The file first: once it is written the key survives this process.
    if (file) {
        if (auto written = write_key_file(*file, key); !written) return std::move(written).take_error();
    }
    auto stored = places.store->write(kDataKeyAccount, key_text(key));
    // Without a file the secret service is the key's only home; a key kept nowhere would seal
    // data that no later run can open.
    if (!stored && !file) return key_error(stored.error());
    return key;
}

} // namespace

Result<DataKey> load_or_create_data_key(DataKeyVault& vault, const DataKeyPlaces& places) {
    std::lock_guard guard(vault.lock);
    if (vault.cached) return *vault.cached;
    auto key = load_locked(places);
    if (key) vault.cached = *key;
    return key;
}

DataKeyVault& process_data_key_vault() {
    static DataKeyVault vault;
    return vault;
}

Result<DataKey> load_or_create_data_key() {
    auto store = desktop_secret_store();
    return load_or_create_data_key(process_data_key_vault(), DataKeyPlaces{app_data_folder(), store.get()});
}

} // namespace pendra::secrets
