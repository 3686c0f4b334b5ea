/*
 * Builds signed test material with libsodium and libarchive. SigningKey::make creates a fresh
 * Ed25519 key pair with a random key id. public_text and sign render that key, and signatures over
 * data, in the minisign text layout. make_tar_gz writes a gzip-compressed tar into memory from a
 * list of entries. sodium_init runs in make, which is where the keys that sign uses come from.
 */
#include "updater/test_release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <stdexcept>

namespace pendra::updater::testing {

std::string base64(const std::string &bytes) {
    // The encoded length includes room for a terminating NUL, so the buffer is one byte longer
    // than the text it will hold.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

SigningKey SigningKey::make() {
    // Key generation and randombytes need the library initialised; a negative result is the only
    // failure, and repeated calls are harmless.
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init");
    SigningKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    // The 8-byte key id is drawn at random for each key, and sign repeats it in every signature
    // line.
    randombytes_buf(key.key_id.data(), key.key_id.size());
    return key;
}

std::string SigningKey::public_text() const {
    // The public key blob holds the two-byte algorithm tag, then the key id, then the 32-byte
    // public key, base64-encoded on the line after the untrusted comment.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char *>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char *>(public_key.data()), public_key.size());
    return "untrusted comment: minisign public key for tests\n" + base64(raw) + "\n";
}

std::string SigningKey::public_base64() const {
    return base64(public_text());
}

std::string SigningKey::sign(const std::string &data, const std::string &trusted_comment) const {
    // The data is prehashed with BLAKE2b at its maximum 64-byte output, and the hash rather than
    // the data is signed; the "ED" tag announces this.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_key.data());
    std::string line = "ED";
    line.append(reinterpret_cast<const char *>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char *>(signature), sizeof signature);
    // The global signature covers the first signature followed by the trusted comment, so changing
    // the comment line invalidates it.
    std::string global_input(reinterpret_cast<const char *>(signature), sizeof signature);
    global_input += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char *>(global_input.data()),
                         global_input.size(), secret_key.data());
    // The result has four lines: the untrusted comment, the base64 of tag, key id and signature,
    // the trusted comment, and the base64 of the global signature.
    return "untrusted comment: signature from tests\n" + base64(line) +
           "\ntrusted comment: " + trusted_comment + "\n" +
           base64(std::string(reinterpret_cast<const char *>(global), sizeof global)) + "\n";
}

std::string make_tar_gz(const std::vector<ArchiveEntry> &entries) {
    std::string out;
    struct archive *writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // The write callback appends every compressed block to the string passed as user data and
    // reports the whole block consumed; no open or close callbacks are given.
    archive_write_open(
        writer, &out, nullptr,
        [](struct archive *, void *user, const void *data, size_t size) -> la_ssize_t {
            static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto &item : entries) {
        struct archive_entry *entry = archive_entry_new();
        // Paths, modes and link targets are passed to the entry as given, so tests can place
        // entries such as absolute paths or parent-directory steps in the archive.
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        // A hard link is a regular-file entry that names its target; its size stays zero, so no
        // data follows its header.
        case ArchiveEntry::Kind::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        }
        archive_write_header(writer, entry);
        // Only plain files carry content, written after the header because the size set above
        // tells the writer how many bytes to expect.
        if (item.kind == ArchiveEntry::Kind::file)
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the gzip trailer into out before the writer is freed.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

} // namespace pendra::updater::testing
