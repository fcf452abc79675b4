// IEnumVARIANT and connection points: next/skip/reset/clone over snapshots, cookies, sinks in
// connection order, enumeration of connections and points.
#include <gtest/gtest.h>

#include "kova/com/connection_point.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::com {
namespace {

class EnumeratorTest : public testsupport::RootedTest {
  protected:
    // Builds 10, 20, …, n*10.
    static std::vector<Variant> numbers(int n) {
        std::vector<Variant> v;
        for (int i = 1; i <= n; ++i) v.emplace_back(LONG{i * 10});
        return v;
    }
    // Fetches up to n values and returns the lVal of each fetched one, clearing it afterwards.
    // fetched starts at 99, so a Next that never writes it shows up as a mismatch.
    static std::vector<LONG> take(IEnumVARIANT* e, ULONG n, HRESULT expect) {
        std::vector<VARIANT> out(n);
        ULONG fetched = 99;
        EXPECT_EQ(e->Next(n, out.data(), &fetched), expect);
        std::vector<LONG> values;
        for (ULONG i = 0; i < fetched; ++i) {
            values.push_back(out[i].lVal);
            variantClear(&out[i]);
        }
        return values;
    }
};

TEST_F(EnumeratorTest, NextSkipResetClone) {
    auto e = makeVariantEnumerator(numbers(5));
    EXPECT_EQ(take(e.get(), 2, S_OK), (std::vector<LONG>{10, 20}));
    // Skips the value 30, leaving 40 next.
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // Asking for 3 with only 2 left returns those 2 and S_FALSE.
    EXPECT_EQ(take(e.get(), 3, S_FALSE), (std::vector<LONG>{40, 50}));
    EXPECT_EQ(take(e.get(), 1, S_FALSE), (std::vector<LONG>{}));
    // The clone kept the position it was cloned at.
    EXPECT_EQ(take(clone.get(), 1, S_OK), (std::vector<LONG>{40}));
    // The clone has one element left, so skipping 5 falls short and returns S_FALSE.
    EXPECT_EQ(clone->Skip(5), S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(take(e.get(), 1, S_OK), (std::vector<LONG>{10}));
}

TEST_F(EnumeratorTest, ElementsAreCopies) {
    std::vector<Variant> items;
    items.emplace_back(u"text");
    auto e = makeVariantEnumerator(items);
    Variant out;
    ASSERT_EQ(e->Next(1, &out, nullptr), S_OK);
    EXPECT_EQ(bstrView(out.bstrVal), u"text");
    // The enumerator hands out its own copy of each string.
    EXPECT_NE(out.bstrVal, items[0].bstrVal);
    VARIANT two[2];
    // Next refuses a count above one when there is nowhere to report how many were fetched.
    EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER);  // more than one needs a fetched count
}

struct ISink : IUnknown {
    static constexpr IID iid = guid("E3C9D4A2-1B7F-4D2E-8C4A-7F6E5D4C3B21");
    virtual HRESULT Ping(LONG value) = 0;
};
struct IOther : IUnknown {
    static constexpr IID iid = guid("E3C9D4A2-1B7F-4D2E-8C4A-7F6E5D4C3B22");
};

class Sink : public ComObject<Sink, ISink> {
  public:
    // log is not owned and must outlive the sink.
    explicit Sink(std::vector<int>* log, int tag) : log_(log), tag_(tag) {}
    HRESULT Ping(LONG) override {
        log_->push_back(tag_);
        return S_OK;
    }

  private:
    std::vector<int>* log_;
    int tag_;
};
class NotASink : public ComObject<NotASink, IOther> {};

struct ISource : IUnknown {
    static constexpr IID iid = guid("E3C9D4A2-1B7F-4D2E-8C4A-7F6E5D4C3B23");
    virtual HRESULT Raise() = 0;
};
class Source : public ComObject<Source, ISource, ConnectionPointContainer> {
  public:
    // Registering events_ lets FindConnectionPoint find it by ISink::iid.
    Source() { addConnectionPoint(&events_); }
    HRESULT Raise() override {
        // Sinks are called in the order they were advised.
        for (auto& s : events_.sinks()) s->Ping(1);
        return S_OK;
    }
    ConnectionPoint<ISink> events_{this};
};

TEST_F(EnumeratorTest, ConnectionPointsAdviseAndRaiseInOrder) {
    auto source = Source::create();
    auto cpc = ComPtr<ISource>(source.get()).as<IConnectionPointContainer>();
    ASSERT_TRUE(cpc);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(ISink::iid, cp.put()), S_OK);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(cpc->FindConnectionPoint(IOther::iid, none.put()), CONNECT_E_NOCONNECTION);

    std::vector<int> log;
    auto a = Sink::create(&log, 1);
    auto b = Sink::create(&log, 2);
    auto c = Sink::create(&log, 3);
    DWORD ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(cp->Advise(a->identity(), &ca), S_OK);
    ASSERT_EQ(cp->Advise(b->identity(), &cb), S_OK);
    ASSERT_EQ(cp->Advise(c->identity(), &cc), S_OK);
    // Cookies are nonzero and distinct for each connection.
    EXPECT_NE(ca, 0u);
    EXPECT_NE(ca, cb);
    EXPECT_NE(cb, cc);
    DWORD bad = 5;
    // An object that does not answer ISink is rejected, and its cookie is set to 0.
    EXPECT_EQ(cp->Advise(NotASink::create()->identity(), &bad), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(bad, 0u);

    EXPECT_EQ(cp->Unadvise(cb), S_OK);
    // A cookie can be unadvised only once.
    EXPECT_EQ(cp->Unadvise(cb), CONNECT_E_NOCONNECTION);
    source->Raise();
    // With b removed, only a and c are called, in advise order.
    EXPECT_EQ(log, (std::vector<int>{1, 3}));

    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(cp->EnumConnections(connections.put()), S_OK);
    CONNECTDATA data[3];
    ULONG fetched = 0;
    // Two live connections are asked for three, so the call returns S_FALSE.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, ca);
    EXPECT_EQ(data[1].dwCookie, cc);
    EXPECT_EQ(data[0].pUnk, a->identity());
    // Each CONNECTDATA carries a reference that the caller releases.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();

    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(cp->GetConnectionPointContainer(back.put()), S_OK);
    EXPECT_EQ(back.get(), cpc.get());
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(cpc->EnumConnectionPoints(points.put()), S_OK);
    ComPtr<IConnectionPoint> first;
    EXPECT_EQ(points->Next(1, first.put(), nullptr), S_OK);
    // The first point enumerated is the same object FindConnectionPoint returned.
    EXPECT_EQ(first.get(), cp.get());
}

TEST_F(EnumeratorTest, ConnectionPointSharesItsContainersLifetime) {
    std::vector<int> log;
    auto sink = Sink::create(&log, 1);
    ComPtr<IConnectionPoint> cp;
    {
        // The Source pointer goes out of scope here, and only cp holds the object.
        auto source = Source::create();
        ASSERT_EQ(ComPtr<ISource>(source.get())
                      .as<IConnectionPointContainer>()
                      ->FindConnectionPoint(ISink::iid, cp.put()),
                  S_OK);
    }
    // The point keeps the object alive; releasing it releases the advised sinks.
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink->identity(), &cookie), S_OK);
    // An AddRef followed by Release returns the sink's current reference count.
    auto refs = [&] {
        sink->AddRef();
        return sink->Release();
    };
    // One reference is held by the test and one by the connection.
    EXPECT_EQ(refs(), 2u);
    cp.reset();
    // Releasing cp drops the last reference to the source, which releases its advised sink.
    EXPECT_EQ(refs(), 1u);
}

}  // namespace
}  // namespace kova::com
