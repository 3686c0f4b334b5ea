/*
 * Holds the interface files embedded as Brotli streams and sorts their descriptors by path once,
 * so every lookup is a binary search. read returns the decompressed bytes of one exact key. serve
 * maps a request path through a chain of fallbacks to an entry, decompresses it, and attaches a
 * content type chosen from that entry's extension. The table copies only the AssetEntry structs,
 * which hold a string_view and a span, so the path text and stored bytes they point to must
 * outlive the table.
 */
#include "assets/asset_table.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <brotli/encode.h>

namespace pendra::assets {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : index_(entries.begin(), entries.end()) {
    // The sort uses the same string_view ordering that find's lower_bound comparator relies on; if
    // the two orderings differed, lookups would miss entries.
    std::sort(index_.begin(), index_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(index_.begin(), index_.end(), key,
                               [](const AssetEntry& entry, std::string_view k) { return entry.path < k; });
    // lower_bound returns the first path not less than key, which may be a larger path, so
    // equality is checked before returning it.
    if (it == index_.end() || it->path != key) return nullptr;
    return &*it;
}

Result<std::vector<std::uint8_t>> AssetTable::read(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) return make_error("read asset " + std::string(key) + ": no such asset");
    auto plain = brotli_decompress(entry->stored);
    if (!plain) return make_error("read asset " + std::string(key) + ": " + plain.error());
    return plain;
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
    std::string_view path = request_path;
    // Only one leading slash is removed, so "/" and "" both become "index.html" below.
    if (path.starts_with('/')) path.remove_prefix(1);
    // For example, "/" gives key "/index.html" and "/docs" gives "/docs".
    std::string key = "/" + std::string(path.empty() ? std::string_view("index.html") : path);

    // "/settings" tries "/settings", then "/settings.html", then "/settings/index.html", then
    // "/index.html", so any path not in the table is answered with the page.
    const AssetEntry* entry = find(key);
    if (entry == nullptr) entry = find(key + ".html");
    if (entry == nullptr) entry = find(key + "/index.html");
    if (entry == nullptr) entry = find("/index.html");
    // This is reached only when the table has no "/index.html", for example when it is empty.
    if (entry == nullptr) return make_error("serve " + key + ": the interface has no index.html");

    auto body = brotli_decompress(entry->stored);
    if (!body) return make_error("serve " + std::string(entry->path) + ": " + body.error());
    // The path and content type come from the entry actually served, so a fallback is reported as
    // "/index.html", text/html.
    return ServedAsset{std::string(entry->path), std::string(content_type_for(entry->path)),
                       std::move(body).value()};
}

std::vector<std::string_view> AssetTable::paths() const {
    std::vector<std::string_view> list;
    list.reserve(index_.size());
    for (const auto& entry : index_) list.push_back(entry.path);
    return list;
}

std::string_view content_type_for(std::string_view path) {
    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    // The first row whose extension ends the path wins, and the match is case-sensitive: "A.HTML"
    // falls through to application/octet-stream.
    static constexpr Row kTypes[] = {
        {".html", "text/html"},          {".js", "text/javascript"},
        {".mjs", "text/javascript"},     {".css", "text/css"},
        {".woff2", "font/woff2"},        {".woff", "font/woff"},
        {".ttf", "font/ttf"},            {".json", "application/json"},
        {".svg", "image/svg+xml"},       {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"}, {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    };
    for (const auto& row : kTypes) {
        if (path.ends_with(row.extension)) return row.type;
    }
    return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return make_error("brotli: out of memory");
    std::vector<std::uint8_t> out;
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    // Output is produced in 64 KiB stack chunks, each appended to out until the decoder stops
    // asking for more room.
    std::uint8_t buffer[64 * 1024];
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The loop ends on success, on an error, or when the decoder needs more input, which happens
    // when a stream is truncated or empty.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Leftover input after a finished stream is refused, as are truncated streams; any partial
    // output in out is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return make_error("brotli: the stored stream is damaged or incomplete");
    }
    return out;
}

Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> plain) {
    // The buffer is the encoder's worst-case bound plus 1024 bytes, and it is shrunk to the real
    // size once compression succeeds.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 1024);
    std::size_t size = out.size();
    // The output is one complete stream, which is the form brotli_decompress requires.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), plain.data(), &size, out.data())) {
        return make_error("brotli: compression failed");
    }
    out.resize(size);
    return out;
}

} // namespace pendra::assets
