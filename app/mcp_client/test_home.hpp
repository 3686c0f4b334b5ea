// A temporary home folder with an mcp.json for the client's tests, and the environment that
// points HOME at it (every other variable is the test process's own).
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/paths.hpp"

namespace pendra::mcp_client::testing {

// The application ignores SIGPIPE from its first line (main.cpp); writing to a server that has
// died must give EPIPE here too, not end the test program.
inline const bool kBrokenPipesIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

class TestHome {
  public:
    TestHome() {
        char pattern[] = "/tmp/mcp_client_test.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        home_ = pattern;
        std::filesystem::create_directories(home_ / ".config" / "pendra");
    }
    ~TestHome() {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    const std::filesystem::path &home() const { return home_; }
    std::filesystem::path config_file() const { return home_ / ".config" / "pendra" / "mcp.json"; }
    void write_config(const std::string &text) const {
        std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    paths::Environment env() const {
        std::string home = home_.string();
        return paths::Environment{[home](std::string_view name) -> std::optional<std::string> {
                                      if (name == "HOME")
                                          return home;
                                      if (name == "MCP_TEST_HOME")
                                          return home;
                                      const char *value = std::getenv(std::string(name).c_str());
                                      if (value == nullptr)
                                          return std::nullopt;
                                      return std::string(value);
                                  },
                                  {}};
    }

  private:
    std::filesystem::path home_;
};

} // namespace pendra::mcp_client::testing
