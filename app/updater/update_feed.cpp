/*
 * Turns the update feed into values the updater can use. expand_placeholders fills an endpoint URL
 * from a RunningProgram, and parse_feed pulls the version, optional notes and date, and one
 * platform's url and signature out of the JSON. format_release_date rewrites the feed's RFC 3339
 * time for display. compare_versions ranks two parsed versions by semantic-version precedence, and
 * parse_feed_version accepts a leading "v". The helpers in the unnamed namespace do the string
 * scanning and keep no state between calls.
 */
#include "updater/update_feed.hpp"

#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

namespace pendra::updater {
namespace {

using Json = nlohmann::json;

void replace_all(std::string &text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not expanded again and cannot loop forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Replaces a percent-encoded "{{name}}"; percent escapes may use either case of hex digit.
void replace_encoded(std::string &text, std::string_view name, std::string_view to) {
    auto lower = [](std::string_view in) {
        std::string out;
        for (char c : in)
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        return out;
    };
    // Matching runs on a lower-cased copy, and tolower keeps the length, so a position found in
    // folded is the same position in text. For example, "%7B%7Btarget%7D%7D" folds to
    // "%7b%7btarget%7d%7d" and is replaced, while the text around it keeps its original case.
    const std::string pattern = "%7b%7b" + std::string(name) + "%7d%7d";
    std::string out;
    std::string folded = lower(text);
    std::size_t from = 0;
    for (std::size_t at; (at = folded.find(pattern, from)) != std::string::npos;
         from = at + pattern.size()) {
        // Copies the unmatched span before this match from the original text, then appends the
        // value.
        out.append(text, from, at - from);
        out.append(to);
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        // Empty parts are kept, so "rc..1" gives three parts and "" gives one empty part.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool all_digits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int compare_numbers(std::string_view a, std::string_view b) {
    // Leading zeros are dropped but one digit always remains, so a longer digit string is the
    // larger number: "10" against "2" returns 1 on length alone, and "007" equals "7".
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool take_number(std::string_view &text, std::size_t digits, int &out) {
    if (text.size() < digits)
        return false;
    // Reads exactly digits characters as one number; too little text, or a non-digit inside that
    // width, fails and leaves text untouched.
    auto [end, error] = std::from_chars(text.data(), text.data() + digits, out);
    if (error != std::errc() || end != text.data() + digits)
        return false;
    text.remove_prefix(digits);
    return true;
}

bool take_char(std::string_view &text, char c) {
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

std::string two(int value) {
    // Pads single-digit values with one zero: 5 gives "05" and 12 gives "12".
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

RunningProgram running_program() {
    RunningProgram program;
    program.version = std::string(config::product_version());
    struct utsname names {};
    // When uname fails the architecture falls back to "x86_64"; target and bundle type keep their
    // defaults.
    program.arch = ::uname(&names) == 0 ? names.machine : "x86_64";
    return program;
}

std::string expand_placeholders(std::string_view url, const RunningProgram &program) {
    std::string text(url);
    const std::pair<std::string_view, const std::string *> values[] = {
        {"current_version", &program.version},
        {"target", &program.target},
        {"arch", &program.arch},
        {"bundle_type", &program.bundle_type}};
    // Each name is replaced in both its plain and encoded forms before the next name, in this
    // fixed order.
    for (auto [name, value] : values) {
        replace_all(text, "{{" + std::string(name) + "}}", *value);
        replace_encoded(text, name, *value);
    }
    return text;
}

Result<Release> parse_feed(std::string_view document, const std::string &platform_key) {
    // Parsing without exceptions yields a discarded value on malformed input, which is then
    // reported as a failure instead of throwing.
    Json feed = Json::parse(document, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return make_error("the feed is not a JSON object");
    auto text_at = [](const Json &object, const char *key) -> std::optional<std::string> {
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    Release release;
    auto version = text_at(feed, "version");
    if (!version || version->empty())
        return make_error("the feed has no version");
    release.version = *version;
    // Notes and date are optional. Missing or non-string notes give nothing, and a pub_date that
    // does not parse leaves date empty rather than failing the feed.
    release.notes = text_at(feed, "notes");
    if (auto date = text_at(feed, "pub_date"))
        release.date = format_release_date(*date);
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object())
        return make_error("the feed has no platforms");
    // Only the requested platform's entry is read, so other platforms' entries may be malformed
    // without affecting the result.
    auto entry = platforms->find(platform_key);
    if (entry == platforms->end() || !entry->is_object())
        return make_error("the feed has no release for " + platform_key);
    auto url = text_at(*entry, "url");
    auto signature = text_at(*entry, "signature");
    if (!url || url->empty())
        return make_error("the release for " + platform_key + " has no url");
    if (!signature || signature->empty())
        return make_error("the release for " + platform_key + " has no signature");
    release.url = *url;
    release.signature = *signature;
    return release;
}

int compare_versions(const config::SemVer &a, const config::SemVer &b) {
    // Major, minor and patch decide first; apart from these, only pre_release is compared.
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y)
            return x < y ? -1 : 1;
    // A pre-release ranks below its release; identifiers compare one by one.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // Two versions without a pre-release are equal here; otherwise the one without a
        // pre-release ranks higher, so 1.0.0-rc.1 is below 1.0.0.
        if (a.pre_release.empty() == b.pre_release.empty())
            return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    auto left = split(a.pre_release, '.');
    auto right = split(b.pre_release, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        // Two numeric identifiers compare as numbers, a numeric identifier ranks below an
        // alphanumeric one, and two alphanumeric ones compare byte by byte. So rc.2 is below
        // rc.10, and 1 is below alpha.
        bool left_number = all_digits(left[i]), right_number = all_digits(right[i]);
        int order = 0;
        if (left_number && right_number)
            order = compare_numbers(left[i], right[i]);
        else if (left_number != right_number)
            order = left_number ? -1 : 1;
        else
            order = left[i] < right[i] ? -1 : (left[i] > right[i] ? 1 : 0);
        if (order != 0)
            return order;
    }
    // When all shared identifiers are equal, the longer list ranks higher: alpha is below alpha.1.
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

Result<config::SemVer> parse_feed_version(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    return config::parse_semver(text);
}

std::optional<std::string> format_release_date(std::string_view text) {
    int year, month, day, hour, minute, second;
    std::string_view rest = text;
    if (!take_number(rest, 4, year) || !take_char(rest, '-') || !take_number(rest, 2, month) ||
        !take_char(rest, '-') || !take_number(rest, 2, day))
        return std::nullopt;
    // The date and the time may be joined by 'T', 't' or a space.
    if (!take_char(rest, 'T') && !take_char(rest, 't') && !take_char(rest, ' '))
        return std::nullopt;
    if (!take_number(rest, 2, hour) || !take_char(rest, ':') || !take_number(rest, 2, minute) ||
        !take_char(rest, ':') || !take_number(rest, 2, second))
        return std::nullopt;
    // Ranges are checked per field only; second may be 60, and the day is not checked against the
    // month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::string fraction;
    if (take_char(rest, '.')) {
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            fraction.push_back(rest.front());
            rest.remove_prefix(1);
        }
        if (fraction.empty())
            return std::nullopt;
    }
    // Trailing zeros of the fraction are trimmed down to one digit, and a missing fraction becomes
    // "0": .250 shows as .25, while .000 and no fraction both show as .0.
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    if (fraction.empty())
        fraction = "0";
    std::string offset;
    if (take_char(rest, 'Z') || take_char(rest, 'z')) {
        offset = "+00:00:00";
    } else {
        char sign = rest.empty() ? '\0' : rest.front();
        int offset_hours, offset_minutes;
        // The comma expression drops the sign only after it is known to be '+' or '-', without
        // ending the condition; hours and minutes must then be two digits each.
        if ((sign != '+' && sign != '-') || (rest.remove_prefix(1), false) ||
            !take_number(rest, 2, offset_hours) || !take_char(rest, ':') ||
            !take_number(rest, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
            return std::nullopt;
        // A numeric offset gains a seconds field: +05:30 becomes "+05:30:00".
        offset = std::string(1, sign) + two(offset_hours) + ":" + two(offset_minutes) + ":00";
    }
    // Anything left after the offset, such as the "junk" in "Zjunk", rejects the whole time.
    if (!rest.empty())
        return std::nullopt;
    // The hour is not padded while the other fields are, so 08:05:09 shows as "8:05:09".
    return std::to_string(year) + "-" + two(month) + "-" + two(day) + " " + std::to_string(hour) +
           ":" + two(minute) + ":" + two(second) + "." + fraction + " " + offset;
}

} // namespace pendra::updater
