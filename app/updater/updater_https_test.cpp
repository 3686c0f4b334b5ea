// The update commands against a real HTTPS feed on loopback, with a certificate authority made
// for the run, releases signed in the test and an install folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "updater/test_https_server.hpp"
#include "updater/test_release.hpp"
#include "updater/updater_commands.hpp"

namespace pendra::updater {
namespace {

namespace fs = std::filesystem;
using ipc::Json;

// Fixture giving each test a private folder, an HTTPS server serving that folder, a fresh signing
// key whose public half the updater is told to trust, and an installed script that reports version
// 0.6.2.
class UpdaterFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so tests and parallel runs never
        // share a folder; remove_all clears what an earlier interrupted run left behind.
        folder_ = fs::temp_directory_path() /
                  ("pendra-feed-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "install");
        server_ = std::make_unique<testing::HttpsServer>(folder_);
        signer_ = testing::SigningKey::make();
        installed_ = folder_ / "install/pendra";
        write_program(installed_, "0.6.2");
        variables_["HOME"] = folder_.string();
        // The endpoint keeps the {{target}} and {{arch}} placeholders; with the linux and x86_64
        // that context() reports they become /feed/linux-x86_64/latest.json, the path that publish
        // routes.
        variables_["PENDRA_UPDATER_ENDPOINT"] =
            server_->url("/feed/{{target}}-{{arch}}/latest.json");
        variables_["PENDRA_UPDATER_PUBKEY"] = signer_.public_base64();
    }
    void TearDown() override {
        // The server goes first because it was built on the folder that is removed next.
        server_.reset();
        fs::remove_all(folder_);
    }

    static void write_program(const fs::path &path, const std::string &version) {
        std::ofstream(path) << program_text(version);
        // The script must be executable so that run can start it through popen and read the
        // version it echoes.
        fs::permissions(path, fs::perms(0755));
    }
    static std::string program_text(const std::string &version) {
        return "#!/bin/sh\necho " + version + "\n";
    }
    // Starts the program through the shell and collects everything it writes to standard output; a
    // failed popen gives an empty string.
    static std::string run(const fs::path &program) {
        FILE *pipe = ::popen(program.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        if (pipe)
            ::pclose(pipe);
        return out;
    }

    UpdateCommandContext context() {
        UpdateCommandContext c;
        // The lambda copies variables_ when context() is called, so a test must change variables_
        // before it builds the context it passes to the commands.
        c.sources = [vars = variables_] {
            ConfigSources s;
            s.environment.get = [vars](std::string_view name) -> std::optional<std::string> {
                auto found = vars.find(std::string(name));
                return found == vars.end() ? std::nullopt
                                           : std::optional<std::string>(found->second);
            };
            // The only settings supplied here come from variables_: the password home is none and
            // the bundled document lists no plugins.
            s.environment.password_home = [] { return std::nullopt; };
            s.bundled_document = R"({"plugins": {}})";
            return s;
        };
        // This lambda captures this, so installed_ and the server's CA file are read each time the
        // options are asked for, not when context() is built.
        c.options = [this] {
            UpdaterOptions options;
            options.program = RunningProgram{"0.6.2", "linux", "x86_64", "tarball"};
            options.install_path = installed_;
            // Trusting the run's own CA file lets the TLS handshake with the loopback server
            // succeed; UntrustedCertificateIsRefused removes it.
            options.ca_file = server_->ca_file().string();
            options.connect_timeout = std::chrono::seconds(5);
            return options;
        };
        return c;
    }

    // Publishes a release: the archive at /release.tar.gz and the feed naming it.
    void publish(const std::string &version, const std::string &program,
                 std::string signature = {}) {
        std::string archive =
            testing::make_tar_gz({{testing::ArchiveEntry::Kind::file, "pendra", program, 0755}});
        // An empty signature means the archive is signed with the trusted key; tests pass their
        // own signature to make verification fail.
        if (signature.empty())
            signature = testing::base64(signer_.sign(archive));
        server_->route("/release.tar.gz", {200, archive, ""});
        // The feed names a single platform, linux-x86_64, whose url points at the archive route.
        Json feed = {{"version", version},
                     {"notes", "Notes of " + version},
                     {"pub_date", "2025-03-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server_->url("/release.tar.gz")}, {"signature", signature}}}}}};
        server_->route("/feed/linux-x86_64/latest.json", {200, feed.dump(), ""});
    }

    std::string installed_text() {
        std::ifstream in(installed_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path folder_;
    fs::path installed_;
    std::unique_ptr<testing::HttpsServer> server_;
    testing::SigningKey signer_;
    std::map<std::string, std::string> variables_;
};

TEST_F(UpdaterFeed, NoContentMeansUpToDate) {
    // A 204 with an empty body counts as having no update rather than as an error, so the install
    // that follows leaves the file alone.
    server_->route("/feed/linux-x86_64/latest.json", {204, "", ""});
    auto check = check_for_updates(context());
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->dump(),
              R"({"currentVersion":"0.6.2","configured":true,"available":false,"version":null,)"
              R"("body":null,"date":null,"message":"You’re up to date."})");
    auto install = install_update(context());
    ASSERT_TRUE(install) << install.error();
    EXPECT_EQ(install->dump(),
              R"({"installed":false,"version":null,"message":"No update available."})");
    EXPECT_EQ(installed_text(), program_text("0.6.2"));
}

TEST_F(UpdaterFeed, NewerReleaseIsVerifiedAndInstalled) {
    publish("0.7.0", program_text("0.7.0"));
    auto check = check_for_updates(context());
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ((*check)["available"], true);
    EXPECT_EQ((*check)["version"], "0.7.0");
    EXPECT_EQ((*check)["body"], "Notes of 0.7.0");
    // The feed's timestamp comes back in the updater's own date format, not as it was published.
    EXPECT_EQ((*check)["date"], "2025-03-01 0:00:00.0 +00:00:00");
    EXPECT_EQ((*check)["message"], "Update available");

    auto install = install_update(context());
    ASSERT_TRUE(install) << install.error();
    EXPECT_EQ(
        install->dump(),
        R"({"installed":true,"version":"0.7.0","message":"Update installed. Restart pendra to finish applying it."})");
    // Running the installed path prints the new version, which shows the file was really replaced
    // by the archive's entry.
    EXPECT_EQ(run(installed_), "0.7.0\n");
}

// Each case sets up one failure; the install must fail, its error must start with the given text,
// and the installed script must stay unchanged.
TEST_F(UpdaterFeed, RefusalsLeaveTheInstalledFileAlone) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::string error_start;
    };
    auto other = testing::SigningKey::make();
    const Case cases[] = {
        {"signature by another key",
         [&] { publish("0.7.0", program_text("0.7.0"), testing::base64(other.sign("whatever"))); },
         "Failed to download or install update: signature verification failed: signature made with "
         "another key"},
        {"signature of other bytes",
         [&] {
             // The key is the trusted one but the signed bytes are not the archive's, so the key
             // check passes and the content check fails.
             publish("0.7.0", program_text("0.7.0"), testing::base64(signer_.sign("other bytes")));
         },
         "Failed to download or install update: signature verification failed: signature does not "
         "match the file"},
        {"plain http feed",
         [&] { variables_["PENDRA_UPDATER_ENDPOINT"] = "http://127.0.0.1:9/latest.json"; },
         "Updater endpoints error: URL scheme must be https"},
        {"redirect to http",
         [&] {
             // A 302 to a plain http location must end the check; only the prefix is compared
             // because the cause that follows is not fixed here.
             server_->route("/feed/linux-x86_64/latest.json",
                            {302, "", "http://127.0.0.1:9/latest.json"});
         },
         "Failed to check for updates: "},
        {"archive missing",
         [&] {
             publish("0.7.0", program_text("0.7.0"));
             server_->route("/release.tar.gz", {404, "gone", ""});
         },
         "Failed to download or install update: Download request failed with status: 404"},
        {"install folder not writable",
         [&] {
             publish("0.7.0", program_text("0.7.0"));
             // Pointing installed_ into a folder that was never created makes the write fail; the
             // loop restores installed_ before it reads the file.
             installed_ = folder_ / "missing-folder/pendra";
         },
         "Failed to download or install update: cannot write to "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Saving installed_ and resetting the endpoint after each case stop one case's arrangement
        // from leaking into the next; context() is built after arrange so it sees the change.
        fs::path kept = installed_;
        c.arrange();
        auto install = install_update(context());
        ASSERT_FALSE(install);
        EXPECT_EQ(install.error().rfind(c.error_start, 0), 0u) << install.error();
        installed_ = kept;
        EXPECT_EQ(installed_text(), program_text("0.6.2"));
        variables_["PENDRA_UPDATER_ENDPOINT"] =
            server_->url("/feed/{{target}}-{{arch}}/latest.json");
    }
    // The archive was requested at least once, so some refusals happened after the download and
    // not only at the feed.
    EXPECT_EQ(server_->requests("/release.tar.gz") > 0, true);
}

TEST_F(UpdaterFeed, OnlyStrictlyNewerVersionsAreOffered) {
    // An equal version, an older one and a pre-release of the current version all count as not
    // newer, so the archive is never fetched.
    for (const char *version : {"0.6.2", "0.6.1", "0.6.2-rc.1"}) {
        SCOPED_TRACE(version);
        publish(version, program_text(version));
        auto check = check_for_updates(context());
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ((*check)["available"], false);
        auto install = install_update(context());
        ASSERT_TRUE(install) << install.error();
        EXPECT_EQ((*install)["installed"], false);
    }
    EXPECT_EQ(server_->requests("/release.tar.gz"), 0);
    EXPECT_EQ(installed_text(), program_text("0.6.2"));
}

TEST_F(UpdaterFeed, LaterEndpointAnswersWhenTheFirstFails) {
    publish("0.7.0", program_text("0.7.0"));
    // Endpoints are separated by a comma and tried in order: the 503 endpoint is asked exactly
    // once, then the second one answers.
    variables_["PENDRA_UPDATER_ENDPOINT"] =
        server_->url("/down") + "," + server_->url("/feed/{{target}}-{{arch}}/latest.json");
    server_->route("/down", {503, "busy", ""});
    auto check = check_for_updates(context());
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ((*check)["version"], "0.7.0");
    EXPECT_EQ(server_->requests("/down"), 1);
}

TEST_F(UpdaterFeed, StatusAndUnconfiguredUpdater) {
    Json status = updater_status(context());
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["source"], "environment");
    EXPECT_EQ(status["endpoints"][0], server_->url("/feed/{{target}}-{{arch}}/latest.json"));
    // A request count of zero shows that status reads the configuration without contacting the
    // feed.
    EXPECT_EQ(server_->requests("/feed/linux-x86_64/latest.json"), 0); // no network

    // Without the endpoint variable, status and check still succeed with configured set to false,
    // while install fails; all three carry kNoEndpoints.
    variables_.erase("PENDRA_UPDATER_ENDPOINT");
    status = updater_status(context());
    EXPECT_EQ(
        status.dump(),
        R"({"currentVersion":"0.6.2","configured":false,"endpoints":[],"source":null,"message":")" +
            std::string(kNoEndpoints) + R"("})");
    auto check = check_for_updates(context());
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["configured"], false);
    EXPECT_EQ((*check)["message"], kNoEndpoints);
    auto install = install_update(context());
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), kNoEndpoints);
}

TEST_F(UpdaterFeed, UntrustedCertificateIsRefused) {
    publish("0.7.0", program_text("0.7.0"));
    auto c = context();
    auto base = c.options;
    // Wraps the normal options and drops only the CA file, leaving verification to the system
    // store.
    c.options = [base] {
        auto options = base();
        options.ca_file.reset(); // the system store does not know the test authority
        return options;
    };
    auto check = check_for_updates(c);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().rfind("Failed to check for updates: ", 0), 0u) << check.error();
}

} // namespace
} // namespace pendra::updater
