// CFileObject: the I/O object over a handle opened for (overlapped) I/O with CreateFile: chunked
// reads and writes with ReadFile/WriteFile or, when the packet has a completion callback, with
// ReadFileEx/WriteFileEx. The serial specialisation is CSerialPort (SerialPort.h).
// Open and close are serialised by the object's lock; the handle is reached through a counted
// snapshot, so a close on one thread never pulls it from under a call on another.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "kova/io/handle.h"
#include "linkhost/runtime/Communication.h"

namespace linkhost {

class CFileObject : public CCommunication {
  public:
    CFileObject() = default;
    ~CFileObject() override;

    const char* GetClassName() const override { return "CFileObject"; }

    // A null name gives 2; an open object gives 0 and changes nothing. Otherwise the CreateFile
    // code (logged as an error line unless traceFailure is false: the caller reports it its own
    // way) or 0 (logged as a system line).
    kova::ErrorCode Open(const char* name, std::uint32_t access, std::uint32_t share,
                         bool overlapped, bool traceFailure = true);
    kova::ErrorCode Close() override;
    kova::ErrorCode Flush();
    bool IsOpen() override;
    kova::ErrorCode StartWrite(CPacket* packet) override;
    kova::ErrorCode StartRead(CPacket* packet) override;
    kova::ErrorCode CancelIo() override;
    kova::ErrorCode GetOverlappedResult(CPacket* packet, std::uint32_t* bytes, bool wait,
                                        std::uint32_t flags) override;

  protected:
    ErrorKind ClassifyError(kova::ErrorCode code) const override;
    // The open handle, or null when closed.
    std::shared_ptr<kova::io::IoHandle> Handle() const;
    // Runs a call on the open handle: 6 when closed, 0 on success, else ReportError's code.
    template <class Call>
    kova::ErrorCode CallOnHandle(const char* source, int line, const char* name, Call&& call) {
        const auto handle = Handle();
        if (!handle) return kova::err::kInvalidHandle;
        if (call(*handle)) return kova::err::kSuccess;
        return ReportError(source, line, name);
    }

  private:
    kova::ErrorCode StartChunk(CPacket* packet, bool write);

    mutable std::mutex m_handleGuard;              // guards m_handle (the pointer only)
    std::shared_ptr<kova::io::IoHandle> m_handle;  // null while closed
    bool m_overlapped = false;                     // set at open, under m_lock
};

}  // namespace linkhost
