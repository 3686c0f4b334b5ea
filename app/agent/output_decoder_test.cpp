/*
 * Tests the output decoder, first with text split at every byte and then with bytes that can never
 * form a character. It then checks which runtime binary names are accepted and which environment
 * variables a request may set.
 */
#include "agent/output_decoder.hpp"

#include <gtest/gtest.h>

#include "agent/agent_process.hpp"

namespace pendra::agents {
namespace {

TEST(OutputDecoder, ACharacterCutBetweenReadsArrivesWhole) {
    const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d";
    // Every place a read could end.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        OutputDecoder decoder;
        std::string out = decoder.decode(std::string_view(text).substr(0, cut));
        out += decoder.decode(std::string_view(text).substr(cut));
        out += decoder.finish();
        EXPECT_EQ(out, text);
    }
}

TEST(OutputDecoder, BytesThatCannotBecomeACharacterAreReplacedAtOnce) {
    struct Case {
        const char *name;
        std::string chunk, now, at_end;
    };
    // Each case gives what decode returns at once and what finish returns afterwards; only a valid
    // but unfinished start is held for finish, and everything else is replaced during decode.
    const Case cases[] = {
        {"stray continuation byte", "x\x80", "x\xEF\xBF\xBD", ""},
        {"lead byte that starts nothing", "x\xFF", "x\xEF\xBF\xBD", ""},
        {"impossible second byte", "x\xE0\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"surrogate start", "x\xED\xA0", "x\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"output ends inside a character", "x\xF0\x9F\x98", "x", "\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OutputDecoder decoder;
        EXPECT_EQ(decoder.decode(c.chunk), c.now);
        EXPECT_EQ(decoder.finish(), c.at_end);
    }
}

TEST(RuntimeBinaryName, OnlyPlainNamesPass) {
    // 64 a's pass while 65 fail, which puts the length limit at 64 bytes.
    for (const std::string &good : std::vector<std::string>{"claude", "aider-2.0_x", "\xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82", std::string(64, 'a')}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(validate_runtime_binary(good));
    }
    // Empty names, a '/', a space, ';', '=', an embedded NUL, a byte that is not UTF-8 and 65
    // bytes are all rejected, each with the same message.
    for (const std::string &bad : std::vector<std::string>{"", "../bin/agent", "/usr/bin/claude", "a b", "a;b", "a=b",
                                  std::string(65, 'a'), std::string("a\0b", 3), "\xFF"}) {
        SCOPED_TRACE(bad);
        auto checked = validate_runtime_binary(bad);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "Invalid runtime binary name");
    }
}

TEST(AgentEnvironment, RequestVariablesWinButCannotRedirectProgramsOrSsh) {
    // The request's TERM replaces the default, while COLORTERM and TERM_PROGRAM keep their values
    // and LANG is present; a value containing a space is kept as given.
    auto env = agent_environment({{"TERM", "dumb"}, {"OPENCODE_CONFIG", "/a b"}});
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(env->at("TERM"), "dumb");
    EXPECT_EQ(env->at("COLORTERM"), "truecolor");
    EXPECT_EQ(env->at("TERM_PROGRAM"), "pendra");
    EXPECT_EQ(env->at("OPENCODE_CONFIG"), "/a b");
    EXPECT_TRUE(env->contains("LANG"));
    // Each of these names makes the whole environment fail, including an empty name and a name
    // containing '='.
    for (const std::string &name : std::vector<std::string>{"PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "SSH_AUTH_SOCK",
                                   "SSH_ASKPASS", "", "A=B"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(agent_environment({{name, "x"}}));
    }
}

} // namespace
} // namespace pendra::agents
