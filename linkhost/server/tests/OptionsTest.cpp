// The server's options as the registry has them: defaults for missing keys and values, and the
// rules that bound each value, as a table of registry contents and the options they give.
#include <gtest/gtest.h>

#include <functional>

#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/server/Options.h"

namespace linkhost {
namespace {

namespace reg = kova::registry;

// Each call opens or creates the Options key anew and hands back its own handle, so a case that
// calls it twice writes twice through separate handles to the same key; a nonzero result from
// create fails the test but still returns the key.
reg::Key Options() {
    reg::Key key;
    EXPECT_EQ(reg::Key::create(reg::kLocalMachine, kOptionsKey, &key), 0);
    return key;
}

// One row of the table: store writes the registry contents, check gets the options read from them,
// and name labels any failure through SCOPED_TRACE.
struct Case {
    const char* name;
    std::function<void()> store;
    std::function<void(const ServerOptions&)> check;
};

class OptionsTest : public kova::testsupport::RootedTest {};

TEST_F(OptionsTest, RegistryValuesAndTheirRules) {
    const Case cases[] = {
        {"no keys: defaults", [] {},
         [](const ServerOptions& o) {
             EXPECT_EQ(o.traceLevel, 1u);
             EXPECT_EQ(o.maxTraceFileSize, 4194304u);
             EXPECT_EQ(o.boardIntervalTime, 0u);
             EXPECT_EQ(o.waitForReadTimeout, 1u);
             EXPECT_EQ(o.readIntervalTimeout, 100u);
             EXPECT_EQ(o.runMode, 1u);
             EXPECT_EQ(o.popupMsgBox, 0u);
             EXPECT_EQ(o.traceFolder, "");
         }},
        {"empty Options key: defaults", [] { Options(); },
         [](const ServerOptions& o) {
             // Calling Options() alone creates the key with no values in it, so a key that exists
             // but is empty must still give the defaults.
             EXPECT_EQ(o.traceLevel, 1u);
             EXPECT_EQ(o.maxTraceFileSize, 4194304u);
         }},
        {"TraceLevel 20 becomes 0", [] { Options().setDword("TraceLevel", 20); },
         [](const ServerOptions& o) { EXPECT_EQ(o.traceLevel, 0u); }},
        {"CommTrace 1 with TraceLevel 1 gives 9",
         [] {
             // The two values are read together: CommTrace 1 with TraceLevel 1 yields 9, not 1.
             Options().setDword("CommTrace", 1);
             Options().setDword("TraceLevel", 1);
         },
         [](const ServerOptions& o) { EXPECT_EQ(o.traceLevel, 9u); }},
        {"MaxTraceFileSize 1000 becomes 4194304",
         [] { Options().setDword("MaxTraceFileSize", 1000); },
         [](const ServerOptions& o) { EXPECT_EQ(o.maxTraceFileSize, 4194304u); }},
        {"MaxTraceFileSize 65536 stays", [] { Options().setDword("MaxTraceFileSize", 65536); },
         [](const ServerOptions& o) { EXPECT_EQ(o.maxTraceFileSize, 65536u); }},
        {"BoardIntervalTime \"300\" as text",
         [] { Options().setString("BoardIntervalTime", "300"); },
         [](const ServerOptions& o) { EXPECT_EQ(o.boardIntervalTime, 300u); }},
        {"BoardIntervalTime 5000 becomes 1000",
         [] { Options().setDword("BoardIntervalTime", 5000); },
         [](const ServerOptions& o) { EXPECT_EQ(o.boardIntervalTime, 1000u); }},
        {"BoardIntervalTime of another type keeps the default",
         [] {
             // Read as four low-first bytes these would be 300 (44 + 1 × 256), the same number the
             // text case gives; BoardIntervalTime must still refuse the binary type and keep its
             // default of 0.
             const std::uint8_t bytes[] = {44, 1, 0, 0};
             Options().setBinary("BoardIntervalTime", bytes);
         },
         [](const ServerOptions& o) { EXPECT_EQ(o.boardIntervalTime, 0u); }},
        {"other values are read as four bytes whatever their type",
         [] {
             // Here the same four-byte reading is accepted: 200, 0, 0, 0 gives 200.
             const std::uint8_t bytes[] = {200, 0, 0, 0};
             Options().setBinary("ReadIntervalTimeout", bytes);
             // Zero is kept as stored and does not fall back to the default of 1.
             Options().setDword("WaitForReadTimeout", 0);
         },
         [](const ServerOptions& o) {
             EXPECT_EQ(o.readIntervalTimeout, 200u);
             EXPECT_EQ(o.waitForReadTimeout, 0u);
         }},
        {"TCP/IP listening ports on the loopback address only",
         [] {
             // ASSERT_EQ inside the lambda returns from the lambda only, so a failed create skips
             // the write and the check then reports the value.
             reg::Key key;
             ASSERT_EQ(reg::Key::create(reg::kLocalMachine, kOptionsKey, &key), 0);
             key.setDword("TcpipListenLoopback", 1);
         },
         [](const ServerOptions& o) { EXPECT_EQ(o.tcpipListenLoopback, 1u); }},
        {"TraceFolder as text", [] { Options().setString("TraceFolder", "/var/log/kova"); },
         [](const ServerOptions& o) { EXPECT_EQ(o.traceFolder, "/var/log/kova"); }},
        {"TraceFolder of another type is as if missing",
         [] { Options().setDword("TraceFolder", 1); },
         [](const ServerOptions& o) { EXPECT_EQ(o.traceFolder, ""); }},
        {"Config key values",
         [] {
             // RunMode and PopupMsgBox are read from kConfigKey, a key separate from kOptionsKey.
             reg::Key key;
             ASSERT_EQ(reg::Key::create(reg::kLocalMachine, kConfigKey, &key), 0);
             key.setDword("RunMode", 0);
             key.setDword("PopupMsgBox", 1);
         },
         [](const ServerOptions& o) {
             EXPECT_EQ(o.runMode, 0u);
             EXPECT_EQ(o.popupMsgBox, 1u);
         }},
    };
    // Cases run in table order, each against a registry emptied just before its own writes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The deleted tree has to hold both kOptionsKey and kConfigKey; otherwise values from one
        // case would reach the cases after it.
        reg::deleteTree(reg::Key::root(reg::kLocalMachine), "SOFTWARE\\KovaBanking");
        c.store();
        // The options are read only after store, so check sees the defaults plus this case's
        // writes and nothing else.
        c.check(ReadServerOptions());
    }
}

}  // namespace
}  // namespace linkhost
