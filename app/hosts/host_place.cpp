/*
 * Trims ASCII and Unicode white space, checks ssh host names, and builds process descriptions that
 * run a program or a shell line locally or through ssh. For ssh, every word is base64 encoded
 * behind an underscore and decoded remotely by a fixed sh script, so quoting never depends on the
 * remote login shell. test_path_on_host is the only function here that runs a process, and it does
 * so only for a remote place.
 */
#include "hosts/host_place.hpp"

#include <sys/stat.h>

#include <array>

#include "hosts/process_run.hpp"

namespace pendra::hosts {
namespace {

bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Unicode white space outside ASCII, as UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t unicode_space_length(std::string_view text, std::size_t at) {
    auto rest = text.substr(at);
    // Each entry is one complete sequence; a match returns its byte length, 2 or 3.
    static constexpr std::array<std::string_view, 8> fixed = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto space : fixed) {
        if (rest.starts_with(space))
            return space.size();
    }
    // The remaining range is one lead pair followed by a third byte from 0x80 to 0x8A, eleven
    // characters in a row.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
        static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A) {
        return 3;
    }
    return 0;
}

bool space_at(std::string_view text, std::size_t at) {
    return is_ascii_space(static_cast<unsigned char>(text[at])) ||
           unicode_space_length(text, at) > 0;
}

} // namespace

std::string trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        if (is_ascii_space(static_cast<unsigned char>(text[start])))
            ++start;
        else if (std::size_t n = unicode_space_length(text, start))
            start += n;
        else
            break;
    }
    std::size_t end = text.size();
    while (end > start) {
        if (is_ascii_space(static_cast<unsigned char>(text[end - 1]))) {
            --end;
            continue;
        }
        bool trimmed = false;
        // From the end, a 2-byte and then a 3-byte space are tried. The check end - start >= n
        // keeps the look-back inside the untrimmed part, so a space already consumed at the front
        // is never matched again.
        for (std::size_t n : {2u, 3u}) {
            if (end - start >= n && unicode_space_length(text, end - n) == n) {
                end -= n;
                trimmed = true;
                break;
            }
        }
        if (!trimmed)
            break;
    }
    return std::string(text.substr(start, end - start));
}

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each whole group of three bytes becomes four characters. The loop stops with 0, 1 or 2 bytes
    // left.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += kBase64Alphabet[(v >> shift) & 63];
    }
    // One leftover byte gives two characters and ==; two leftover bytes give three characters and
    // =.
    if (std::size_t rest = bytes.size() - i) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Decodes every argument (each written "_" + base64, so an empty word survives the remote
// shell's word splitting and no word can start with "=" or "~"), appends the decoded words,
// drops the encoded ones and runs the result. The "." keeps trailing newlines of a word that
// command substitution would strip. The script holds no backslash, single quote, "!" or
// newline, so inside single quotes every login shell passes it to sh unchanged.
constexpr std::string_view kDecodeScript =
    "n=$#; for a do d=$(printf %s \"${a#_}\" | base64 -d && echo .) || exit 126; "
    "set -- \"$@\" \"${d%.}\"; done; shift $n; exec \"$@\"";

} // namespace

std::optional<std::string> normalize_host(const std::optional<std::string> &host) {
    if (!host)
        return std::nullopt;
    std::string trimmed = trim_white_space(*host);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

Result<Place> host_target(const std::optional<std::string> &host) {
    auto normalized = normalize_host(host);
    if (!normalized)
        return Place{};
    const std::string &name = *normalized;
    // The check comes after trimming, so a host written as a blank followed by -p22 is refused as
    // well.
    if (name.front() == '-')
        return make_error("Invalid SSH host: " + name + ": a host may not start with \"-\"");
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // space_at also catches multibyte spaces. A host padded only at the ends passes once
        // trimmed, but one with any space inside is refused.
        if (c < 0x20 || c == 0x7F || space_at(name, i)) {
            return make_error("Invalid SSH host: the host holds blanks or control characters");
        }
        // C1 controls U+0080..U+009F
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            return make_error("Invalid SSH host: the host holds blanks or control characters");
        }
    }
    return Place{name};
}

Result<void> validate_ssh_host(const std::string &host) {
    std::string trimmed = trim_white_space(host);
    // Length is counted in bytes after trimming, so 255 bytes pass and 256 fail.
    if (trimmed.empty() || trimmed.size() > 255)
        return make_error("Invalid SSH host");
    // Besides any white space, these characters are refused: double and single quotes, $, &,
    // parentheses, ;, <, >, backslash, backtick and |.
    constexpr std::string_view kRefused = "\"$&'();<>\\`|";
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (space_at(trimmed, i) || kRefused.find(trimmed[i]) != std::string_view::npos) {
            return make_error("SSH host contains invalid characters");
        }
    }
    return ok();
}

std::string shell_quote(const std::string &word) {
    std::string out = "'";
    for (char c : word) {
        // A single quote ends the quoted span, adds an escaped quote and reopens the span, so it's
        // becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string remote_command_line(const std::string &program, const std::vector<std::string> &args) {
    // The word after the script is sh, which becomes $0, so the encoded program and arguments are
    // $1 onwards. An empty argument is sent as a lone underscore, which decodes to the empty word.
    std::string line = "sh -c '" + std::string(kDecodeScript) + "' sh _" + base64(program);
    for (const auto &arg : args)
        line += " _" + base64(arg);
    return line;
}

ProcessSpec command_on_host(const Place &place, const std::string &program,
                            const std::vector<std::string> &args) {
    if (place.local())
        return {program, args};
    // BatchMode and ConnectTimeout keep ssh from prompting or waiting long. The double dash ends
    // ssh's options, so the host is never read as one. The remote line goes as a single argument.
    return {"ssh",
            {"-o", "BatchMode=yes", "-o",
             "ConnectTimeout=" + std::to_string(kSshConnectTimeoutSeconds), "--", *place.ssh_host,
             remote_command_line(program, args)}};
}

ProcessSpec shell_command_on_host(const Place &place, const std::string &line) {
    if (place.local())
        return {"/bin/sh", {"-lc", line}};
    // Remotely, sh and -lc are just a program and its arguments, so the line is encoded like any
    // other word.
    return command_on_host(place, "sh", {"-lc", line});
}

bool test_path_on_host(const Place &place, const std::string &path, const std::string &flag) {
    if (place.local()) {
        // stat follows symbolic links. A flag other than -f or -d only asks whether the path
        // exists.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return false;
        if (flag == "-f")
            return S_ISREG(info.st_mode);
        if (flag == "-d")
            return S_ISDIR(info.st_mode);
        return true;
    }
    // The flag is one of the fixed tests of the callers; the path follows "--"-free `test`
    // syntax, which takes exactly one operand after the flag, so a path like "-rf" is an operand.
    auto outcome = run_process(command_on_host(place, "test", {flag, path}),
                               RunOptions{.time_limit = std::chrono::seconds(30)});
    // A run that cannot start or does not succeed answers false. The remote test is limited to 30
    // seconds.
    return outcome && outcome->success();
}

} // namespace pendra::hosts
