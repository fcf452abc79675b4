// GUID text form: parse with and without braces, format in registry style, reject bad text.
#include "kova/com/guid.h"

#include <gtest/gtest.h>

#include "kova/testsupport/TempRoot.h"

namespace kova::com {
namespace {

class GuidTest : public testsupport::RootedTest {};

// guid() runs at compile time, so the static_assert turns a parsing slip into a build error.
// toString adds braces and writes the hex in upper case, as the expected text shows. parseGuid
// accepts lower-case hex inside braces, and it reads back what toString writes.
TEST_F(GuidTest, ParsesAndFormatsTheRegistryForm) {
    constexpr GUID g = guid("B196B284-BAB4-101A-B69C-00AA00341D07");
    static_assert(g.Data1 == 0xB196B284u && g.Data2 == 0xBAB4 && g.Data4[7] == 0x07);
    EXPECT_EQ(toString(g), "{B196B284-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(parseGuid("{b196b284-bab4-101a-b69c-00aa00341d07}"), g);
    EXPECT_EQ(parseGuid(toString(g)), g);
}

// The cases are empty text, empty braces, a text one hex digit short, an unclosed brace, a wrong
// separator and a non-hex digit; each must give an empty optional.
TEST_F(GuidTest, RejectsMalformedText) {
    for (const char* bad :
         {"", "{}", "B196B284-BAB4-101A-B69C-00AA00341D0", "{B196B284-BAB4-101A-B69C-00AA00341D07",
          "B196B284XBAB4-101A-B69C-00AA00341D07", "G196B284-BAB4-101A-B69C-00AA00341D07"})
        EXPECT_FALSE(parseGuid(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kova::com
