/*
 * Runs a test HTTPS server on a loopback port with a freshly made certificate authority, whose
 * certificate it writes to a file that a client can be told to trust. The constructor builds the
 * keys, certificates and TLS context, binds a listener and starts one thread running serve. serve
 * takes connections one at a time and lets answer reply to one request on each. route and requests
 * share routes_ and counts_ with that thread under routes_lock_. The destructor sets stopping_ and
 * joins the thread before closing the listener and freeing the context.
 */
#include "updater/test_https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/signal_stack.hpp"

namespace pendra::updater::testing {
namespace {

// Any setup failure throws, so a test using the server fails at construction rather than later.
void check(bool good, const char *what) {
    if (!good)
        throw std::runtime_error(std::string("test server: ") + what);
}

// The context names both issuer and subject so extensions that refer to either can be built;
// X509_add_ext stores a copy, so the one made here is freed.
void add_extension(X509 *certificate, X509 *issuer, int nid, const char *value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509 *make_certificate(EVP_PKEY *key, const char *name, X509 *issuer, EVP_PKEY *issuer_key,
                       bool authority, long serial) {
    X509 *certificate = X509_new();
    // Versions count from zero, so 2 makes an X.509 version 3 certificate, which extensions
    // require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // The certificate is valid from an hour ago to a day ahead, so small clock differences do not
    // matter.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME *subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(name), -1, -1, 0);
    // Without an issuer the certificate is self-signed: it names itself as issuer and is signed
    // with its own key below.
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : subject);
    X509 *signer = issuer ? issuer : certificate;
    if (authority) {
        add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    check(X509_sign(certificate, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return certificate;
}

} // namespace

HttpsServer::HttpsServer(const std::filesystem::path &folder) {
    EVP_PKEY *ca_key = EVP_EC_gen("P-256");
    EVP_PKEY *server_key = EVP_EC_gen("P-256");
    check(ca_key && server_key, "keys");
    // The authority gets serial 1 and the server serial 2, so the two never share issuer and
    // serial.
    X509 *ca = make_certificate(ca_key, "pendra test authority", nullptr, nullptr, true, 1);
    X509 *server = make_certificate(server_key, "127.0.0.1", ca, ca_key, false, 2);
    ca_file_ = folder / "test-ca.pem";
    FILE *file = std::fopen(ca_file_.c_str(), "w");
    check(file != nullptr, "ca file");
    PEM_write_X509(file, ca);
    std::fclose(file);

    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    check(context != nullptr, "context");
    // The context keeps its own references to the certificate and key, so the local ones can be
    // freed below.
    check(SSL_CTX_use_certificate(context, server) == 1, "certificate");
    check(SSL_CTX_use_PrivateKey(context, server_key) == 1, "private key");
    context_ = context;
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left zero, so the system picks a free one, which getsockname reads back.
    check(::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "bind");
    check(::listen(listener_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, once the context, listener and port that serve reads are all set.
    thread_ = threads::start_thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    // The shutdown wakes a waiting poll, and the 100 ms poll timeout makes serve recheck stopping_
    // in any case.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The thread is joined before the listener is closed and the context freed, since serve uses
    // both.
    if (thread_.joinable())
        thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX *>(context_));
}

void HttpsServer::route(const std::string &path, Route answer) {
    std::lock_guard lock(routes_lock_);
    routes_[path] = std::move(answer);
}

std::string HttpsServer::url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsServer::requests(const std::string &path) {
    std::lock_guard lock(routes_lock_);
    // operator[] adds a zero entry for a path never requested, so such a path counts 0.
    return counts_[path];
}

void HttpsServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // A timeout returns 0 and loops back to check stopping_.
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A 5-second receive limit keeps a client that connects but never sends from holding the
        // single serving thread forever.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL *ssl = SSL_new(static_cast<SSL_CTX *>(context_));
        SSL_set_fd(ssl, client);
        // A failed handshake skips answer but still reaches the cleanup below.
        if (SSL_accept(ssl) == 1)
            answer(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(client);
    }
}

void HttpsServer::answer(void *handle) {
    SSL *ssl = static_cast<SSL *>(handle);
    std::string request;
    char buffer[4096];
    // Only the headers are read, up to the blank line or 64 KiB; a request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    auto first_space = request.find(' ');
    auto second_space = request.find(' ', first_space + 1);
    // The path is the text between the first two spaces: "GET /feed HTTP/1.1" gives "/feed", with
    // any query kept.
    std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    Route route{404, "not found", ""};
    {
        std::lock_guard lock(routes_lock_);
        // Every request is counted, whether it has a route or not.
        counts_[path] += 1;
        // The route is copied under the lock, so the reply is written without holding it.
        if (auto found = routes_.find(path); found != routes_.end())
            route = found->second;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(route.status) + " Test\r\nConnection: close\r\n";
    if (!route.location.empty())
        head += "Location: " + route.location + "\r\n";
    // A 204 carries no body, so neither a length nor any body bytes are sent.
    if (route.status != 204)
        head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    head += "\r\n";
    std::string whole = head + (route.status == 204 ? std::string() : route.body);
    // SSL_write takes an int length, so each call sends at most 1 MiB; a 3 MiB body takes at least
    // three calls.
    for (std::size_t sent = 0; sent < whole.size();) {
        int wrote =
            SSL_write(ssl, whole.data() + sent,
                      static_cast<int>(std::min<std::size_t>(whole.size() - sent, 1 << 20)));
        if (wrote <= 0)
            return;
        sent += static_cast<std::size_t>(wrote);
    }
}

} // namespace pendra::updater::testing
