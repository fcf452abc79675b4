// Method tables and proxies of IClassFactory, IConnectionPointContainer, IConnectionPoint,
// IEnumConnections, IEnumConnectionPoints and IEnumVARIANT.
#include "rpc/standard_marshal.h"

#include "kova/com/connection_point.h"
#include "kova/com/marshal.h"

namespace kova::com {

// CONNECTDATA holds an interface pointer: it travels as a reference and a cookie.
template <>
struct RecordCodec<CONNECTDATA> {
    // Writes the pointer as an IUnknown reference followed by the 32-bit cookie; read takes them
    // in the same order.
    static void write(wire::Writer& w, const CONNECTDATA& v) {
        w.ref(v.pUnk, IUnknown::iid);
        w.u32(v.dwCookie);
    }
    // The returned status is the cookie read's. Any pointer the reference read produced is stored
    // in pUnk, where release can drop it.
    static bool read(wire::Reader& r, CONNECTDATA& v) {
        void* p = nullptr;
        r.ref(IUnknown::iid, &p);
        v.pUnk = static_cast<IUnknown*>(p);
        return r.u32(&v.dwCookie);
    }
    // Nulling the field after Release makes a second release call do nothing.
    static void release(CONNECTDATA& v) noexcept {
        if (v.pUnk) v.pUnk->Release();
        v.pUnk = nullptr;
    }
    static constexpr bool kRaw = false;
};

using namespace marshal;

// Each table lists the interface's methods for marshalling. In CreateInstance, outer and riid are
// inputs, and IidIs<1> says the interface returned in ppv has the IID given in parameter 1, riid.
// Methods without tags use the table's defaults.
template <>
struct Marshal<IClassFactory>
    : MethodTable<IClassFactory, Method<&IClassFactory::CreateInstance, In, In, IidIs<1>>,
                  Method<&IClassFactory::LockServer>> {};

template <>
struct Marshal<IConnectionPointContainer>
    : MethodTable<IConnectionPointContainer,
                  Method<&IConnectionPointContainer::EnumConnectionPoints>,
                  Method<&IConnectionPointContainer::FindConnectionPoint>> {};

template <>
struct Marshal<IConnectionPoint>
    : MethodTable<IConnectionPoint, Method<&IConnectionPoint::GetConnectionInterface>,
                  Method<&IConnectionPoint::GetConnectionPointContainer>,
                  Method<&IConnectionPoint::Advise>, Method<&IConnectionPoint::Unadvise>,
                  Method<&IConnectionPoint::EnumConnections>> {};

// OutArray<0, 2> ties Next's items array (parameter 1) to parameters 0 (celt) and 2 (fetched), and
// the trailing Out marks fetched as an output. The same shape repeats for the other two
// enumerators.
template <>
struct Marshal<IEnumConnections>
    : MethodTable<IEnumConnections, Method<&IEnumConnections::Next, In, OutArray<0, 2>, Out>,
                  Method<&IEnumConnections::Skip>, Method<&IEnumConnections::Reset>,
                  Method<&IEnumConnections::Clone>> {};

template <>
struct Marshal<IEnumConnectionPoints>
    : MethodTable<IEnumConnectionPoints,
                  Method<&IEnumConnectionPoints::Next, In, OutArray<0, 2>, Out>,
                  Method<&IEnumConnectionPoints::Skip>, Method<&IEnumConnectionPoints::Reset>,
                  Method<&IEnumConnectionPoints::Clone>> {};

template <>
struct Marshal<IEnumVARIANT>
    : MethodTable<IEnumVARIANT, Method<&IEnumVARIANT::Next, In, OutArray<0, 2>, Out>,
                  Method<&IEnumVARIANT::Skip>, Method<&IEnumVARIANT::Reset>,
                  Method<&IEnumVARIANT::Clone>> {};

namespace {

// Each method forwards its arguments through call<> for the matching table entry. CreateInstance
// refuses aggregation locally with no remote call, so the outer it forwards is always null.
class ClassFactoryProxy final : public InterfaceProxy<IClassFactory> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return call<&IClassFactory::CreateInstance>(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override { return call<&IClassFactory::LockServer>(lock); }
};

// Plain forwarders: every argument and every returned interface pointer goes through the
// IConnectionPointContainer table above.
class ConnectionPointContainerProxy final : public InterfaceProxy<IConnectionPointContainer> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override {
        return call<&IConnectionPointContainer::EnumConnectionPoints>(e);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        return call<&IConnectionPointContainer::FindConnectionPoint>(riid, cp);
    }
};

class ConnectionPointProxy final : public InterfaceProxy<IConnectionPoint> {
  public:
    using InterfaceProxy::InterfaceProxy;
    // The IID result and the container pointer come back as outputs of the remote call. Advise
    // sends the sink itself across, and Unadvise sends only the cookie Advise returned.
    HRESULT GetConnectionInterface(IID* iid) override {
        return call<&IConnectionPoint::GetConnectionInterface>(iid);
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** c) override {
        return call<&IConnectionPoint::GetConnectionPointContainer>(c);
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        return call<&IConnectionPoint::Advise>(sink, cookie);
    }
    HRESULT Unadvise(DWORD cookie) override { return call<&IConnectionPoint::Unadvise>(cookie); }
    HRESULT EnumConnections(IEnumConnections** e) override {
        return call<&IConnectionPoint::EnumConnections>(e);
    }
};

// The three enumerators share their shape.
template <class Itf, class Element>
class EnumProxy final : public InterfaceProxy<Itf> {
  public:
    using InterfaceProxy<Itf>::InterfaceProxy;
    // Element is the item type of the array Next fills: CONNECTDATA (coded by the RecordCodec
    // above), IConnectionPoint* or VARIANT, as chosen in registerStandardInterfaces.
    HRESULT Next(ULONG celt, Element* items, ULONG* fetched) override {
        return this->template call<&Itf::Next>(celt, items, fetched);
    }
    // The template keyword is needed because call is a member template of a dependent base class.
    HRESULT Skip(ULONG celt) override { return this->template call<&Itf::Skip>(celt); }
    HRESULT Reset() override { return this->template call<&Itf::Reset>(); }
    HRESULT Clone(Itf** out) override { return this->template call<&Itf::Clone>(out); }
};

}  // namespace

namespace rpc {

// Pairs each interface with the proxy class built for it, under a text name. Each EnumProxy
// instantiation names the element type its Next transfers.
void registerStandardInterfaces() {
    registerInterface<IClassFactory, ClassFactoryProxy>("IClassFactory");
    registerInterface<IConnectionPointContainer, ConnectionPointContainerProxy>(
        "IConnectionPointContainer");
    registerInterface<IConnectionPoint, ConnectionPointProxy>("IConnectionPoint");
    registerInterface<IEnumConnections, EnumProxy<IEnumConnections, CONNECTDATA>>(
        "IEnumConnections");
    registerInterface<IEnumConnectionPoints, EnumProxy<IEnumConnectionPoints, IConnectionPoint*>>(
        "IEnumConnectionPoints");
    registerInterface<IEnumVARIANT, EnumProxy<IEnumVARIANT, VARIANT>>("IEnumVARIANT");
}

}  // namespace rpc
}  // namespace kova::com
