// An HTTPS server on loopback for the updater's tests: a certificate authority made for the
// test run, a server certificate for 127.0.0.1 and localhost, and fixed answers by path.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace pendra::updater::testing {

struct Route {
    int status = 200;
    std::string body;
    std::string location; // for redirects
};

class HttpsServer {
  public:
    explicit HttpsServer(const std::filesystem::path &folder);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    void route(const std::string &path, Route answer);
    std::string url(const std::string &path) const;
    const std::filesystem::path &ca_file() const { return ca_file_; }
    int requests(const std::string &path);

  private:
    void serve();
    void answer(void *ssl);

    std::filesystem::path ca_file_;
    void *context_ = nullptr; // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex routes_lock_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> counts_;
    std::thread thread_;
};

} // namespace pendra::updater::testing
