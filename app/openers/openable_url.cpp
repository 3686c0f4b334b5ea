/*
 * Decides whether a URL may be passed to the system opener. Raw characters are checked first, then
 * the scheme, case-insensitively. A file link is split into host and path, its path is
 * percent-decoded with query and fragment cut off, and the decoded path is checked by extension
 * and by stat.
 */
#include "openers/openable_url.hpp"

#include <sys/stat.h>

#include <string>

#include "pane_files/pane_files.hpp"

namespace pendra::openers {
namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign, both hex; otherwise the percent is kept as
        // text. Example: %20 gives 2*16+0 = 32, a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Only the text is lowered, so every prefix passed in must be lowercase.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[i]) != prefix[i])
            return false;
    return true;
}

} // namespace

Result<void> check_openable_url(std::string_view url) {
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F || c == ' ')
            return make_error("Failed to open URL: the link holds blanks or control characters");
    if (starts_with_ci(url, "http://") || starts_with_ci(url, "https://") ||
        starts_with_ci(url, "mailto:"))
        return ok();
    if (!starts_with_ci(url, "file://"))
        return make_error("Failed to open URL: only web, mail and file links are opened");
    std::string_view rest = url.substr(7);
    // file://host/path: only the local host is opened.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return make_error("Failed to open URL: the file link has no path");
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return make_error("Failed to open URL: the file link names another host");
    std::string_view encoded = rest.substr(slash);
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    std::string path = percent_decode(encoded);
    if (path.find('\0') != std::string::npos)
        return make_error("Failed to open URL: the file path holds a NUL");
    if (pane_files::lower_extension(path) == "desktop")
        return make_error("Failed to open URL: desktop launchers are not opened");
    // Refuses only an existing regular file with any execute bit set; a missing file or a folder
    // passes.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0)
        return make_error("Failed to open URL: executable files are not opened");
    return ok();
}

} // namespace pendra::openers
