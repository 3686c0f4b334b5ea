// Test material for the updater: minisign keys and signatures made with libsodium, and tar.gz
// archives built entry by entry (hostile ones included).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pendra::updater::testing {

struct SigningKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};

    static SigningKey make();
    // The public key file's text and the base64 of it (the form the configuration carries).
    std::string public_text() const;
    std::string public_base64() const;
    // A .minisig text over data ("ED": BLAKE2b-512 prehash) with the given trusted comment.
    std::string sign(const std::string &data,
                     const std::string &trusted_comment = "timestamp:1") const;
};

std::string base64(const std::string &bytes);

struct ArchiveEntry {
    enum class Kind { file, folder, symlink, hardlink } kind = Kind::file;
    std::string path;
    std::string content; // file content, or the link's target
    int mode = 0755;
};

std::string make_tar_gz(const std::vector<ArchiveEntry> &entries);

} // namespace pendra::updater::testing
