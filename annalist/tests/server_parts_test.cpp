// The server's own parts: command-line switches, start-up values from the registry, the
// console tool's options and hexadecimal input, and the crash report of a stack overflow.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "ChildProcess.h"
#include "CliOptions.h"
#include "ServerRegistration.h"
#include "ServerSettings.h"
#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace annalist {
namespace {

TEST(ServerSwitches, AreWordsAfterDashOrSlashInAnyCase) {
    struct Case {
        std::vector<std::string> args;
        ServerAction action;
    };
    // Only a single leading '-' or '/' makes a switch, and the word matches in any case with or
    // without a trailing S. A bare word or a "--" prefix leaves Serve. -Embedding beside
    // /UnRegServer yields Unregister.
    const Case cases[] = {
        {{}, ServerAction::Serve},
        {{"-Embedding"}, ServerAction::Serve},
        {{"/RegServer"}, ServerAction::Register},
        {{"-regserver"}, ServerAction::Register},
        {{"/REGSERVERS"}, ServerAction::Register},
        {{"-UnregServer"}, ServerAction::Unregister},
        {{"/unregservers"}, ServerAction::Unregister},
        {{"RegServer"}, ServerAction::Serve},
        {{"--RegServer"}, ServerAction::Serve},
        {{"-Embedding", "/UnRegServer"}, ServerAction::Unregister},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseServerAction(c.args), c.action) << ::testing::PrintToString(c.args);
}

class SettingsTest : public kova::testsupport::RootedTest {
  protected:
    // Writes only the values passed; a null pointer leaves the key's existing value as it is.
    void set(const char* runMode, const std::uint32_t* popup) {
        kova::registry::Key key;
        ASSERT_EQ(kova::registry::Key::create(kova::registry::kLocalMachine, kSettingsKey, &key),
                  0u);
        if (runMode) {
            ASSERT_EQ(key.setString("RunMode", runMode), 0u);
        }
        if (popup) {
            ASSERT_EQ(key.setDword("PopupMsgBox", *popup), 0u);
        }
    }
};

TEST_F(SettingsTest, MissingKeyLeavesTheDefaults) {
    const ServerSettings s = ServerSettings::read();
    EXPECT_FALSE(s.develop);
    EXPECT_FALSE(s.popupMsgBox);
    // Without the key, the write interval is 30000 ms.
    EXPECT_EQ(s.writeIntervalMs(), 30000u);
}

TEST_F(SettingsTest, DevelopModeInAnyCaseAndThePopupFlag) {
    struct Case {
        const char* runMode;
        std::optional<std::uint32_t> popup;
        bool develop;
        bool popupMsgBox;
    };
    // "Develop" in any case sets develop mode, while "Production" and an empty mode do not. Any
    // nonzero popup value, 7 included, counts as true.
    const Case cases[] = {{"Develop", 0u, true, false},
                          {"DEVELOP", 1u, true, true},
                          {"develop", std::nullopt, true, false},
                          {"Production", 7u, false, true},
                          {"", 1u, false, true}};
    for (const Case& c : cases) {
        set(c.runMode, c.popup ? &*c.popup : nullptr);
        // The cases share one key, and set() alone would keep a popup value left by an earlier
        // case, so the no-popup case deletes it.
        if (!c.popup) {
            kova::registry::Key key;
            ASSERT_EQ(kova::registry::Key::open(kova::registry::kLocalMachine, kSettingsKey, &key),
                      0u);
            key.deleteValue("PopupMsgBox");
        }
        const ServerSettings s = ServerSettings::read();
        EXPECT_EQ(s.develop, c.develop) << c.runMode;
        EXPECT_EQ(s.popupMsgBox, c.popupMsgBox) << c.runMode;
        // Develop mode shortens the interval to 5000 ms.
        EXPECT_EQ(s.writeIntervalMs(), c.develop ? 5000u : 30000u);
    }
}

TEST_F(SettingsTest, JournalForwardFromTheRegistryDecidesOnlyWhenPresent) {
    // With no value, journalForward stays empty.
    EXPECT_FALSE(ServerSettings::read().journalForward.has_value());
    kova::registry::Key key;
    ASSERT_EQ(kova::registry::Key::create(kova::registry::kLocalMachine, kSettingsKey, &key), 0u);
    for (const std::uint32_t value : {0u, 1u, 5u}) {
        ASSERT_EQ(key.setDword("JournalForward", value), 0u);
        // 0 reads as false, and any nonzero value, 5 included, reads as true.
        EXPECT_EQ(ServerSettings::read().journalForward, std::optional<bool>(value != 0)) << value;
    }
}

TEST(CliOptions, ParsesRecordsAndTheirSettings) {
    std::string error;
    auto o = cli::parseCliOptions({"--section", "CDM", "--device", "dev", "--priority", "0",
                                   "--catalog", "3", "--raw", "one", "two"},
                                  &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->section, "CDM");
    EXPECT_EQ(o->device, "dev");
    EXPECT_EQ(o->priority, 0);
    EXPECT_EQ(o->catalog, 3);
    EXPECT_TRUE(o->raw);
    EXPECT_FALSE(o->hex);
    EXPECT_EQ(o->texts, (std::vector<std::string>{"one", "two"}));

    o = cli::parseCliOptions({"--hex", "--device", "d", "--section", "s", "--", "--raw"}, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->hex);
    EXPECT_FALSE(o->raw);
    // Without --priority or --catalog, both default to 1. A "--" ends the options, so the "--raw"
    // after it is text.
    EXPECT_EQ(o->priority, 1);
    EXPECT_EQ(o->catalog, 1);
    EXPECT_EQ(o->texts, (std::vector<std::string>{"--raw"}));
}

TEST(CliOptions, RefusesUnusableCommandLines) {
    // Refused lines: missing --section or --device, a switch without its value, and non-numeric or
    // trailing-junk numbers. Also refused are a negative catalog, one beyond the 32-bit range,
    // priorities -1 and 3 (so only 0 to 2 pass) and an unknown switch.
    const std::vector<std::vector<std::string>> cases = {
        {"--device", "d", "text"},
        {"--section", "s"},
        {"--section", "s", "--device"},
        {"--section", "s", "--device", "d", "--priority", "high"},
        {"--section", "s", "--device", "d", "--catalog", "1x"},
        {"--section", "s", "--device", "d", "--catalog", "-5"},
        {"--section", "s", "--device", "d", "--catalog", "4294967297"},
        {"--section", "s", "--device", "d", "--priority", "-1"},
        {"--section", "s", "--device", "d", "--priority", "3"},
        {"--section", "s", "--device", "d", "--loud"},
    };
    for (const auto& args : cases) {
        std::string error;
        EXPECT_FALSE(cli::parseCliOptions(args, &error)) << ::testing::PrintToString(args);
        // Every refusal also fills the error text.
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliOptions, HexadecimalBytes) {
    using Bytes = std::vector<std::uint8_t>;
    // Pairs are read with or without spaces, and empty input gives an empty list rather than a
    // failure. An odd digit count, a space inside a pair and non-hex digits fail.
    EXPECT_EQ(cli::parseHexBytes("48 69 ff"), (Bytes{0x48, 0x69, 0xFF}));
    EXPECT_EQ(cli::parseHexBytes("4869FF"), (Bytes{0x48, 0x69, 0xFF}));
    EXPECT_EQ(cli::parseHexBytes(""), Bytes{});
    EXPECT_FALSE(cli::parseHexBytes("486"));
    EXPECT_FALSE(cli::parseHexBytes("4 869"));
    EXPECT_FALSE(cli::parseHexBytes("zz"));
}

// A stack overflow is reported on whichever thread it happens: every thread has a signal stack
// of its own to run the handler on. The sanitizer's own signal stacks are turned off for the
// helper, so that only the server's count.
TEST(CrashHandler, ReportsAStackOverflowOnTheMainThreadAndOnAWorkerThread) {
    // Saves ASAN_OPTIONS so it can be restored after the test.
    const char* previous = std::getenv("ASAN_OPTIONS");
    const std::string saved = previous ? previous : "";
    ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "use_sigaltstack=0").c_str(), 1);
    for (const char* where : {"main", "thread"}) {
        SCOPED_TRACE(where);
        testing::ChildProcess helper(
            {(kova::testsupport::buildBinDir() / "annalist_crash_helper").string(), where}, true);
        const std::string output = helper.readAll();
        // The expected wait result is 128 + SIGSEGV, and the report line must still have been
        // printed.
        EXPECT_EQ(helper.wait(), 128 + SIGSEGV) << output;
        EXPECT_NE(output.find("KovaAnnalist: UnHandledException occored!!!"), std::string::npos)
            << output;
    }
    // Restores or removes the variable so later tests see the environment as it was.
    if (previous)
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

}  // namespace
}  // namespace annalist
