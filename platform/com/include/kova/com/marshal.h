// Proxies and stubs written per interface from its method table. An interface author describes
// each method once, in vtable order, naming how the parameters that need it travel; templates
// generate the stub (server side) and the encoding of each proxy method (client side):
//
//   template <> struct kova::com::Marshal<IComm>
//       : marshal::MethodTable<IComm,
//             marshal::Method<&IComm::GetDefaultCommConfig, marshal::InOut>,
//             marshal::Method<&IComm::CloseComm>,
//             marshal::Method<&IComm::SendData, marshal::In, marshal::InArray<0>, marshal::Out>,
//             marshal::Method<&IComm::RecvData, marshal::In, marshal::Out,
//                             marshal::OutArray<0, 1>, marshal::In>> {};
//
//   class CommProxy final : public kova::com::InterfaceProxy<IComm> {
//   public:
//       using InterfaceProxy::InterfaceProxy;
//       HRESULT CloseComm() override { return call<&IComm::CloseComm>(); }
//       HRESULT SendData(int n, unsigned char* d, long* id) override {
//           return call<&IComm::SendData>(n, d, id);
//       }
//       ...
//   };
//   inline const bool kCommMarshal = kova::com::registerInterface<IComm, CommProxy>("IComm");
//
// Parameter rules (a tag may be left out for the types it is marked "default" for):
//   In       integers, enums, records (packed structs), GUIDs, BSTR, VARIANT and interface
//            pointers by value or const reference: default. On a pointer: one value, [in].
//   Out      pointer to one of those: default. A null pointer stays null on the other side.
//   InOut    pointer to one of those, [in,out].
//   InArray<N>       [in, size_is(param N)] T* (a byte block with its length in param N).
//   OutArray<C, L>   [out, size_is(param C), length_is(*param L)] T*; L = -1: all C elements.
//   InString         [in, string] char*; const char* defaults to it.
//   IidIs<N>         [out, iid_is(param N)] void**.
// Records travel as their packed bytes; specialise RecordCodec<T> for a record that holds
// pointers. Every interface a call passes (outgoing interfaces given to Advise included) must
// be registered in both processes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kova/com/dispatch_table.h"
#include "kova/com/wire.h"

namespace kova::com {

// How a record travels. The default sends its packed bytes; records with pointers specialise.
template <class T>
struct RecordCodec {
    static_assert(std::is_trivially_copyable_v<T>, "records travel as their bytes");
    static void write(wire::Writer& w, const T& value) { w.bytes(&value, sizeof value); }
    static bool read(wire::Reader& r, T& value) { return r.bytes(&value, sizeof value); }
    static void release(T&) noexcept {}  // frees what read() allocated
    static constexpr bool kRaw = true;   // the bytes are the wire form
};

namespace marshal {
struct Auto {};
struct In {};
struct Out {};
struct InOut {};
template <int N>
struct InArray {};
template <int Cap, int Len = -1>
struct OutArray {};
struct InString {};
template <int N>
struct IidIs {};

template <auto Pm, class... Tags>
struct Method {
    static constexpr auto pm = Pm;
    using TagList = std::tuple<Tags...>;
};

template <Interface Itf, class... Methods>
struct MethodTable {
    using InterfaceType = Itf;
    using List = std::tuple<Methods...>;
    static constexpr std::size_t count = sizeof...(Methods);
};
}  // namespace marshal

// Specialised per interface (see the top of this file).
template <class Itf>
struct Marshal;

// What a proxy calls through; implemented by the runtime's proxy manager.
class ProxyChannel {
  public:
    // Sends the call and waits for the reply. Returns the call's HRESULT, or the transport's
    // (RPC_E_DISCONNECTED, ...) when there is no reply; `outs` then stays empty.
    virtual HRESULT invoke(const IID& iid, std::uint16_t method, wire::Writer& args,
                           std::vector<std::uint8_t>* outs, bool* haveOuts) = 0;
    virtual wire::MarshalContext* context() noexcept = 0;
    virtual IUnknown* controllingUnknown() noexcept = 0;
    // A reply did not decode: the connection is no longer trustworthy.
    virtual void replyMalformed() noexcept = 0;

  protected:
    ~ProxyChannel() = default;
};

namespace marshal::detail {

template <class T>
inline constexpr bool kIsScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;
template <class T>
inline constexpr bool kIsRecord =
    std::is_class_v<T>&& std::is_trivially_copyable_v<T> && !std::is_same_v<T, VARIANT>;
template <class T>
inline constexpr bool kIsItfPtr =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// ---- how one value type travels -----------------------------------------------------------
template <class T>
struct Codec {
    static_assert(sizeof(T) == 0, "this parameter type has no wire form; tag it or change it");
};

template <class T>
requires kIsScalar<T>
struct Codec<T> {
    using Stored = T;
    static constexpr bool kRaw = true;
    static void write(wire::Writer& w, const T& v) { w.scalar(v); }
    static bool read(wire::Reader& r, Stored& s) { return r.scalar(&s); }
    static T& view(Stored& s) { return s; }
    static T toRaw(Stored& s) { return s; }
    static void freeRaw(T&) noexcept {}
    static bool readInto(wire::Reader& r, T* dest) { return r.scalar(dest); }
};

template <class T>
requires kIsRecord<T>
struct Codec<T> {
    using Stored = T;
    static constexpr bool kRaw = RecordCodec<T>::kRaw;
    static void write(wire::Writer& w, const T& v) { RecordCodec<T>::write(w, v); }
    static bool read(wire::Reader& r, Stored& s) { return RecordCodec<T>::read(r, s); }
    static T& view(Stored& s) { return s; }
    static T toRaw(Stored& s) {
        T raw = s;
        s = T{};
        return raw;
    }
    static void freeRaw(T& v) noexcept {
        RecordCodec<T>::release(v);
        v = T{};
    }
    static bool readInto(wire::Reader& r, T* dest) { return RecordCodec<T>::read(r, *dest); }
};

template <>
struct Codec<BSTR> {
    using Stored = Bstr;
    static constexpr bool kRaw = false;
    static void write(wire::Writer& w, BSTR v) { w.bstr(v); }
    static bool read(wire::Reader& r, Stored& s) { return r.bstr(s.put()); }
    static BSTR view(Stored& s) { return s.get(); }
    static BSTR toRaw(Stored& s) { return s.detach(); }
    static void freeRaw(BSTR& v) noexcept {
        bstrFree(v);
        v = nullptr;
    }
    static bool readInto(wire::Reader& r, BSTR* dest) { return r.bstr(dest); }
};

template <>
struct Codec<VARIANT> {
    using Stored = Variant;
    static constexpr bool kRaw = false;
    static void write(wire::Writer& w, const VARIANT& v) { w.variant(v); }
    static bool read(wire::Reader& r, Stored& s) {
        s.clear();
        return r.variant(&s);
    }
    static VARIANT view(Stored& s) { return s; }  // borrowed: the stub keeps ownership
    static VARIANT toRaw(Stored& s) {
        VARIANT raw;
        s.detachTo(&raw);
        return raw;
    }
    static void freeRaw(VARIANT& v) noexcept { variantClear(&v); }
    static bool readInto(wire::Reader& r, VARIANT* dest) { return r.variant(dest); }
};

template <class I>
requires std::is_base_of_v<IUnknown, I>
struct Codec<I*> {
    using Stored = ComPtr<I>;
    static constexpr bool kRaw = false;
    static void write(wire::Writer& w, I* v) { w.ref(v, I::iid); }
    static bool read(wire::Reader& r, Stored& s) {
        r.ref(I::iid, s.putVoid());
        return !r.failed();
    }
    static I* view(Stored& s) { return s.get(); }
    static I* toRaw(Stored& s) { return s.detach(); }
    static void freeRaw(I*& v) noexcept {
        if (v) v->Release();
        v = nullptr;
    }
    static bool readInto(wire::Reader& r, I** dest) {
        r.ref(I::iid, reinterpret_cast<void**>(dest));
        return !r.failed();
    }
};

// Array elements: raw types as one block, others one by one.
template <class T>
void writeElements(wire::Writer& w, const T* p, std::uint32_t n) {
    if constexpr (Codec<T>::kRaw) {
        w.bytes(p, std::size_t{n} * sizeof(T));
    } else {
        for (std::uint32_t i = 0; i < n; ++i) Codec<T>::write(w, p[i]);
    }
}
template <class T>
bool readElements(wire::Reader& r, T* p, std::uint32_t n) {
    if constexpr (Codec<T>::kRaw) {
        return r.bytes(p, std::size_t{n} * sizeof(T));
    } else {
        for (std::uint32_t i = 0; i < n; ++i)
            if (!Codec<T>::readInto(r, &p[i])) return false;
        return true;
    }
}
template <class T>
constexpr std::size_t minWireSize() {
    if constexpr (Codec<T>::kRaw) return sizeof(T);
    return 1;
}

// The largest out array a stub allocates for a caller: 16 MiB, as large as a frame.
inline constexpr std::size_t kMaxOutArrayBytes = 16u << 20;
// Tells the stub that the request was malformed (the connection is then closed).
inline constexpr HRESULT kMalformed = RPC_E_INVALID_DATA;

inline bool readPresence(wire::Reader& r, bool* present) {
    std::uint8_t p = 0;
    if (!r.u8(&p) || p > 1) {
        r.fail();
        return false;
    }
    *present = p != 0;
    return true;
}

template <class Slot>
long long integerOf(const Slot& s) {
    return s.integer();
}

// ---- stub-side slots ---------------------------------------------------------------------
template <class T>
struct SIn {
    typename Codec<T>::Stored st{};
    // A record read by value may own what its codec allocated (a string it points to).
    ~SIn() {
        if constexpr (kIsRecord<T> && !Codec<T>::kRaw) RecordCodec<T>::release(st);
    }
    bool decode(wire::Reader& r) { return Codec<T>::read(r, st); }
    template <class S>
    HRESULT prepare(S&) {
        return S_OK;
    }
    decltype(auto) arg() { return Codec<T>::view(st); }
    template <class S>
    void encodeOut(wire::Writer&, S&) {}
    long long integer() const {
        if constexpr (kIsScalar<T>)
            return static_cast<long long>(st);
        else
            return 0;
    }
    const T& value() const { return st; }
};

template <class T>
struct SOut {
    T raw{};
    bool present = false;
    ~SOut() { Codec<T>::freeRaw(raw); }
    bool decode(wire::Reader& r) { return readPresence(r, &present); }
    template <class S>
    HRESULT prepare(S&) {
        return S_OK;
    }
    T* arg() { return present ? &raw : nullptr; }
    template <class S>
    void encodeOut(wire::Writer& w, S&) {
        w.u8(present);
        if (present) Codec<T>::write(w, raw);
        Codec<T>::freeRaw(raw);
    }
    bool outInteger(long long* v) const {
        if constexpr (kIsScalar<T>) {
            if (present) *v = static_cast<long long>(raw);
        }
        return present;
    }
};

template <class T>
struct SInOut : SOut<T> {
    bool decode(wire::Reader& r) {
        if (!readPresence(r, &this->present)) return false;
        if (!this->present) return true;
        typename Codec<T>::Stored st{};
        if (!Codec<T>::read(r, st)) return false;
        this->raw = Codec<T>::toRaw(st);
        return true;
    }
};

template <class T>
struct SInPtr {
    typename Codec<T>::Stored st{};
    bool present = false;
    bool decode(wire::Reader& r) {
        if (!readPresence(r, &present)) return false;
        return !present || Codec<T>::read(r, st);
    }
    template <class S>
    HRESULT prepare(S&) {
        return S_OK;
    }
    T* arg() {
        if (!present) return nullptr;
        if constexpr (std::is_same_v<T, VARIANT>)
            return static_cast<VARIANT*>(&st);
        else
            return &st;
    }
    template <class S>
    void encodeOut(wire::Writer&, S&) {}
};

template <class T, int N>
struct SInArray {
    std::vector<T> elems;
    std::uint32_t n = 0;
    bool present = false;
    ~SInArray() {
        if constexpr (!Codec<T>::kRaw)
            for (auto& e : elems) Codec<T>::freeRaw(e);
    }
    bool decode(wire::Reader& r) {
        if (!readPresence(r, &present) || !present) return !r.failed();
        if (!r.count(&n, minWireSize<T>())) return false;
        elems.resize(std::max<std::uint32_t>(n, 1));
        return readElements(r, elems.data(), n);
    }
    template <class S>
    HRESULT prepare(S& slots) {
        // The block must be exactly as long as its length parameter says.
        if (present && static_cast<long long>(n) != std::max(0LL, integerOf(std::get<N>(slots))))
            return kMalformed;
        return S_OK;
    }
    T* arg() { return present ? elems.data() : nullptr; }
    template <class S>
    void encodeOut(wire::Writer&, S&) {}
};

template <class T, int Cap, int Len>
struct SOutArray {
    std::vector<T> elems;
    std::size_t cap = 0;
    bool present = false;
    ~SOutArray() { release(); }
    void release() {
        if constexpr (!Codec<T>::kRaw)
            for (auto& e : elems) Codec<T>::freeRaw(e);
        elems.clear();
    }
    bool decode(wire::Reader& r) { return readPresence(r, &present); }
    template <class S>
    HRESULT prepare(S& slots) {
        if (!present) return S_OK;
        const long long c = std::max(0LL, integerOf(std::get<Cap>(slots)));
        if (static_cast<unsigned long long>(c) > kMaxOutArrayBytes / sizeof(T))
            return E_OUTOFMEMORY;
        cap = static_cast<std::size_t>(c);
        elems.resize(std::max<std::size_t>(cap, 1));
        return S_OK;
    }
    T* arg() { return present ? elems.data() : nullptr; }
    template <class S>
    void encodeOut(wire::Writer& w, S& slots) {
        w.u8(present);
        if (!present) return;
        std::size_t n = cap;
        if constexpr (Len >= 0) {
            long long len = 0;
            if (std::get<Len>(slots).outInteger(&len))
                n = static_cast<std::size_t>(
                    std::clamp<long long>(len, 0, static_cast<long long>(cap)));
        }
        w.u32(static_cast<std::uint32_t>(n));
        writeElements(w, elems.data(), static_cast<std::uint32_t>(n));
        release();
    }
};

struct SInString {
    std::string st;
    bool present = false;
    bool decode(wire::Reader& r) {
        if (!readPresence(r, &present) || !present) return !r.failed();
        std::uint32_t n = 0;
        if (!r.count(&n, 1)) return false;
        const std::uint8_t* p = r.take(n);
        if (!p) return false;
        st.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    template <class S>
    HRESULT prepare(S&) {
        return S_OK;
    }
    char* arg() { return present ? st.data() : nullptr; }
    template <class S>
    void encodeOut(wire::Writer&, S&) {}
};

template <int N>
struct SIidIs {
    void* raw = nullptr;
    bool present = false;
    ~SIidIs() {
        if (raw) static_cast<IUnknown*>(raw)->Release();
    }
    bool decode(wire::Reader& r) { return readPresence(r, &present); }
    template <class S>
    HRESULT prepare(S&) {
        return S_OK;
    }
    void** arg() { return present ? &raw : nullptr; }
    template <class S>
    void encodeOut(wire::Writer& w, S& slots) {
        w.u8(present);
        if (!present) return;
        w.ref(static_cast<IUnknown*>(raw), std::get<N>(slots).value());
        if (raw) static_cast<IUnknown*>(raw)->Release();
        raw = nullptr;
    }
};

// ---- proxy-side encoders ------------------------------------------------------------------
template <class T, std::size_t I>
struct PIn {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        Codec<T>::write(w, std::get<I>(args));
    }
    template <class A>
    static bool decodeOut(wire::Reader&, A&) {
        return true;
    }
};

template <class T, std::size_t I>
struct POut {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        w.u8(std::get<I>(args) != nullptr);
    }
    template <class A>
    static bool decodeOut(wire::Reader& r, A& args) {
        T* dest = std::get<I>(args);
        bool present = false;
        if (!readPresence(r, &present)) return false;
        if (present != (dest != nullptr)) {
            r.fail();
            return false;
        }
        return !present || Codec<T>::readInto(r, dest);
    }
};

template <class T, std::size_t I>
struct PInOut {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        T* p = std::get<I>(args);
        w.u8(p != nullptr);
        if (p) Codec<T>::write(w, *p);
    }
    template <class A>
    static bool decodeOut(wire::Reader& r, A& args) {
        T* dest = std::get<I>(args);
        bool present = false;
        if (!readPresence(r, &present)) return false;
        if (present != (dest != nullptr)) {
            r.fail();
            return false;
        }
        if (!present) return true;
        T fresh{};
        if (!Codec<T>::readInto(r, &fresh)) return false;
        Codec<T>::freeRaw(*dest);  // [in,out]: the caller's old value is replaced
        *dest = fresh;
        return true;
    }
};

template <class T, std::size_t I>
struct PInPtr {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        const T* p = std::get<I>(args);
        w.u8(p != nullptr);
        if (p) Codec<T>::write(w, *p);
    }
    template <class A>
    static bool decodeOut(wire::Reader&, A&) {
        return true;
    }
};

template <class T, std::size_t I, int N>
struct PInArray {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        const T* p = std::get<I>(args);
        w.u8(p != nullptr);
        if (!p) return;
        const long long n = std::max(0LL, static_cast<long long>(std::get<N>(args)));
        w.u32(static_cast<std::uint32_t>(n));
        writeElements(w, p, static_cast<std::uint32_t>(n));
    }
    template <class A>
    static bool decodeOut(wire::Reader&, A&) {
        return true;
    }
};

template <class T, std::size_t I, int Cap>
struct POutArray {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        w.u8(std::get<I>(args) != nullptr);
    }
    template <class A>
    static bool decodeOut(wire::Reader& r, A& args) {
        T* dest = std::get<I>(args);
        bool present = false;
        if (!readPresence(r, &present)) return false;
        if (present != (dest != nullptr)) {
            r.fail();
            return false;
        }
        if (!present) return true;
        std::uint32_t n = 0;
        if (!r.u32(&n)) return false;
        // Never more than the caller's buffer holds.
        if (static_cast<long long>(n) >
            std::max(0LL, static_cast<long long>(std::get<Cap>(args)))) {
            r.fail();
            return false;
        }
        return readElements(r, dest, n);
    }
};

template <std::size_t I>
struct PInString {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        const char* s = std::get<I>(args);
        w.u8(s != nullptr);
        if (!s) return;
        const std::size_t n = std::char_traits<char>::length(s);
        w.u32(static_cast<std::uint32_t>(n));
        w.bytes(s, n);
    }
    template <class A>
    static bool decodeOut(wire::Reader&, A&) {
        return true;
    }
};

template <std::size_t I, int N>
struct PIidIs {
    template <class A>
    static void encodeIn(wire::Writer& w, A& args) {
        w.u8(std::get<I>(args) != nullptr);
    }
    template <class A>
    static bool decodeOut(wire::Reader& r, A& args) {
        void** dest = std::get<I>(args);
        bool present = false;
        if (!readPresence(r, &present)) return false;
        if (present != (dest != nullptr)) {
            r.fail();
            return false;
        }
        if (!present) return true;
        r.ref(std::get<N>(args), dest);
        return !r.failed();
    }
};

// ---- choosing the slot kinds from a parameter type and its tag --------------------------
template <class P, class Tag, std::size_t I>
struct Resolve;

template <class P>
constexpr bool isInValue() {
    using D = std::remove_cvref_t<P>;
    return kIsScalar<D> || kIsRecord<D> || std::is_same_v<D, BSTR> || std::is_same_v<D, VARIANT> ||
           kIsItfPtr<D>;
}

template <class P, std::size_t I>
requires(isInValue<P>()) struct Resolve<P, Auto, I> {
    using D = std::remove_cvref_t<P>;
    using Stub = SIn<D>;
    using Proxy = PIn<D, I>;
};
template <class P, std::size_t I>
requires(isInValue<P>()) struct Resolve<P, In, I> : Resolve<P, Auto, I> {
};

template <std::size_t I>
struct Resolve<const char*, Auto, I> {
    using Stub = SInString;
    using Proxy = PInString<I>;
};
template <class P, std::size_t I>
requires(std::is_same_v<P, const char*> ||
         std::is_same_v<P, char*>) struct Resolve<P, InString, I> {
    using Stub = SInString;
    using Proxy = PInString<I>;
};

// A pointer that is itself a value (BSTR, an interface pointer) is not an [out] parameter.
template <class T>
constexpr bool isOutPointee() {
    return isInValue<T>() && !isInValue<T*>();
}

template <class T, std::size_t I>
requires(isOutPointee<T>() && !std::is_same_v<T, const char>) struct Resolve<T*, Auto, I> {
    using Stub = SOut<T>;
    using Proxy = POut<T, I>;
};
template <class T, std::size_t I>
requires(isOutPointee<T>()) struct Resolve<T*, Out, I> : Resolve<T*, Auto, I> {
};
template <class T, std::size_t I>
requires(isOutPointee<T>()) struct Resolve<T*, InOut, I> {
    using Stub = SInOut<T>;
    using Proxy = PInOut<T, I>;
};
template <class T, std::size_t I>
requires(isOutPointee<T>() && !std::is_same_v<T, BSTR> && !kIsItfPtr<T>) struct Resolve<T*, In, I> {
    using Stub = SInPtr<T>;
    using Proxy = PInPtr<T, I>;
};
template <class T, std::size_t I, int N>
struct Resolve<T*, InArray<N>, I> {
    using E = std::remove_const_t<T>;
    using Stub = SInArray<E, N>;
    using Proxy = PInArray<E, I, N>;
};
template <class T, std::size_t I, int Cap, int Len>
struct Resolve<T*, OutArray<Cap, Len>, I> {
    using Stub = SOutArray<T, Cap, Len>;
    using Proxy = POutArray<T, I, Cap>;
};
template <std::size_t I, int N>
struct Resolve<void**, IidIs<N>, I> {
    using Stub = SIidIs<N>;
    using Proxy = PIidIs<I, N>;
};

template <class T>
struct MemberFn;
template <class C, class... A>
struct MemberFn<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
};

template <class Tags, std::size_t I>
struct TagAt {
    using type = Auto;
};
template <class Tags, std::size_t I>
requires(I < std::tuple_size_v<Tags>) struct TagAt<Tags, I> {
    using type = std::tuple_element_t<I, Tags>;
};

template <class M, class Args, class Seq>
struct MethodSlots;
template <class M, class... A, std::size_t... I>
struct MethodSlots<M, std::tuple<A...>, std::index_sequence<I...>> {
    static_assert(std::tuple_size_v<typename M::TagList> <= sizeof...(A),
                  "more tags than parameters");
    using Stubs =
        std::tuple<typename Resolve<A, typename TagAt<typename M::TagList, I>::type, I>::Stub...>;
    template <class ArgsTuple>
    static void encodeIn(wire::Writer& w, ArgsTuple& args) {
        (Resolve<A, typename TagAt<typename M::TagList, I>::type, I>::Proxy::encodeIn(w, args),
         ...);
    }
    template <class ArgsTuple>
    static bool decodeOut(wire::Reader& r, ArgsTuple& args) {
        return (Resolve<A, typename TagAt<typename M::TagList, I>::type, I>::Proxy::decodeOut(
                    r, args) &&
                ...);
    }
};
template <class M>
using ArgsOf = typename MemberFn<std::remove_cv_t<decltype(M::pm)>>::Args;
template <class M>
using SlotsOf = MethodSlots<M, ArgsOf<M>, std::make_index_sequence<std::tuple_size_v<ArgsOf<M>>>>;

struct StubResult {
    HRESULT hr;
    bool malformed;
    bool haveOuts;  // the call was made and its [out] values encoded
};

template <class Itf, class M>
StubResult invokeStub(IUnknown* target, wire::Reader& in, wire::Writer& out) {
    using Slots = SlotsOf<M>;
    typename Slots::Stubs slots;
    const bool decoded = std::apply([&](auto&... s) { return (s.decode(in) && ...); }, slots);
    if (!decoded || in.failed() || in.remaining() != 0) return {RPC_E_INVALID_DATA, true, false};
    HRESULT hr = S_OK;
    std::apply([&](auto&... s) { ((hr = SUCCEEDED(hr) ? s.prepare(slots) : hr), ...); }, slots);
    if (hr == kMalformed) return {hr, true, false};
    if (FAILED(hr)) return {hr, false, false};  // refused before the call (no outs)
    Itf* self = static_cast<Itf*>(target);
    hr = std::apply([&](auto&... s) { return (self->*M::pm)(s.arg()...); }, slots);
    std::apply([&](auto&... s) { (s.encodeOut(out, slots), ...); }, slots);
    return {hr, false, true};
}

template <auto Pm>
struct MethodKey {};

template <auto Pm, class List, std::size_t I = 0>
constexpr std::size_t indexOf() {
    static_assert(I < std::tuple_size_v<List>, "method missing from the interface's Marshal table");
    using M = std::tuple_element_t<I, List>;
    if constexpr (std::is_same_v<MethodKey<M::pm>, MethodKey<Pm>>)
        return I;
    else
        return indexOf<Pm, List, I + 1>();
}

}  // namespace marshal::detail

// The common base of every interface proxy, owned by its proxy manager.
class InterfaceProxyBase {
  public:
    virtual ~InterfaceProxyBase() = default;
    virtual void* interfacePointer() noexcept = 0;
    // The IDispatch a dual interface's proxy serves, else null.
    virtual IDispatch* dispatchInterface() noexcept { return nullptr; }
};

namespace marshal::detail {
template <class Itf>
using ProxyRoot = std::conditional_t<std::is_base_of_v<IDispatch, Itf>, Dispatch<Itf>, Itf>;
}

// Base of a hand-written proxy class: identity and reference counting belong to the proxy
// manager; call<&Itf::Method>(args...) marshals one method. A dual interface's IDispatch is
// served on the client side from the interface's dispatch table.
template <Interface Itf>
class InterfaceProxy : public marshal::detail::ProxyRoot<Itf>, public InterfaceProxyBase {
  public:
    explicit InterfaceProxy(ProxyChannel* channel) noexcept : channel_(channel) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return channel_->controllingUnknown()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return channel_->controllingUnknown()->AddRef(); }
    ULONG Release() override { return channel_->controllingUnknown()->Release(); }
    void* interfacePointer() noexcept override { return static_cast<Itf*>(this); }
    IDispatch* dispatchInterface() noexcept override {
        if constexpr (std::is_base_of_v<IDispatch, Itf>)
            return static_cast<IDispatch*>(static_cast<Itf*>(this));
        else
            return nullptr;
    }

  protected:
    template <auto Pm, class... A>
    HRESULT call(A... args) {
        using List = typename Marshal<Itf>::List;
        constexpr std::size_t index = marshal::detail::indexOf<Pm, List>();
        using M = std::tuple_element_t<index, List>;
        using Slots = marshal::detail::SlotsOf<M>;
        typename marshal::detail::MemberFn<decltype(Pm)>::Args argTuple(args...);
        wire::Writer w(channel_->context());
        Slots::encodeIn(w, argTuple);
        if (FAILED(w.error())) return w.error();
        std::vector<std::uint8_t> outs;
        bool haveOuts = false;
        const HRESULT hr =
            channel_->invoke(Itf::iid, static_cast<std::uint16_t>(index), w, &outs, &haveOuts);
        if (!haveOuts) return hr;
        wire::Reader r(outs, channel_->context());
        if (!Slots::decodeOut(r, argTuple) || r.failed() || r.remaining() != 0) {
            channel_->replyMalformed();
            return RPC_E_INVALID_DATA;
        }
        return hr;
    }

  private:
    ProxyChannel* channel_;
};

// What the runtime knows about one remotable interface.
struct InterfaceInfo {
    IID iid;
    const char* name;
    std::size_t methodCount;
    InterfaceProxyBase* (*makeProxy)(ProxyChannel* channel);
    marshal::detail::StubResult (*invoke)(IUnknown* target, std::size_t method, wire::Reader& in,
                                          wire::Writer& out);
};

// Makes an interface remotable in this process (call it in both processes, e.g. through an
// inline variable in the interface's header). Registering an IID again replaces nothing.
bool registerInterfaceInfo(const InterfaceInfo& info);
const InterfaceInfo* findInterfaceInfo(const IID& iid);

template <Interface Itf, class Proxy>
bool registerInterface(const char* name) {
    using List = typename Marshal<Itf>::List;
    static_assert(std::is_base_of_v<InterfaceProxy<Itf>, Proxy>);
    InterfaceInfo info{};
    info.iid = Itf::iid;
    info.name = name;
    info.methodCount = std::tuple_size_v<List>;
    info.makeProxy = [](ProxyChannel* channel) -> InterfaceProxyBase* {
        return new Proxy(channel);
    };
    info.invoke = [](IUnknown* target, std::size_t method, wire::Reader& in,
                     wire::Writer& out) -> marshal::detail::StubResult {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            using Fn = marshal::detail::StubResult (*)(IUnknown*, wire::Reader&, wire::Writer&);
            static constexpr Fn table[] = {
                &marshal::detail::invokeStub<Itf, std::tuple_element_t<I, List>>...};
            return table[method](target, in, out);
        }
        (std::make_index_sequence<std::tuple_size_v<List>>{});
    };
    return registerInterfaceInfo(info);
}

}  // namespace kova::com
