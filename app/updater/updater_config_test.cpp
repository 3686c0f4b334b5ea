/*
 * Checks configuration resolution and its text helpers against controlled sources. ResolveTest
 * gives each test its own home under the temporary directory, a variable table whose HOME points
 * there, and a built-in document holding a fresh key and one endpoint. The sources closure copies
 * the table when sources() is called, so changes must come before that call. The free-standing
 * tests cover config_file_value, split_endpoints and the real compiled configuration.
 */
#include "updater/updater_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "updater/test_release.hpp"

namespace pendra::updater {
namespace {

namespace fs = std::filesystem;

// A home folder of its own, a variable table and a built-in document per test.
class ResolveTest : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name so runs and tests do not share files,
    // and remove_all first clears leftovers. The two separate keys let assertions tell the
    // built-in key from an overriding one.
    void SetUp() override {
        home_ = fs::temp_directory_path() /
                ("pendra-updater-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / ".config/pendra");
        variables_["HOME"] = home_.string();
        bundled_key_ = testing::SigningKey::make().public_base64();
        other_key_ = testing::SigningKey::make().public_base64();
        bundled_ = R"({"plugins": {"updater": {"pubkey": ")" + bundled_key_ +
                   R"(", "endpoints": ["https://bundled.example/latest.json"]}}})";
    }
    void TearDown() override { fs::remove_all(home_); }

    // The closure copies variables_ at this call, so later edits to the table count only for
    // sources built after them.
    ConfigSources sources() {
        ConfigSources s;
        s.environment.get = [vars =
                                 variables_](std::string_view name) -> std::optional<std::string> {
            auto found = vars.find(std::string(name));
            if (found == vars.end())
                return std::nullopt;
            return found->second;
        };
        // With no password-database home, HOME in the table is the only way to locate the
        // configuration file.
        s.environment.password_home = [] { return std::nullopt; };
        s.bundled_document = bundled_;
        return s;
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before any resolution reads it.
    void write_config(const std::string &text) {
        std::ofstream(home_ / ".config/pendra/config") << text;
    }
    fs::path write_file(const std::string &name, const std::string &text) {
        std::ofstream(home_ / name) << text;
        return home_ / name;
    }

    fs::path home_;
    std::map<std::string, std::string> variables_;
    std::string bundled_;
    std::string bundled_key_;
    std::string other_key_;
};

TEST_F(ResolveTest, EnvironmentListsComeFirstAndAreNotMixedWithTheFile) {
    // Trace: the plural variable splits into a and b, and the single one appends c after them.
    variables_["PENDRA_UPDATER_ENDPOINTS"] = "https://a.example/x.json, https://b.example/x.json";
    variables_["PENDRA_UPDATER_ENDPOINT"] = "https://c.example/x.json";
    variables_["PENDRA_UPDATER_PUBKEY"] = other_key_;
    // Neither HOME nor the file matter once the environment gave everything.
    variables_.erase("HOME");
    auto config = resolve_updater_config(sources());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->endpoints,
              (std::vector<std::string>{"https://a.example/x.json", "https://b.example/x.json",
                                        "https://c.example/x.json"}));
    EXPECT_EQ(config->pubkey, other_key_);
    EXPECT_EQ(config->source, "environment");
}

TEST_F(ResolveTest, SourcesOfEachHalf) {
    struct Case {
        const char *name;
        bool env_endpoints, env_key, file_endpoints, file_key;
        std::string source;
    };
    // Each case says which halves the environment and the file supply. Whatever neither supplies
    // comes from the built-in document, which holds both halves.
    const Case cases[] = {
        {"all built in", false, false, false, false, "bundled app config"},
        {"both from the file", false, false, true, true, "~/.config/pendra/config"},
        {"endpoints env, key file", true, false, false, true,
         "endpoints: environment; key: ~/.config/pendra/config"},
        {"endpoints file, key env", false, true, true, false,
         "endpoints: ~/.config/pendra/config; key: environment"},
        // A partial override is named, not hidden behind the built-in name.
        {"endpoints env, key built in", true, false, false, false,
         "endpoints: environment; key: bundled app config"},
        {"endpoints built in, key env", false, true, false, false,
         "endpoints: bundled app config; key: environment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Variables and the file persist between cases, so each case first clears both variables
        // and rewrites the file. An empty text supplies nothing.
        variables_.erase("PENDRA_UPDATER_ENDPOINT");
        variables_.erase("PENDRA_UPDATER_PUBKEY");
        if (c.env_endpoints)
            variables_["PENDRA_UPDATER_ENDPOINT"] = "https://env.example/x.json";
        if (c.env_key)
            variables_["PENDRA_UPDATER_PUBKEY"] = other_key_;
        std::string file;
        if (c.file_endpoints)
            file += "updater.endpoint = https://file.example/x.json\n";
        if (c.file_key)
            file += "updater.pubkey = " + other_key_ + "\n";
        write_config(file);
        auto config = resolve_updater_config(sources());
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->source, c.source);
    }
}

TEST_F(ResolveTest, KeyLookupRules) {
    // A blank variable falls back to the key file variable; an empty key file is read as is and
    // then refused as a key.
    variables_["PENDRA_UPDATER_ENDPOINT"] = "https://env.example/x.json";
    // Three spaces trim to nothing, so the key file variable is read instead.
    variables_["PENDRA_UPDATER_PUBKEY"] = "   ";
    variables_["PENDRA_UPDATER_PUBKEY_FILE"] = write_file("key.pub", other_key_).string();
    auto config = resolve_updater_config(sources());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->pubkey, other_key_);

    // The empty file is read without error and set as the key, so the failure comes from decoding
    // it.
    variables_["PENDRA_UPDATER_PUBKEY_FILE"] = write_file("empty.pub", "").string();
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "Invalid updater public key: the public key is empty");

    // A path that does not exist fails at the read step, and the OS error text follows the prefix.
    variables_["PENDRA_UPDATER_PUBKEY_FILE"] = (home_ / "missing.pub").string();
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().rfind("Failed to read PENDRA_UPDATER_PUBKEY_FILE: No such file", 0),
              0u)
        << config.error();

    // In the file an empty updater.pubkey wins over updater.pubkey-file: the built-in key is used.
    variables_.erase("PENDRA_UPDATER_PUBKEY");
    variables_.erase("PENDRA_UPDATER_PUBKEY_FILE");
    write_config("updater.pubkey =\nupdater.pubkey-file = " +
                 write_file("k.pub", other_key_).string() + "\n");
    config = resolve_updater_config(sources());
    ASSERT_TRUE(config) << config.error();
    // The empty line left the key unset, so the built-in document filled it.
    EXPECT_EQ(config->pubkey, bundled_key_);

    // With no updater.pubkey line the key file is read, and a missing file fails.
    write_config("updater.pubkey-file = " + (home_ / "nothing").string() + "\n");
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().rfind("Failed to read updater.pubkey-file: ", 0), 0u)
        << config.error();
}

TEST_F(ResolveTest, Failures) {
    // A plugins object without updater supplies nothing and no file exists yet, so no endpoints
    // are found anywhere.
    bundled_ = R"({"plugins": {}})";
    auto config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), kNoEndpoints);

    // Endpoints now come from the file, but neither the file nor the built-in document holds a
    // key.
    write_config("updater.endpoint = https://file.example/x.json\n");
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), kNoPublicKey);

    // The first URL normalises, the second has no scheme, and libcurl's reason follows the
    // original text.
    write_config("updater.endpoints = https://ok.example/x.json, not a url\nupdater.pubkey = " +
                 other_key_);
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "Invalid updater URL 'not a url': Bad scheme");

    // A value that is not a usable key is refused during resolution, with the decoder's reason
    // after the prefix.
    write_config("updater.endpoint = https://ok.example/x.json\nupdater.pubkey = c29tZXRoaW5n\n");
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().rfind("Invalid updater public key: ", 0), 0u) << config.error();

    // The empty file supplies nothing, so the broken built-in document is parsed and its name
    // appears in the error.
    write_config("");
    bundled_ = "{";
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().rfind("Failed to parse bundled app.conf.json: ", 0), 0u)
        << config.error();

    // Each section breaks one rule: a non-string pubkey, endpoints that is not an array, an array
    // of the wrong length, and a key given twice.
    for (std::string updater : {R"({"pubkey": 5})", R"({"endpoints": "x"})", R"([1, 2])",
                                R"({"endpoint": "https://a", "endpoint": "https://b"})"}) {
        SCOPED_TRACE(updater);
        bundled_ = R"({"plugins": {"updater": )" + updater + "}}";
        config = resolve_updater_config(sources());
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().rfind("Failed to parse bundled updater config: ", 0), 0u)
            << config.error();
    }
    // config still holds the last case's error, so this checks that the duplicate key is named.
    EXPECT_NE(config.error().find("`endpoint`"), std::string::npos) << config.error();

    // Needed, the file cannot be found without a home folder.
    variables_.clear();
    // The built-in document offers nothing, so the file step is reached. Without HOME or a
    // password home, that step fails at its home lookup.
    bundled_ = R"({"plugins": {}})";
    config = resolve_updater_config(sources());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().rfind("Home dir error: ", 0), 0u) << config.error();
}

TEST_F(ResolveTest, BundledArrayFormAndNullFields) {
    // A null endpoints is allowed, and the single endpoint string splits into two URLs.
    bundled_ = R"({"plugins": {"updater": [")" + bundled_key_ +
               R"(", null, "https://one.example/a.json, https://two.example/b.json"]}})";
    auto config = resolve_updater_config(sources());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->endpoints.size(), 2u);
    EXPECT_EQ(config->source, "bundled app config");
}

TEST(ConfigFileValue, Lines) {
    // The commented line and the line without "=" are skipped. Of two matching lines the first
    // wins, with its spaces and carriage return trimmed, and the match is case-sensitive.
    const std::string text = "# updater.endpoint = https://comment.example\n"
                             "updater.pubkey\n"
                             "  updater.endpoint =  https://first.example  \r\n"
                             "updater.endpoint = https://second.example\n"
                             "Updater.endpoint = https://case.example\n";
    EXPECT_EQ(config_file_value(text, "updater.endpoint"), "https://first.example");
    EXPECT_EQ(config_file_value(text, "updater.pubkey"), std::nullopt);
    EXPECT_EQ(config_file_value(text, "Updater.endpoint"), "https://case.example");
}

TEST(SplitEndpoints, TrimsAndDropsEmptyPieces) {
    EXPECT_EQ(split_endpoints("a, ,b,"), (std::vector<std::string>{"a", "b"}));
    // The multi-byte sequences around "a" are trimmed along with the tab, as the single expected
    // piece shows.
    EXPECT_EQ(split_endpoints("\xC2\xA0"
                              "a\t,\xE3\x80\x80"),
              (std::vector<std::string>{"a"}));
    // An empty string yields no pieces, not one empty piece.
    EXPECT_TRUE(split_endpoints("").empty());
}

TEST(BuiltInConfiguration, ResolvesToTheReleaseFeed) {
    // Uses the real compiled document. There are no variables and the home holds no configuration
    // file, so every half must come from the built-in section.
    auto sources = process_config_sources();
    sources.environment.get = [](std::string_view) -> std::optional<std::string> {
        return std::nullopt;
    };
    sources.environment.password_home = [] {
        return std::optional<std::string>("/nonexistent-home");
    };
    auto config = resolve_updater_config(sources);
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->endpoints.size(), 1u);
    EXPECT_EQ(config->endpoints[0].rfind("https://", 0), 0u);
    EXPECT_EQ(config->source, "bundled app config");
}

} // namespace
} // namespace pendra::updater
