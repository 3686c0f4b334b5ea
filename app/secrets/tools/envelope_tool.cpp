// Seals or opens one envelope under a key given as base64, for fixtures the interface's tests
// open and for checking the interface's envelopes by hand:
//
//   envelope_tool seal <key-base64>   plaintext on stdin -> envelope as base64 on stdout
//   envelope_tool open <key-base64>   envelope as base64 on stdin -> plaintext on stdout
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "secrets/base64.hpp"
#include "secrets/envelope.hpp"

using namespace pendra::secrets;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: envelope_tool seal|open <key-base64>\n");
        return 2;
    }
    auto key_bytes = base64_decode(argv[2]);
    if (!key_bytes || key_bytes->size() != kDataKeyBytes) {
        std::fprintf(stderr, "envelope_tool: the key must be 32 bytes in standard base64\n");
        return 2;
    }
    DataKey key{};
    std::copy(key_bytes->begin(), key_bytes->end(), reinterpret_cast<char*>(key.data()));
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string mode = argv[1];
    if (mode == "seal") {
        auto sealed = seal(key, input);
        if (!sealed) return std::fprintf(stderr, "%s\n", sealed.error().c_str()), 1;
        std::cout << base64_encode(*sealed);
        return 0;
    }
    if (mode == "open") {
        while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
        auto envelope = base64_decode(input);
        if (!envelope) return std::fprintf(stderr, "envelope_tool: not base64\n"), 1;
        auto opened = open_sealed(key, *envelope);
        if (!opened) return std::fprintf(stderr, "%s\n", opened.error().c_str()), 1;
        std::cout << *opened;
        return 0;
    }
    std::fprintf(stderr, "usage: envelope_tool seal|open <key-base64>\n");
    return 2;
}
