#include "secrets/envelope.hpp"

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace pendra::secrets {
namespace {

// The cipher's one fixed text in the cause of every failure: which of the checks failed is
// nothing a caller can act on, and telling them apart helps only an attacker.
constexpr std::string_view kCipherError = "aead::Error";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

Error encrypt_error() { return make_error("encrypt: " + std::string(kCipherError)); }
Error decrypt_error() { return make_error("decrypt: " + std::string(kCipherError)); }

// OpenSSL counts lengths in int; longer buffers go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

} // namespace

Result<std::string> seal(const DataKey& key, std::string_view plaintext) {
    if (plaintext.size() > kMaxPlaintextBytes) return encrypt_error();
    std::string envelope(kEnvelopeOverhead + plaintext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(envelope.data());
    std::copy(kSealedMagic.begin(), kSealedMagic.end(), envelope.begin());
    unsigned char* nonce = out + kSealedMagic.size();
    // A nonce must never repeat under one key; without the system's random source there is
    // no safe nonce, so nothing is sealed.
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return encrypt_error();

    auto context = new_context();
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return encrypt_error();
    }
    unsigned char* cipher = nonce + kNonceBytes;
    for (std::size_t done = 0; done < plaintext.size();) {
        std::size_t step = std::min(kSlice, plaintext.size() - done);
        int written = 0;
        if (EVP_EncryptUpdate(context.get(), cipher + done, &written, bytes_of(plaintext) + done,
                              static_cast<int>(step)) != 1) {
            return encrypt_error();
        }
        done += static_cast<std::size_t>(written);
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(context.get(), cipher + plaintext.size(), &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            cipher + plaintext.size()) != 1) {
        return encrypt_error();
    }
    return envelope;
}

Result<std::string> open_sealed(const DataKey& key, std::string_view data) {
    if (data.size() < kSealedMagic.size() + kNonceBytes) return std::string(data);
    if (!data.starts_with(kSealedMagic)) return std::string(data);
    if (data.size() < kEnvelopeOverhead) return decrypt_error();
    std::size_t length = data.size() - kEnvelopeOverhead;
    if (length > kMaxPlaintextBytes) return decrypt_error();

    const unsigned char* nonce = bytes_of(data) + kSealedMagic.size();
    const unsigned char* cipher = nonce + kNonceBytes;
    // The tag is copied because OpenSSL's control call takes a non-const pointer.
    std::array<unsigned char, kTagBytes> tag{};
    std::copy(cipher + length, cipher + length + kTagBytes, tag.begin());

    auto context = new_context();
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return decrypt_error();
    }
    std::string plaintext(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    for (std::size_t done = 0; done < length;) {
        std::size_t step = std::min(kSlice, length - done);
        int written = 0;
        if (EVP_DecryptUpdate(context.get(), out + done, &written, cipher + done,
                              static_cast<int>(step)) != 1) {
            return decrypt_error();
        }
        done += static_cast<std::size_t>(written);
    }
    int tail = 0;
    // The final call compares the tag in constant time; until it succeeds the plaintext is
    // unauthenticated and is not handed out.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + length, &tail) != 1) {
        return decrypt_error();
    }
    return plaintext;
}

} // namespace pendra::secrets
