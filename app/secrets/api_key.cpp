#include "secrets/api_key.hpp"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "core/os_error.hpp"
#include "core/private_folders.hpp"
#include "core/utf8.hpp"
#include "secrets/data_key.hpp"
#include "secrets/key_file.hpp"
#include "settings/settings_files.hpp"

namespace pendra::secrets {
namespace fs = std::filesystem;
namespace {

Result<fs::path> api_key_file(const paths::Environment& env) {
    auto folder = paths::app_data_dir(env);
    if (!folder) return make_error("app data dir: no home folder (HOME is unset and the user database has none)");
    if (int error = make_private_folders(*folder)) return make_error("create app data dir: " + std::generic_category().message(error));
    return *folder / kApiKeyFileName;
}

Result<std::string> seal_with_data_key(const ApiKeyPlaces& places, std::string_view text) {
    auto key = places.data_key();
    if (!key) return std::move(key).take_error();
    return seal(*key, text);
}

// The item an earlier release kept, sealed into the file and then deleted. The answer is the
// item's text whether or not the move succeeded.
std::optional<std::string> move_legacy_item(const ApiKeyPlaces& places, const fs::path& file) {
    if (places.store == nullptr) return std::nullopt;
    auto item = places.store->read(kLegacyApiKeyAccount);
    if (!item || !*item || (*item)->empty()) return std::nullopt;
    std::string text = std::move(**item);
    auto envelope = seal_with_data_key(places, text);
    if (envelope && write_file_atomically(file, *envelope)) {
        (void)places.store->remove(kLegacyApiKeyAccount);
    }
    return text;
}

} // namespace

Result<std::optional<std::string>> get_api_key_secret(const ApiKeyPlaces& places) {
    std::lock_guard guard(*places.lock);
    auto file = api_key_file(places.env);
    if (!file) return std::move(file).take_error();
    auto read = read_whole_file(*file);
    if (read.error == ENOENT) return move_legacy_item(places, *file);
    if (read.error != 0) return make_error("read api_key: " + os_error_text(read.error));
    if (read.bytes.empty()) return std::optional<std::string>{};

    std::string text = std::move(read.bytes);
    // A file without the envelope's magic is a key stored in plain text; it needs no data key.
    if (text.size() >= kSealedMagic.size() && text.starts_with(kSealedMagic)) {
        auto key = places.data_key();
        if (!key) return std::move(key).take_error();
        auto opened = open_sealed(*key, text);
        if (!opened) return std::move(opened).take_error();
        text = std::move(opened).value();
    }
    if (!utf8::is_valid(text)) return make_error("api_key utf8: invalid utf-8 sequence");
    if (text.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

Result<bool> set_api_key_secret(const ApiKeyPlaces& places, const std::optional<std::string>& value) {
    std::lock_guard guard(*places.lock);
    auto file = api_key_file(places.env);
    if (!file) return std::move(file).take_error();
    bool storing = value && !value->empty();
    if (storing) {
        auto envelope = seal_with_data_key(places, *value);
        if (!envelope) return std::move(envelope).take_error();
        if (auto written = write_file_atomically(*file, *envelope); !written)
            return make_error("write api_key: " + written.error());
    } else if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
        return make_error("remove api_key: " + os_error_text(errno));
    }
    // The plain copy an earlier release kept must not outlive the user's change.
    if (places.store != nullptr) (void)places.store->remove(kLegacyApiKeyAccount);
    return storing;
}

const ApiKeyPlaces& process_api_key_places() {
    static std::mutex lock;
    static const ApiKeyPlaces places{paths::Environment::process(),
                                     [] { return load_or_create_data_key(); },
                                     desktop_secret_store().get(), &lock};
    return places;
}

} // namespace pendra::secrets
