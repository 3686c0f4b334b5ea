/*
 * Gets help text for a command name in two ways: by running man, or by running the program itself
 * with --help and then -h. Each run goes through hosts::run_process with a time limit, an output
 * cap and any extra environment. Names are checked first, so no process starts for an invalid one.
 * Output is decoded to valid UTF-8, and man pages lose their overstrike. Both texts are then cut
 * to a byte budget that ends with a truncation mark.
 */
#include "help/command_help.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "hosts/process_run.hpp"
#include "core/utf8.hpp"

namespace pendra::help {
namespace {

// More than is ever shown after the cut, so a program that prints forever is stopped early.
constexpr std::size_t kReadCap = 256 * 1024;

// Invalid UTF-8 is replaced here, before remove_overstrike and cut_to, which both step through the
// text as UTF-8.
std::string decoded(const std::string &bytes) {
    return utf8::decode_lossy(bytes);
}

hosts::RunOptions run_options(const HelpOptions &options, std::chrono::milliseconds limit,
                              std::vector<std::string> extra = {}) {
    hosts::RunOptions run;
    run.time_limit = limit;
    run.max_output_bytes = kReadCap;
    run.environment = options.environment;
    for (auto &variable : extra)
        run.environment.push_back(std::move(variable));
    return run;
}

// The stream a help run answers with: standard output after success, else standard error.
// A run stopped at its time limit has no answer (its standard error then only says so).
std::string help_text(const hosts::ProcessOutcome &outcome) {
    if (outcome.timed_out)
        return {};
    // A capped run was stopped, so its exit status says nothing and the larger stream is taken.
    // For example, a program that fills standard output and writes nothing to standard error
    // answers with standard output.
    if (outcome.output_capped)
        return outcome.out.size() >= outcome.err.size() ? outcome.out : outcome.err;
    return outcome.success() ? outcome.out : outcome.err;
}

} // namespace

Result<void> check_command_name(std::string_view name) {
    const Error invalid{"Invalid command name"};
    // Length is counted in bytes before decoding, so 128 ASCII letters pass and 129 fail.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '-')
        return invalid;
    int32_t at = 0;
    const auto length = static_cast<int32_t>(name.size());
    while (at < length) {
        UChar32 c;
        U8_NEXT(name.data(), at, length, c);
        // U8_NEXT gives a negative code point for a malformed sequence, so a lone 0xFF byte makes
        // the name invalid.
        if (c < 0)
            return invalid;
        bool allowed = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
                       u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER ||
                       c == '-' || c == '.' || c == '_';
        // No "/": help runs only programs found through PATH, never a path to one.
        if (!allowed)
            return invalid;
    }
    return ok();
}

std::string remove_overstrike(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // Byte length of the UTF-8 character that starts at from. A malformed byte still advances at
    // least one.
    auto next_length = [&](std::size_t from) {
        int32_t i = static_cast<int32_t>(from);
        UChar32 c;
        U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        return static_cast<std::size_t>(i) - from;
    };
    while (at < text.size()) {
        std::size_t first = next_length(at);
        std::size_t after = at + first;
        // A character, a backspace and one more character collapse to the last character. This
        // handles both bold (B, backspace, B gives B) and underline (_, backspace, u gives u). A
        // trailing backspace with nothing after it is copied as is.
        if (after < text.size() && text[after] == '\b' && after + 1 < text.size()) {
            std::size_t third = next_length(after + 1);
            out.append(text.substr(after + 1, third));
            at = after + 1 + third;
            continue;
        }
        out.append(text.substr(at, first));
        at = after;
    }
    return out;
}

std::string cut_to(std::string text, std::size_t max) {
    if (text.size() <= max)
        return text;
    // text[max] is the first byte that would be dropped; if it continues a character, that whole
    // character goes. For 5999 'x' followed by a two-byte character and max 6000, end backs off to
    // 5999. The result may exceed max by the mark's length.
    std::size_t end = max;
    // Back off continuation bytes so the cut falls on a character boundary.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    text += kTruncationMark;
    return text;
}

Result<std::string> man_page(std::string_view command, const HelpOptions &options) {
    if (auto checked = check_command_name(command); !checked)
        return std::move(checked).take_error();
    hosts::ProcessSpec desc;
    desc.program = "man";
    desc.args = {"--", std::string(command)};
    auto run = hosts::run_process(desc, run_options(options, options.man_time_limit,
                                                    {"COLUMNS=80", "MANPAGER=cat", "MANWIDTH=80"}));
    if (!run)
        return make_error("Failed to run man: " + run.error());
    // A capped run counts as a page even though man was stopped. Only an ordinary failure means
    // there is no page.
    if (!run->success() && !run->output_capped)
        return make_error("No man page found for '" + std::string(command) + "'");
    return cut_to(remove_overstrike(decoded(run->out)), kManPageBytes);
}

Result<std::string> command_help(std::string_view command, const HelpOptions &options) {
    if (auto checked = check_command_name(command); !checked)
        return std::move(checked).take_error();
    hosts::ProcessSpec desc;
    desc.program = std::string(command);
    desc.args = {"--help"};
    auto run = hosts::run_process(desc, run_options(options, options.help_time_limit));
    if (run) {
        std::string text = decoded(help_text(*run));
        // More than 30 bytes from --help is taken as the answer. A shorter answer, a timed-out run
        // or a failure to start falls through to -h, which needs only more than 9 bytes; it is the
        // -h failure that gets reported.
        if (text.size() > 30)
            return cut_to(std::move(text), kHelpBytes);
    }
    desc.args = {"-h"};
    run = hosts::run_process(desc, run_options(options, options.help_time_limit));
    if (!run)
        return make_error("Failed to run '" + std::string(command) + " -h': " + run.error());
    std::string text = decoded(help_text(*run));
    if (text.size() > 9)
        return cut_to(std::move(text), kHelpBytes);
    return make_error("No help text available for '" + std::string(command) + "'");
}

} // namespace pendra::help
