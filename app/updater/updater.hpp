// The updater: asks the feed endpoints for the newest release, and downloads, verifies and
// installs it. Feeds and archives travel over HTTPS only (redirects too), the archive's
// signature is checked over the whole file before anything is unpacked, and only a strictly
// newer version is ever offered.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "updater/minisign.hpp"
#include "updater/update_feed.hpp"
#include "updater/updater_config.hpp"

namespace pendra::updater {

struct UpdaterOptions {
    RunningProgram program = running_program();
    // The executable to replace; empty means the running program's own file.
    std::filesystem::path install_path;
    // Certificate authorities to trust instead of the system's (tests only).
    std::optional<std::string> ca_file;
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds check_timeout{30};
    std::chrono::seconds download_timeout{900};
    std::size_t max_feed_bytes = 1 << 20;
    std::size_t max_archive_bytes = std::size_t{512} << 20;
};

class Updater {
  public:
    // Refuses an endpoint whose scheme is not https.
    static Result<std::vector<std::string>>
    check_endpoints(const std::vector<std::string> &endpoints);
    // Fails when the installed program's file cannot be found.
    static Result<Updater> build(UpdaterOptions options, const UpdaterConfig &config);

    // The release the feed offers when it is newer than the running version, else nothing.
    Result<std::optional<Release>> check() const;
    // Downloads the release, verifies its signature and replaces the installed program.
    Result<void> download_and_install(const Release &release) const;

  private:
    UpdaterOptions options_;
    std::vector<std::string> endpoints_;
    PublicKey key_;
};

// A GET over HTTPS: the status and body, or why the transfer failed.
struct HttpAnswer {
    long status = 0;
    std::string body;
};
Result<HttpAnswer> https_get(const std::string &url, const UpdaterOptions &options,
                             std::chrono::seconds total_timeout, std::size_t max_bytes);

} // namespace pendra::updater
