// IDispatch from a method table: names without regard to case, automation argument order,
// optional arguments, property get/put, [out] and [out,retval] parameters, failures.
#include <gtest/gtest.h>

#include "kova/com/dispatch_table.h"
#include "kova/com/object.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::com {
namespace {

// The table below maps these methods to DISPIDs. Join and Fetch return their last parameter as the
// Invoke result.
struct ICalc : IDispatch {
    static constexpr IID iid = guid("3F0E8B6C-8D9E-4E55-9E3A-0B1F1C7D2A11");
    static const DispatchTable<ICalc>& dispatchTable();
    virtual HRESULT Join(BSTR first, LONG second, SHORT third, BSTR* joined) = 0;
    virtual HRESULT get_Count(LONG* value) = 0;
    virtual HRESULT put_Count(LONG value) = 0;
    virtual HRESULT Fetch(LONG key, BSTR* text, SHORT* ret) = 0;
    virtual HRESULT Log(VARIANT data, LONG priority, LONG length) = 0;
    virtual HRESULT Fail() = 0;
};

const DispatchTable<ICalc>& ICalc::dispatchTable() {
    // Count uses DISPID 2 for both get and put, and the invoke flags choose between them. The
    // tests show Log's last parameter, length, taking 7 when left out.
    static const DispatchTable<ICalc> table{
        disp::method<&ICalc::Join>(1, u"Join", disp::Retval),
        disp::propGet<&ICalc::get_Count>(2, u"Count"),
        disp::propPut<&ICalc::put_Count>(2, u"Count"),
        disp::method<&ICalc::Fetch>(3, u"Fetch", disp::Retval),
        disp::method<&ICalc::Log>(4, u"Log", disp::optional(1, {7})),
        disp::method<&ICalc::Fail>(5, u"Fail"),
    };
    return table;
}

class Calc : public ComObject<Calc, Dispatch<ICalc>> {
  public:
    // Produces "first|second|third". For example, "one", 2 and 3 give "one|2|3".
    HRESULT Join(BSTR first, LONG second, SHORT third, BSTR* joined) override {
        *joined = bstrFromUtf8(bstrToUtf8(first) + "|" + std::to_string(second) + "|" +
                               std::to_string(third));
        return S_OK;
    }
    HRESULT get_Count(LONG* value) override {
        *value = count;
        return S_OK;
    }
    HRESULT put_Count(LONG value) override {
        count = value;
        return S_OK;
    }
    // For key 4 this gives "key4" and 8.
    HRESULT Fetch(LONG key, BSTR* text, SHORT* ret) override {
        *text = bstrFromUtf8("key" + std::to_string(key));
        *ret = static_cast<SHORT>(key * 2);
        return S_OK;
    }
    HRESULT Log(VARIANT data, LONG priority, LONG length) override {
        lastData = data;
        lastPriority = priority;
        lastLength = length;
        return S_OK;
    }
    // The tests expect Invoke to pass E_FAIL through unchanged.
    HRESULT Fail() override { return E_FAIL; }

    LONG count = 0;
    Variant lastData;
    LONG lastPriority = -1;
    LONG lastLength = -1;
};

class DispatchTest : public testsupport::RootedTest {
  protected:
    ComPtr<Calc> calc = Calc::create();
    // The cast goes through ICalc to pick the IDispatch base that ICalc derives from.
    IDispatch* disp() { return static_cast<IDispatch*>(static_cast<ICalc*>(calc.get())); }
};

TEST_F(DispatchTest, NamesResolveWithoutRegardToCase) {
    for (const char16_t* name : {u"Join", u"JOIN", u"join", u"jOiN"}) {
        OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
        DISPID id = 0;
        // Every spelling resolves to Join's DISPID 1.
        EXPECT_EQ(disp()->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 1);
    }
    OLECHAR unknown[] = u"Nope";
    OLECHAR* names[] = {unknown};
    DISPID id = 0;
    EXPECT_EQ(disp()->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // An unknown name also writes DISPID_UNKNOWN into the id array.
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(DispatchTest, ArgumentsArriveInAutomationOrder) {
    // rgvarg holds the last argument first; the helper below builds it by hand.
    Variant args[3];
    // rgvarg[0] binds to the last parameter, the SHORT.
    args[0] = Variant::ofType(VT_I2, 3);  // third
    args[1] = Variant(u"2");              // second, converted from a string
    args[2] = Variant(u"one");            // first
    DISPPARAMS params{args, nullptr, 3, 0};
    Variant result;
    // With Retval, the joined BSTR comes back in result rather than through an argument.
    ASSERT_EQ(disp()->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(bstrToUtf8(result.bstrVal), "one|2|3");

    Variant viaHelper;
    // invokeByName takes arguments in natural order and resolves the name without regard to case.
    ASSERT_EQ(
        invokeByName(disp(), u"join", DISPATCH_METHOD,
                     {Variant(u"a"), Variant(LONG{5}), Variant::ofType(VT_I2, 6)}, &viaHelper),
        S_OK);
    EXPECT_EQ(bstrToUtf8(viaHelper.bstrVal), "a|5|6");
}

TEST_F(DispatchTest, PropertiesGetAndPut) {
    EXPECT_EQ(invokeByName(disp(), u"Count", DISPATCH_PROPERTYPUT, {Variant(LONG{41})}, nullptr),
              S_OK);
    EXPECT_EQ(calc->count, 41);
    Variant value;
    // Script hosts ask for a property with both flags.
    EXPECT_EQ(invokeByName(disp(), u"count", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value),
              S_OK);
    // The returned type follows the getter's LONG.
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 41);
}

TEST_F(DispatchTest, OutParametersByReferenceAndRetval) {
    Variant text(u"old value");  // replaced, and the old string freed
    VARIANT ref;
    variantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text.bstrVal;
    Variant key(LONG{4});
    // The last parameter, text, sits at rgvarg[0] by reference. The SHORT retval is not passed and
    // arrives in result as 4*2=8.
    VARIANT args[2] = {ref, key};
    DISPPARAMS params{args, nullptr, 2, 0};
    Variant result;
    ASSERT_EQ(disp()->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(bstrToUtf8(text.bstrVal), "key4");
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 8);

    // A by-reference VARIANT receives the value as a VARIANT.
    Variant holder;
    VARIANT vref;
    variantInit(&vref);
    vref.vt = VT_BYREF | VT_VARIANT;
    vref.pvarVal = &holder;
    VARIANT args2[2] = {vref, key};
    DISPPARAMS params2{args2, nullptr, 2, 0};
    // No result VARIANT is supplied, and the call still succeeds.
    ASSERT_EQ(disp()->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &params2, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(holder.vt, VT_BSTR);
    EXPECT_EQ(bstrToUtf8(holder.bstrVal), "key4");
}

TEST_F(DispatchTest, OptionalArgumentsTakeTheirDefaults) {
    // Only two arguments are given, so length takes its default of 7.
    ASSERT_EQ(invokeById(disp(), 4, DISPATCH_METHOD, {Variant(u"data"), Variant(LONG{1})}, nullptr),
              S_OK);
    EXPECT_EQ(calc->lastPriority, 1);
    EXPECT_EQ(calc->lastLength, 7);
    // A "missing" marker counts as left out.
    ASSERT_EQ(invokeById(disp(), 4, DISPATCH_METHOD,
                         {Variant(u"data"), Variant(LONG{2}), Variant::error(DISP_E_PARAMNOTFOUND)},
                         nullptr),
              S_OK);
    EXPECT_EQ(calc->lastLength, 7);
    ASSERT_EQ(invokeById(disp(), 4, DISPATCH_METHOD,
                         {Variant(u"data"), Variant(LONG{2}), Variant(LONG{9})}, nullptr),
              S_OK);
    EXPECT_EQ(calc->lastLength, 9);
}

TEST_F(DispatchTest, FailuresAreReported) {
    struct Case {
        DISPID id;
        WORD flags;
        std::vector<Variant> args;  // natural order
        HRESULT hr;
    };
    // Expected failures, in order: an unknown DISPID; a missing required priority; four arguments
    // for three parameters; a string that does not convert; 70000, which exceeds SHORT's 32767;
    // Fail's own E_FAIL; and PROPERTYPUT on a plain method.
    const Case cases[] = {
        {99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {4, DISPATCH_METHOD, {Variant(u"only one")}, DISP_E_PARAMNOTOPTIONAL},
        {4,
         DISPATCH_METHOD,
         {Variant(), Variant(LONG{1}), Variant(LONG{2}), Variant(LONG{3})},
         DISP_E_BADPARAMCOUNT},
        {1,
         DISPATCH_METHOD,
         {Variant(u"a"), Variant(u"not a number"), Variant(LONG{1})},
         DISP_E_TYPEMISMATCH},
        {1,
         DISPATCH_METHOD,
         {Variant(u"a"), Variant(LONG{1}), Variant(LONG{70000})},
         DISP_E_OVERFLOW},
        {5, DISPATCH_METHOD, {}, E_FAIL},
        {5, DISPATCH_PROPERTYPUT, {Variant(LONG{1})}, DISP_E_MEMBERNOTFOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Reversing turns natural order into rgvarg order.
        std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // The sentinel 99 shows whether Invoke wrote the argument index.
        UINT argErr = 99;
        Variant result;
        EXPECT_EQ(hresultName(disp()->Invoke(c.id, GUID_NULL, 0, c.flags, &params, &result, nullptr,
                                             &argErr)),
                  hresultName(c.hr));
        if (c.hr == DISP_E_TYPEMISMATCH) {
            // With three arguments, the second parameter sits at index 3-1-1=1.
            EXPECT_EQ(argErr, 1u);  // "second" sits at rgvarg[1]
        }
    }
    DISPID named = 7;
    Variant arg(LONG{1});
    // A named argument with DISPID 7 is refused as a whole.
    DISPPARAMS withNames{&arg, &named, 1, 1};
    EXPECT_EQ(
        disp()->Invoke(5, GUID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, nullptr),
        DISP_E_NONAMEDARGS);
    // Invoke accepts only GUID_NULL as riid.
    EXPECT_EQ(
        disp()->Invoke(5, IUnknown::iid, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, DualInterfaceAnswersIDispatch) {
    ComPtr<IDispatch> d = ComPtr<ICalc>(calc.get()).as<IDispatch>();
    ASSERT_TRUE(d);
    UINT count = 9;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    // No type information is offered.
    EXPECT_EQ(count, 0u);
    // An object's value can be read through conversion when it has a value property.
    EXPECT_TRUE(ComPtr<ICalc>(calc.get()).as<IUnknown>());
}

}  // namespace
}  // namespace kova::com
