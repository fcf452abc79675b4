// The Annalist object in this process: results of every method, the checks on VARIANT data,
// conversion to the ANSI code page, late-bound calls through IDispatch, release without close,
// and the class object that makes the manager with the first object.
#include <gtest/gtest.h>

#include "Annalist.h"
#include "AnnalistFactory.h"
#include "WriterFixture.h"
#include "kova/com/dispatch.h"
#include "kova/com/safearray.h"
#include "kova/text.h"

namespace annalist {
namespace {

using namespace kova::com;
using testing::host;
using testing::readFile;

constexpr char kCdmFile[] = "d:\\log\\cdm2011-05-06_001.txt";

class ObjectTest : public testing::WriterFixture {
  protected:
    void SetUp() override {
        // The factory calls this callback to make its manager, and made_ counts the calls.
        factory_ = AnnalistFactory::create([this]() -> std::shared_ptr<LogManager> {
            ++made_;
            return std::make_shared<LogManager>(
                LogConfig({}, {{"cdm", section("d:\\log\\cdm.txt")}}), context());
        });
    }
    // Clears the code-page override so a GBK test does not change later tests.
    void TearDown() override { kova::text::setAnsiCodePageOverride(0); }

    ComPtr<IAnnalist> create() {
        ComPtr<IAnnalist> log;
        // Each CreateInstance yields a new object that uses the factory's one manager.
        EXPECT_EQ(factory_->CreateInstance(nullptr, IAnnalist::iid, log.putVoid()), S_OK);
        return log;
    }
    // Creates an object and registers it under section "cdm" with the given device.
    ComPtr<IAnnalist> registered(const char16_t* device = u"dev") {
        ComPtr<IAnnalist> log = create();
        EXPECT_EQ(log->hrInitLog(Bstr(u"cdm").get(), Bstr(device).get()), S_OK);
        return log;
    }
    // Builds a one-dimensional VT_UI1 array, fills it through direct data access, and hands it to
    // the Variant.
    static Variant byteArray(std::initializer_list<std::uint8_t> bytes) {
        SAFEARRAY* a = safeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        void* data = nullptr;
        safeArrayAccessData(a, &data);
        std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
        safeArrayUnaccessData(a);
        Variant v;
        v.setArray(VT_UI1, a);
        return v;
    }
    std::string cdmFileWhenItHas(const std::string& needle) {
        // Waits for the needle first, because the writer writes in the background, then reads the
        // whole file.
        EXPECT_TRUE(waitForText(kCdmFile, needle)) << needle;
        return readFile(host(kCdmFile));
    }

    ComPtr<AnnalistFactory> factory_;
    int made_ = 0;
};

TEST_F(ObjectTest, TheManagerIsMadeWithTheFirstObjectOnly) {
    EXPECT_EQ(made_, 0);
    auto a = create();
    auto b = create();
    // Two objects were made with a single call of the callback.
    EXPECT_EQ(made_, 1);
    EXPECT_NE(factory_->manager(), nullptr);
}

TEST_F(ObjectTest, NoManagerNoObject) {
    auto factory = AnnalistFactory::create([] { return std::shared_ptr<LogManager>(); });
    ComPtr<IAnnalist> log;
    // If the callback yields no manager, creation fails with E_FAIL and the out pointer stays
    // null.
    EXPECT_EQ(factory->CreateInstance(nullptr, IAnnalist::iid, log.putVoid()), E_FAIL);
    EXPECT_FALSE(log);
}

TEST_F(ObjectTest, RegistrationResults) {
    auto log = create();
    // Before hrInitLog, both logging and closing fail.
    EXPECT_EQ(log->hrLog(Bstr(u"early").get(), 1, 0), E_FAIL);
    EXPECT_EQ(log->hrCloseLog(), E_FAIL);
    EXPECT_EQ(log->hrInitLog(Bstr(u"CDM").get(), nullptr), S_OK);  // a null device counts as empty
    // A second registration of the same object fails, and a second close after the first also
    // fails.
    EXPECT_EQ(log->hrInitLog(Bstr(u"cdm").get(), Bstr(u"again").get()), E_FAIL);
    EXPECT_EQ(log->hrCloseLog(), S_OK);
    EXPECT_EQ(log->hrCloseLog(), E_FAIL);
    EXPECT_NE(diagnostics().find("LogID: cdm"), std::string::npos);
}

TEST_F(ObjectTest, TextRecordsAndTheirChecks) {
    auto log = registered();
    // A null text BSTR is refused.
    EXPECT_EQ(log->hrLog(nullptr, 1, 0), E_FAIL);
    EXPECT_EQ(log->hrLog(Bstr(u"设备 ok").get(), 0, 0), S_OK);
    EXPECT_EQ(log->hrLogRaw(Bstr(u"raw line").get(), 1, 0), S_OK);
    const std::string content = cdmFileWhenItHas("raw line\r\n");
    // UTF-16 text arrives in the file with the "dev" header, and priority 0 shows as ERROR.
    EXPECT_EQ(content, "2011-05-06  10:00:00  dev  ERROR    设备 ok\r\nraw line\r\n");
}

TEST_F(ObjectTest, TextIsWrittenInTheAnsiCodePage) {
    // With the GBK override, both the record text and the device name are converted before
    // writing. The expected bytes are that conversion.
    ASSERT_TRUE(kova::text::setAnsiCodePageOverride(kova::text::kCodePageGbk));
    auto log = registered(u"模块");
    EXPECT_EQ(log->hrLogRaw(Bstr(u"中文").get(), 1, 0), S_OK);
    EXPECT_EQ(log->hrLog(Bstr(u"x").get(), 1, 0), S_OK);
    const std::string content = cdmFileWhenItHas("  x\r\n");
    EXPECT_EQ(content,
              "\xD6\xD0\xCE\xC4\r\n2011-05-06  10:00:00  \xC4\xA3\xBF\xE9  INFO     x\r\n");
}

TEST_F(ObjectTest, VariantDataMustBeANonEmptyArray) {
    auto log = registered();
    Variant text = Variant::fromUtf8("not an array");
    // A string Variant, an empty array and a plain LONG are refused. An unregistered object is
    // refused even with a valid array.
    EXPECT_EQ(log->hrLogVariant(text, 1, 0, 0), E_FAIL);
    Variant empty;
    empty.setArray(VT_UI1, safeArrayCreateVector(VT_UI1, 0, 0));
    EXPECT_EQ(log->hrLogVariant(empty, 1, 0, 0), E_FAIL);
    EXPECT_EQ(log->hrLogVariantRaw(Variant(LONG{5}), 1, 0, 0), E_FAIL);
    auto unregistered = create();
    EXPECT_EQ(unregistered->hrLogVariant(byteArray({1}), 1, 0, 1), E_FAIL);
}

TEST_F(ObjectTest, VariantDataIsDumpedOneBytePerElement) {
    auto log = registered();
    EXPECT_EQ(log->hrLogVariantRaw(byteArray({'A', 'B'}), 1, 0, 99), S_OK);
    // Four 32-bit elements: their first four bytes of memory.
    SAFEARRAY* ints = safeArrayCreateVector(VT_I4, 0, 4);
    for (LONG i = 0; i < 4; ++i) {
        LONG value = 0x44434241 + i;
        safeArrayPutElement(ints, i, &value);
    }
    Variant v;
    v.setArray(VT_I4, ints);
    EXPECT_EQ(log->hrLogVariantRaw(v, 1, 0, 0), S_OK);
    // An array passed by reference counts too.
    Variant inner = byteArray({'Z'});
    VARIANT byRef;
    variantInit(&byRef);
    byRef.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    // byRef points at inner's array pointer, and inner keeps owning the array.
    byRef.pparray = &inner.parray;
    EXPECT_EQ(log->hrLogVariantRaw(byRef, 1, 0, 0), S_OK);
    const std::string content = cdmFileWhenItHas("Z   ");
    const auto lines = testing::crlfLines(content);
    // Three raw dumps, each followed by an empty line, make six lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 18), "00000000h:  41 42 ");
    // The text column starts at column 65: 12 offset characters, 24 hex, 2 gap, 24 hex and 3
    // spaces.
    EXPECT_EQ(lines[0].substr(65), "AB              ");
    EXPECT_EQ(lines[1], "");
    // Four 4-byte elements give four characters, one byte per element.
    EXPECT_EQ(lines[2].substr(65), "ABCD            ");
    EXPECT_EQ(lines[4].substr(65), "Z               ");
}

TEST_F(ObjectTest, ConfigurationCallsDoNothing) {
    auto log = create();
    EXPECT_EQ(log->hrSetConfig(Bstr(u"MaxQueueCount").get(), Bstr(u"5").get()), S_OK);
    Bstr value = Bstr::fromUtf8("old");
    value.reset();
    EXPECT_EQ(log->hrGetConfig(Bstr(u"MaxQueueCount").get(), value.put()), S_OK);
    // hrGetConfig succeeds but leaves the out value null.
    EXPECT_EQ(value.get(), nullptr);
    EXPECT_EQ(log->hrWriteAllLog(), S_OK);
}

TEST_F(ObjectTest, ReleasingARegisteredObjectClosesIt) {
    {
        auto log = registered();
        EXPECT_EQ(log->hrLog(Bstr(u"queued").get(), 1, 1), S_OK);
        EXPECT_EQ(factory_->manager()->registrationCount(), 1);
    }
    // Leaving the block released the last reference, which closed the registration and removed the
    // file's writer.
    EXPECT_EQ(factory_->manager()->registrationCount(), 0);
    EXPECT_EQ(factory_->manager()->writerOf("d:\\log\\cdm.txt"), nullptr);
    // The ended writer writes its queue in the background.
    EXPECT_TRUE(waitForText(kCdmFile, "queued"));
}

TEST_F(ObjectTest, LateBoundCallsReachTheSameMethods) {
    auto log = create();
    auto dispatch = log.as<IDispatch>();
    ASSERT_TRUE(dispatch);
    Variant result;
    // Method names are matched regardless of case.
    EXPECT_EQ(invokeByName(dispatch.get(), u"HRINITLOG", DISPATCH_METHOD,
                           {Variant(u"cdm"), Variant(u"dev")}, &result),
              S_OK);
    EXPECT_EQ(invokeByName(dispatch.get(), u"hrLog", DISPATCH_METHOD,
                           {Variant(u"late bound"), Variant(LONG{2}), Variant(LONG{0})}, &result),
              S_OK);
    // p_iLen may be left out.
    EXPECT_EQ(invokeById(dispatch.get(), 9, DISPATCH_METHOD,
                         {byteArray({'Q'}), Variant(LONG{1}), Variant(LONG{0})}, &result),
              S_OK);
    EXPECT_EQ(invokeById(dispatch.get(), 4, DISPATCH_METHOD, {}, &result), S_OK);
    // hrCloseLog: the ended writer writes its queue in the background.
    EXPECT_TRUE(waitForText(kCdmFile, "   Q               \r\n\r\n"));
    const std::string content = readFile(host(kCdmFile));
    // Priority 2 shows as WARNING on the late-bound path as well.
    EXPECT_NE(content.find("  dev  WARNING  late bound\r\n"), std::string::npos);
    EXPECT_NE(content.find("   Q               \r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace annalist
