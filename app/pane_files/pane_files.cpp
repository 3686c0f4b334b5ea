/*
 * Carries out the pane's file work with POSIX calls: image previews as base64 data URLs, pasted
 * images saved to a private temporary folder and later pruned, small UTF-8 text reads, and
 * hand-off notes under the home folder. Readers stat the path first for cheap refusals, then read
 * through read_all, which checks the type again on the open descriptor, and check the size again
 * on the bytes actually read. Writers never open an existing name: pasted images use O_EXCL with
 * fresh UUID names, and notes go to a temporary file that is then hard-linked under the first free
 * name. The functions share no state.
 */
#include "pane_files/pane_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/os_error.hpp"
#include "core/private_folders.hpp"
#include "core/random_token.hpp"
#include "core/utf8.hpp"
#include "pty/private_folder.hpp"

namespace pendra::pane_files {
namespace fs = std::filesystem;

namespace {

// Lowers only A-Z, so bytes of multibyte UTF-8 sequences pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a whole regular file; the cause text on failure. The open does not block, so a named
// pipe never holds the worker until something writes to it; the type is checked on the
// descriptor, so a file swapped for a pipe after its status was read is refused too.
Result<std::string> read_all(const fs::path &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return make_error(os_error_text(errno));
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int cause = errno;
        ::close(fd);
        return make_error(S_ISREG(info.st_mode) ? os_error_text(cause) : std::string("not a regular file"));
    }
    // The size only sizes the reservation; the loop reads until end of file, so a file that grew
    // or shrank since fstat is still read whole.
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A read cut short by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            int cause = errno;
            ::close(fd);
            return make_error(os_error_text(cause));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// stat(2) following links; the cause text on failure.
Result<struct stat> stat_following(const fs::path &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return make_error(os_error_text(errno));
    return info;
}

// Loops because write may put fewer bytes than asked; each pass resumes at the count written so
// far, and EINTR is retried.
Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    while (at < data.size()) {
        ssize_t put = ::write(fd, data.data() + at, data.size() - at);
        if (put < 0) {
            if (errno == EINTR) continue;
            return make_error(os_error_text(errno));
        }
        at += static_cast<std::size_t>(put);
    }
    return ok();
}

} // namespace

// Looks only after the last '/', so "dir.d/file" has no extension. Examples: "/a/photo.JPG" gives
// "jpg", ".png" gives "" since its only dot is leading, and "a.tar.gz" gives "gz".
std::string lower_extension(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "..") return "";
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string_view extension = last.substr(dot + 1);
    if (!utf8::is_valid(extension)) return "";
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

// Matches exactly, so callers lower-case first; "JPG" here gives nothing.
std::optional<std::string_view> image_mime_type(std::string_view extension) {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "bmp") return "image/bmp";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "tif" || extension == "tiff") return "image/tiff";
    return std::nullopt;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8,
    // the length of "Zm9vYg==".
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into 24 bits and takes four 6-bit indexes from the top; "foo" becomes
        // "Zm9v".
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One or two bytes are left over: one gives two characters and "==", two give three characters
    // and "=", as "ab" becomes "YWI=".
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t n) { return std::string(utf8::prefix(text, n)); }

std::string safe_file_name(std::string_view name) {
    std::string mapped;
    for (std::size_t at = 0; at < name.size();) {
        // Each decoded code point maps to exactly one output character, so a two-byte letter
        // between "a" and "b" gives "a-b" with a single dash.
        utf8::Step step = utf8::decode(name, at);
        char32_t c = step.code_point;
        bool keep = step.valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '_');
        mapped.push_back(keep ? static_cast<char>(c) : '-');
        at += step.length;
    }
    // Trimming comes before the cut, so "../../etc/passwd", mapped to "------etc-passwd", becomes
    // "etc-passwd"; input that maps to dashes only, such as "../..//.", or empty input gives
    // "session".
    std::size_t begin = mapped.find_first_not_of('-');
    if (begin == std::string::npos) return "session";
    std::size_t end = mapped.find_last_not_of('-');
    // The mapped text is ASCII, so 64 characters are also 64 bytes.
    std::string trimmed = first_chars(std::string_view(mapped).substr(begin, end - begin + 1), 64);
    return trimmed.empty() ? "session" : trimmed;
}

// The checks run in a fixed order: stat following links, regular file, size, extension, then the
// read. So a missing ".txt" path reports the access failure, not the type.
Result<std::string> read_image_preview(const fs::path &path) {
    auto info = stat_following(path);
    if (!info) return make_error("Cannot access image: " + info.error());
    if (!S_ISREG(info->st_mode)) return make_error("Image path is not a file.");
    if (static_cast<std::uintmax_t>(info->st_size) > kMaxPreviewBytes)
        return make_error("Image is too large to preview (max 25MB).");
    // Lower-cased first, so "photo.JPG" maps to image/jpeg.
    auto mime = image_mime_type(lower_extension(path.native()));
    if (!mime) return make_error("Unsupported image type.");
    auto bytes = read_all(path);
    if (!bytes) return make_error("Failed to read image: " + bytes.error());
    // The file may have grown between the check and the read.
    if (bytes->size() > kMaxPreviewBytes) return make_error("Image is too large to preview (max 25MB).");
    auto span = std::span(reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size());
    // At exactly 26,214,400 bytes the body is 8,738,133 full groups (34,952,532 characters) plus 4
    // for the one leftover byte, after the 22-character prefix.
    return "data:" + std::string(*mime) + ";base64," + base64_encode(span);
}

// Exact, case-sensitive match: "PNG" and "tif" both fall back to png. The returned view points at
// a string literal, never at the argument, so it stays valid after the caller's string is gone.
std::string_view pasted_image_extension(std::string_view extension) {
    for (std::string_view accepted : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "tiff"})
        if (extension == accepted) return accepted;
    return "png";
}

// Both steps are done by pty helpers; their errors are only prefixed here.
Result<fs::path> pastes_folder(const std::optional<std::string> &temp_dir) {
    auto base = pty::private_base_folder(std::nullopt, temp_dir);
    if (!base) return make_error("Failed to create temp dir: " + base.error());
    auto folder = pty::make_private_folder(*base, "pendra-pastes");
    if (!folder) return make_error("Failed to create temp dir: " + folder.error());
    return folder;
}

Result<std::string> save_pasted_image(std::span<const std::uint8_t> data, std::string_view extension,
                                      const fs::path &folder) {
    // Repeated here so callers that skip save_image are held to the same limits.
    if (data.empty()) return make_error("Image data is empty");
    if (data.size() > kMaxPastedImageBytes) return make_error("Image is too large (max 20MB)");
    std::string_view chosen = pasted_image_extension(extension);
    // A fresh name each time; an existing file (a collision or something planted) is never
    // opened, only stepped past.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path path = folder / ("paste-" + random_uuid_v4() + "." + std::string(chosen));
        // O_EXCL refuses any existing name and O_NOFOLLOW refuses a link at it; the mode is set at
        // creation, so the file's permissions never exceed 0600.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only EEXIST tries a new name; any other failure ends the save. After 8 taken names
            // the loop ends with an EEXIST error.
            if (errno == EEXIST) continue;
            return make_error("Failed to write temp file: " + os_error_text(errno));
        }
        auto written = write_all(fd, data);
        // The descriptor is closed even after a failed write; the write's error is reported first,
        // then a close failure.
        int closed = ::close(fd);
        if (!written) return make_error("Failed to write temp file: " + written.error());
        if (closed != 0) return make_error("Failed to write temp file: " + os_error_text(errno));
        // The path is returned as text, with bytes that are not valid UTF-8 replaced by
        // decode_lossy.
        return utf8::decode_lossy(path.native());
    }
    return make_error("Failed to write temp file: " + os_error_text(EEXIST));
}

std::size_t remove_old_pasted_images(const fs::path &folder, std::chrono::system_clock::time_point now) {
    // O_NOFOLLOW makes a link in the folder's place fail to open; that, like a missing folder,
    // returns 0 at once.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return 0;
    // On success the listing owns dir and closedir closes it; only on failure is it closed here.
    DIR *listing = ::fdopendir(dir);
    if (listing == nullptr) {
        ::close(dir);
        return 0;
    }
    // The cutoff is in whole seconds since the epoch: with now at T, a file whose modification
    // second is before T minus 86,400 is removed, and one changed 23 hours ago stays.
    const auto cutoff = std::chrono::duration_cast<std::chrono::seconds>(
                            (now - kPastedImageLifetime).time_since_epoch())
                            .count();
    std::size_t removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with("paste-")) continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW reads a link's own type and times, so an old link is removed while
        // its target is never looked at.
        if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Directories and other kinds are skipped, so unlinkat with flag 0 is only asked to remove
        // files and links.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        if (info.st_mtim.tv_sec >= cutoff) continue;
        // A failed unlink is not counted and does not stop the scan.
        if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

Result<std::string> read_file_text(const fs::path &path) {
    auto info = stat_following(path);
    if (!info) return make_error("Cannot access file: " + info.error());
    // Size is checked on the stat result first; the read below checks it again on the bytes
    // actually read.
    if (static_cast<std::uintmax_t>(info->st_size) > kMaxTextFileBytes)
        return make_error("File is too large (max 100KB)");
    // A directory is reported with the system's EISDIR text; other non-regular files, such as
    // pipes, reach read_all, which refuses them on the descriptor.
    if (S_ISDIR(info->st_mode)) return make_error("Failed to read file: " + os_error_text(EISDIR));
    auto bytes = read_all(path);
    if (!bytes) return make_error("Failed to read file: " + bytes.error());
    if (bytes->size() > kMaxTextFileBytes) return make_error("File is too large (max 100KB)");
    // Validation comes after the size check, so at most 102,400 bytes are scanned.
    if (!utf8::is_valid(*bytes)) return make_error("Failed to read file: stream did not contain valid UTF-8");
    return bytes;
}

Result<std::string> save_session_handoff(std::string_view name, std::string_view contents,
                                         const std::optional<std::string> &home) {
    // Unicode white space, as UTF-8.
    static const std::string_view kSpaces[] = {
        " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Leading white space is skipped only to see whether anything else is there; the note is saved
    // as given, leading newlines included.
    std::string_view rest = contents;
    bool trimmed = true;
    // Each pass removes one white-space sequence from the front; the loop stops when no entry
    // matches or nothing is left.
    while (!rest.empty() && trimmed) {
        trimmed = false;
        for (auto space : kSpaces)
            if (rest.starts_with(space)) {
                rest.remove_prefix(space.size());
                trimmed = true;
                break;
            }
    }
    // The blank check comes first, so even an oversized blank note gives "Nothing to save.", and
    // no folder or file is made for it.
    if (rest.empty()) return make_error("Nothing to save.");
    if (contents.size() > kMaxHandoffBytes) return make_error("The handoff is too large to save.");
    if (!home) return make_error("Could not resolve the home directory");
    fs::path config = fs::path(*home) / ".config" / "pendra";
    fs::path folder = config / "handoffs";
    // make_private_folders returns 0 on success or an error number; config is made before
    // handoffs, so each failure names the folder that could not be made.
    if (int error = make_private_folders(config))
        return make_error("Could not create " + config.string() + ": " + os_error_text(error));
    if (int error = make_private_folders(folder))
        return make_error("Could not create " + folder.string() + ": " + os_error_text(error));
    const std::string base = safe_file_name(name);
    // Written to a fresh private file beside it, then linked under the first free name ("-2",
    // "-3" … after the first): link(2) never replaces, so an earlier note of the same day and
    // folder stays, a link planted there is never written through, and a reader sees a whole note.
    std::string temp = (folder / ("." + base + ".md.XXXXXX")).string();
    fs::path file = folder / (base + ".md");
    // mkostemp fills in the XXXXXX of temp in place and creates that file; its name starts with a
    // dot, which no name from safe_file_name does.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return make_error("Could not write " + file.string() + ": " + os_error_text(errno));
    auto written = write_all(fd, std::span(reinterpret_cast<const std::uint8_t *>(contents.data()), contents.size()));
    int closed = ::close(fd);
    // cause is 0 when the write failed (its own error text is used then), and errno when only the
    // close failed.
    int cause = !written ? 0 : (closed != 0 ? errno : 0);
    if (written && closed == 0) {
        // EEXIST seeds the loop; a try runs only while the previous name was taken, so success or
        // any other link error stops it.
        cause = EEXIST;
        for (int number = 1; number <= kMaxHandoffsPerName && cause == EEXIST; ++number) {
            // Number 1 is the bare name, then "-2", "-3": for base "a" the tries are a.md, a-2.md,
            // a-3.md. When all 999 names are taken, cause is still EEXIST and the save fails.
            file =
                folder / (number == 1 ? base + ".md" : base + "-" + std::to_string(number) + ".md");
            // link fails with EEXIST for any existing entry, a planted symbolic link included, and
            // never writes through it.
            cause = ::link(temp.c_str(), file.c_str()) == 0 ? 0 : errno;
        }
    }
    ::unlink(temp.c_str());
    // On failure file names the last name tried, or the bare name when the write itself failed.
    if (!written || cause != 0)
        return make_error("Could not write " + file.string() + ": " +
                          (written ? os_error_text(cause) : written.error()));
    // file is the name the note was linked under.
    return utf8::decode_lossy(file.native());
}

} // namespace pendra::pane_files
