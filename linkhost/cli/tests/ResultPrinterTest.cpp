// The printed results: the JSON keys scripts rely on, HRESULTs as 8 upper-case hex digits,
// received bytes as upper-case hex, text escaped; and the one-line form for people.
#include <gtest/gtest.h>

#include "ResultPrinter.h"

namespace linkhost::cli {
namespace {

TEST(ResultPrinterTest, JsonLines) {
    // The fields are command, hr, event, optional data, then extra fields. Each byte prints as two
    // upper-case digits: 00 AB 7f gives "00AB7F", with length 3.
    Result recv{"recv", 0, "", std::vector<std::uint8_t>{0x00, 0xAB, 0x7f}, {}};
    EXPECT_EQ(jsonLine(recv),
              "{\"command\":\"recv\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"00AB7F\","
              "\"length\":3}\n");

    // Any nonzero hr gives ok false, including 1 further down. An empty vector still prints data
    // and length, while nullopt leaves both keys out.
    Result failed{
        "xfer", static_cast<std::int32_t>(0x80004005), "", std::vector<std::uint8_t>{}, {}};
    EXPECT_EQ(jsonLine(failed),
              "{\"command\":\"xfer\",\"hr\":\"80004005\",\"ok\":false,\"data\":\"\","
              "\"length\":0}\n");

    // event comes right after command, and only when it is non-empty.
    Result event{"listen", 0, "DataReceived", std::vector<std::uint8_t>{'A'}, {}};
    EXPECT_EQ(jsonLine(event),
              "{\"command\":\"listen\",\"event\":\"DataReceived\",\"hr\":\"00000000\","
              "\"ok\":true,\"data\":\"41\",\"length\":1}\n");

    Result config{"config",
                  1,
                  "",
                  std::nullopt,
                  {{"kind", std::string("tcp")},
                   {"host", std::string("a\"b\\c\n\x01")},
                   {"port", 80LL},
                   {"events", false}}};
    EXPECT_EQ(jsonLine(config),
              "{\"command\":\"config\",\"hr\":\"00000001\",\"ok\":false,\"kind\":\"tcp\","
              "\"host\":\"a\\\"b\\\\c\\u000a\\u0001\",\"port\":80,\"events\":false}\n");
}

TEST(ResultPrinterTest, TextLines) {
    // The text form names hr as S_OK or E_FAIL. Data adds a byte count and, when not empty, the
    // hex; booleans print as yes or no.
    EXPECT_EQ(textLine({"send", 0, "", std::nullopt, {}}), "send: S_OK\n");
    EXPECT_EQ(
        textLine(
            {"recv", static_cast<std::int32_t>(0x80004005), "", std::vector<std::uint8_t>{}, {}}),
        "recv: E_FAIL, 0 bytes\n");
    EXPECT_EQ(textLine({"listen", 0, "DataReceived", std::vector<std::uint8_t>{1, 2}, {}}),
              "listen: DataReceived, 2 bytes: 0102\n");
    EXPECT_EQ(textLine({"config", 0, "", std::nullopt, {{"baud", 9600LL}, {"events", true}}}),
              "config: S_OK, baud 9600, events yes\n");
}

}  // namespace
}  // namespace linkhost::cli
