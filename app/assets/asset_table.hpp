// The interface stored inside the executable: every file of the built interface, each one
// complete Brotli stream, found by its path. Nothing of the interface is read from disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pendra::assets {

struct AssetEntry {
    std::string_view path;                  // "/index.html", "/assets/index-1a2B3c4D.js", ...
    std::span<const std::uint8_t> stored;   // one Brotli stream
};

struct ServedAsset {
    std::string path;          // the entry that was served
    std::string content_type;
    std::vector<std::uint8_t> body;
};

class AssetTable {
  public:
    // Entries need not be sorted; the table sorts its index once.
    explicit AssetTable(std::span<const AssetEntry> entries);

    // Exact lookup of a key such as "/index.html".
    const AssetEntry* find(std::string_view key) const;
    // The decompressed bytes of the entry at key, or an error naming it.
    Result<std::vector<std::uint8_t>> read(std::string_view key) const;

    // Serves a request path: without its leading "/", empty means "index.html"; then the key,
    // the key + ".html", the key + "/index.html", and last the page itself. A missing asset is
    // never an error here; a table without the page is.
    Result<ServedAsset> serve(std::string_view request_path) const;

    std::size_t size() const { return index_.size(); }
    std::vector<std::string_view> paths() const;

  private:
    std::vector<AssetEntry> index_; // sorted by path
};

// The content type that belongs to a path's extension.
std::string_view content_type_for(std::string_view path);

// Decompresses one complete Brotli stream.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);
Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> plain);

// The table embedded in this executable (empty in targets that embed no interface).
const AssetTable& embedded_assets();

} // namespace pendra::assets
