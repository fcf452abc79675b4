// The client interface of the central log server: IAnnalist (dual), the identifiers of the
// Annalist class and its type library, and what makes the interface callable across processes
// (its method table and proxy). A client includes this header, creates "Annalist.Annalist.1"
// through the component runtime and calls hrInitLog, hrLog... and hrCloseLog.
#pragma once

#include "kova/com/dispatch_table.h"
#include "kova/com/marshal.h"

namespace annalist {

using kova::com::BSTR;
using kova::com::HRESULT;
using kova::com::INT;
using kova::com::VARIANT;

inline constexpr kova::com::CLSID CLSID_Annalist =
    kova::com::guid("07DB6295-376D-413D-AAEC-8E6097CCFB7F");
inline constexpr kova::com::GUID LIBID_ANNALISTLib =
    kova::com::guid("06775152-6299-459E-B33D-7C5A523DAFD8");
inline constexpr kova::com::GUID APPID_Annalist =
    kova::com::guid("E4AB84ED-1A0C-4C72-9030-3D4E0B8F2182");
inline constexpr char kAnnalistProgId[] = "Annalist.Annalist.1";
inline constexpr char kAnnalistVersionIndependentProgId[] = "Annalist.Annalist";

// "IAnnalist Interface". Every method returns S_OK or E_FAIL; the reasons of failures are
// written to the server's diagnostic file, never returned.
struct IAnnalist : kova::com::IDispatch {
    static constexpr kova::com::IID iid = kova::com::guid("02408508-3B2C-4191-B4E6-DE7E9237AB05");
    static const kova::com::DispatchTable<IAnnalist>& dispatchTable();

    // Registers this object once, under a configuration section and a device (module) name.
    virtual HRESULT hrInitLog(BSTR p_bstrSectionName, BSTR p_bstrDevice) = 0;
    // One text record; priority 0 error, 1 information, 2 warning; catalogue 0 is written at once.
    virtual HRESULT hrLog(BSTR p_bstrData, INT p_iPriority, INT p_iInfoCatalog) = 0;
    // Binary data (a one-dimensional, non-empty array), written as a hex dump. p_iLen is unused.
    virtual HRESULT hrLogVariant(VARIANT p_varData, INT p_iPriority, INT p_iInfoCatalog,
                                 INT p_iLen) = 0;
    virtual HRESULT hrCloseLog() = 0;
    // No effect: the configuration is the server's configuration file.
    virtual HRESULT hrSetConfig(BSTR p_bstrName, BSTR p_bstrValue) = 0;
    virtual HRESULT hrGetConfig(BSTR p_bstrName, BSTR* p_bstrValue) = 0;
    // Makes every log file writer of the server write its queue now.
    virtual HRESULT hrWriteAllLog() = 0;
    // The caller's text exactly as passed, without the line header.
    virtual HRESULT hrLogRaw(BSTR p_bstrData, INT p_iPriority, INT p_iInfoCatalog) = 0;
    // The caller's binary data as a hex dump, without the line header.
    virtual HRESULT hrLogVariantRaw(VARIANT p_varData, INT p_iPriority, INT p_iInfoCatalog,
                                    INT p_iLen) = 0;

  protected:
    ~IAnnalist() = default;
};

inline const kova::com::DispatchTable<IAnnalist>& IAnnalist::dispatchTable() {
    namespace disp = kova::com::disp;
    static const kova::com::DispatchTable<IAnnalist> table{
        disp::method<&IAnnalist::hrInitLog>(1, u"hrInitLog"),
        disp::method<&IAnnalist::hrLog>(2, u"hrLog"),
        disp::method<&IAnnalist::hrLogVariant>(3, u"hrLogVariant", disp::optional(1)),
        disp::method<&IAnnalist::hrCloseLog>(4, u"hrCloseLog"),
        disp::method<&IAnnalist::hrSetConfig>(5, u"hrSetConfig"),
        disp::method<&IAnnalist::hrGetConfig>(6, u"hrGetConfig"),
        disp::method<&IAnnalist::hrWriteAllLog>(7, u"hrWriteAllLog"),
        disp::method<&IAnnalist::hrLogRaw>(8, u"hrLogRaw"),
        disp::method<&IAnnalist::hrLogVariantRaw>(9, u"hrLogVariantRaw", disp::optional(1)),
    };
    return table;
}

}  // namespace annalist

template <>
struct kova::com::Marshal<annalist::IAnnalist>
    : kova::com::marshal::MethodTable<annalist::IAnnalist,
                                      marshal::Method<&annalist::IAnnalist::hrInitLog>,
                                      marshal::Method<&annalist::IAnnalist::hrLog>,
                                      marshal::Method<&annalist::IAnnalist::hrLogVariant>,
                                      marshal::Method<&annalist::IAnnalist::hrCloseLog>,
                                      marshal::Method<&annalist::IAnnalist::hrSetConfig>,
                                      marshal::Method<&annalist::IAnnalist::hrGetConfig>,
                                      marshal::Method<&annalist::IAnnalist::hrWriteAllLog>,
                                      marshal::Method<&annalist::IAnnalist::hrLogRaw>,
                                      marshal::Method<&annalist::IAnnalist::hrLogVariantRaw>> {};

namespace annalist {

// The client side of IAnnalist in another process than the server.
class AnnalistProxy final : public kova::com::InterfaceProxy<IAnnalist> {
  public:
    using InterfaceProxy::InterfaceProxy;
    HRESULT hrInitLog(BSTR section, BSTR device) override {
        return call<&IAnnalist::hrInitLog>(section, device);
    }
    HRESULT hrLog(BSTR data, INT priority, INT catalog) override {
        return call<&IAnnalist::hrLog>(data, priority, catalog);
    }
    HRESULT hrLogVariant(VARIANT data, INT priority, INT catalog, INT len) override {
        return call<&IAnnalist::hrLogVariant>(data, priority, catalog, len);
    }
    HRESULT hrCloseLog() override { return call<&IAnnalist::hrCloseLog>(); }
    HRESULT hrSetConfig(BSTR name, BSTR value) override {
        return call<&IAnnalist::hrSetConfig>(name, value);
    }
    HRESULT hrGetConfig(BSTR name, BSTR* value) override {
        return call<&IAnnalist::hrGetConfig>(name, value);
    }
    HRESULT hrWriteAllLog() override { return call<&IAnnalist::hrWriteAllLog>(); }
    HRESULT hrLogRaw(BSTR data, INT priority, INT catalog) override {
        return call<&IAnnalist::hrLogRaw>(data, priority, catalog);
    }
    HRESULT hrLogVariantRaw(VARIANT data, INT priority, INT catalog, INT len) override {
        return call<&IAnnalist::hrLogVariantRaw>(data, priority, catalog, len);
    }
};

// Makes IAnnalist remotable in every program that includes this header.
inline const bool kAnnalistInterfaceRegistered =
    kova::com::registerInterface<IAnnalist, AnnalistProxy>("IAnnalist");

}  // namespace annalist
