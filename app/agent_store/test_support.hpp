// A temporary home folder whose app data folder the store uses, for the store's tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/paths.hpp"

namespace pendra::agent_store::testing {

class TempHome {
  public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pendra-agent-store-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const std::filesystem::path &home() const { return home_; }
    std::filesystem::path data_folder() const { return home_ / ".local/share/com.pendra.app"; }
    // HOME is the temporary folder and no XDG variable is set.
    paths::Environment env() const {
        std::string home = home_.string();
        return {[home](std::string_view name) -> std::optional<std::string> {
                    if (name == "HOME")
                        return home;
                    return std::nullopt;
                },
                [] { return std::optional<std::string>(); }};
    }

  private:
    std::filesystem::path home_;
};

inline std::string read_text(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace pendra::agent_store::testing
