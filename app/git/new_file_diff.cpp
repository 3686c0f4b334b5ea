/*
 * Builds the text of a git-style diff for a file that is not yet tracked, read straight from the
 * working tree. new_file_diff uses lstat on the entry and gives no result for anything over the
 * budget or that is neither a regular file nor a symlink; otherwise it reads the link target or
 * the file bytes. new_file_diff_text then writes the header, the mode, an index line with an
 * abbreviated blob id, and either a binary note or a single hunk that adds every line.
 * quoted_diff_path applies C-style quoting to paths that need it.
 */
#include "git/new_file_diff.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace pendra::git {
namespace {

// git judges a file binary when a NUL appears in its first 8000 bytes.
constexpr std::size_t kBinaryProbeBytes = 8000;

// Hashes "blob <size>" plus a NUL and then the content with SHA-1, in the form of a git object id.
// The first four digest bytes give eight hex digits, and seven are kept; if any digest step fails,
// the zero-filled digest is printed instead.
std::string blob_id_abbrev(std::string_view content) {
    std::string header = "blob " + std::to_string(content.size());
    header.push_back('\0');
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
        EVP_DigestUpdate(context, header.data(), header.size()) == 1 &&
        EVP_DigestUpdate(context, content.data(), content.size()) == 1)
        EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return std::string(hex, 7);
}

} // namespace

// The prefix and path are quoted together, so the quotes enclose "a/..." as a whole. Names with
// plain blanks stay unquoted, and any byte at or above 0x7f, such as 0xE2, becomes three-digit
// octal (\342).
std::string quoted_diff_path(std::string_view prefix, std::string_view path) {
    std::string whole = std::string(prefix) + std::string(path);
    bool needs_quotes = false;
    for (unsigned char c : whole)
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f)
            needs_quotes = true;
    if (!needs_quotes)
        return whole;
    std::string out = "\"";
    for (unsigned char c : whole) {
        switch (c) {
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char octal[5];
                // Five bytes hold the backslash, three octal digits and the terminator; the
                // largest byte, 0xff, is 377.
                std::snprintf(octal, sizeof octal, "\\%03o", c);
                out += octal;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string new_file_diff_text(std::string_view name, std::string_view content, bool executable,
                               bool symlink) {
    std::string a = quoted_diff_path("a/", name);
    std::string b = quoted_diff_path("b/", name);
    std::string text = "diff --git " + a + " " + b + "\n";
    // The symlink mode takes precedence over the executable flag.
    text += symlink ? "new file mode 120000\n"
                    : (executable ? "new file mode 100755\n" : "new file mode 100644\n");
    // The old side is the all-zero id because the file did not exist before.
    text += "index 0000000.." + blob_id_abbrev(content) + "\n";
    // An empty file gets the header only, with no ---/+++ lines and no hunk.
    if (content.empty())
        return text;
    // Only the first kBinaryProbeBytes bytes are checked for a NUL.
    if (content.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) {
        text += "Binary files /dev/null and " + b + " differ\n";
        return text;
    }
    // A name with a blank gets a tab after it so that patch programs see where it ends.
    text += "--- /dev/null\n+++ " + b + (name.find(' ') != std::string_view::npos ? "\t\n" : "\n");
    // Counts newlines, plus one for an unterminated last line: "a\nb" gives 2 and the header
    // "+1,2", while "a\n" gives 1 and just "+1".
    std::size_t lines = 0;
    for (char c : content)
        lines += c == '\n';
    bool unterminated = content.back() != '\n';
    lines += unterminated;
    text += lines == 1 ? "@@ -0,0 +1 @@\n" : "@@ -0,0 +1," + std::to_string(lines) + " @@\n";
    text.reserve(text.size() + content.size() + lines + 32);
    std::size_t start = 0;
    // Each line is copied along with its own newline, so an unterminated last line needs the
    // newline written just below before the marker.
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::size_t stop = end == std::string_view::npos ? content.size() : end + 1;
        text.push_back('+');
        text.append(content.substr(start, stop - start));
        start = stop;
    }
    if (unterminated)
        text += "\n\\ No newline at end of file\n";
    return text;
}

// Returns nothing on any failure, so callers cannot tell a missing file from one that is too
// large.
std::optional<std::string> new_file_diff(const std::string &folder, const std::string &name,
                                         std::size_t budget) {
    std::string path = folder + "/" + name;
    struct stat info {};
    // lstat describes a symlink itself rather than its target; for a link, st_size is the length
    // of the target text.
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    if (static_cast<std::size_t>(info.st_size) > budget)
        return std::nullopt;
    std::string content;
    if (S_ISLNK(info.st_mode)) {
        // readlink writes no terminator and returns the length, and the result is shrunk to that
        // length.
        content.resize(static_cast<std::size_t>(info.st_size) + 1);
        ssize_t got = ::readlink(path.c_str(), content.data(), content.size());
        if (got < 0)
            return std::nullopt;
        content.resize(static_cast<std::size_t>(got));
        return new_file_diff_text(name, content, false, true);
    }
    // Folders, devices and pipes get no diff.
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    // O_NOFOLLOW refuses a symlink swapped in after the lstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // Read no more than the budget allows, even if the file grew since it was measured.
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    while (true) {
        // The buffer grows in 64 KiB steps up to budget + 1 bytes. With a budget of 100 and a size
        // of 100, the buffer fills, grows to 101, and end of file keeps 100; if the file has
        // grown, the 101st byte is read and the result is refused.
        if (have == content.size()) {
            if (content.size() >= budget + 1)
                break;
            content.resize(std::min(budget + 1, content.size() + 65536));
        }
        ssize_t got = ::read(fd, content.data() + have, content.size() - have);
        // End of file or a read error stops the loop, keeping what was read so far.
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(have);
    if (content.size() > budget)
        return std::nullopt;
    // Only the owner's execute bit decides the 100755 mode.
    return new_file_diff_text(name, content, (info.st_mode & S_IXUSR) != 0, false);
}

} // namespace pendra::git
