// Descriptors as the system's classes hold Win32 handles: one owning handle type for files,
// serial lines and sockets, and CreateFile-style opening. Not for kernel objects (kova/sync).
//
// An IoHandle owns its descriptor: destroying or closing it ends every operation still pending on
// it with 995, and the descriptor is gone. Moving hands the ownership on. Every function of this
// layer that takes a `const IoHandle&` is safe to call from any thread, also while another thread
// closes the same handle (it then fails with 6); moving or destroying the handle object itself
// is not (it is an ordinary C++ object).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "kova/error.h"

namespace kova::io {

namespace detail {
class IoObject;  // shared state of one descriptor; defined by the implementation
}

class IoHandle {
  public:
    IoHandle() = default;
    ~IoHandle();
    IoHandle(IoHandle&& other) noexcept = default;
    IoHandle& operator=(IoHandle&& other) noexcept;
    IoHandle(const IoHandle&) = delete;
    IoHandle& operator=(const IoHandle&) = delete;

    // True while a descriptor is held (not closed).
    bool valid() const noexcept;
    explicit operator bool() const noexcept { return valid(); }

    // CloseHandle / closesocket: pending operations end with 995 (delivered the way they were
    // started), the descriptor is closed. False with lastError 6 when nothing is open.
    bool close() noexcept;

    // The descriptor number while open, -1 otherwise. For trace lines and tests; the layer owns
    // it, so never close it or change its flags behind the layer's back.
    int descriptor() const noexcept;

    // Takes ownership of an open descriptor (file, tty or socket). The descriptor is switched to
    // non-blocking mode; the layer emulates blocking calls.
    static IoHandle adopt(int fd);

    explicit IoHandle(std::shared_ptr<detail::IoObject> object) noexcept;
    const std::shared_ptr<detail::IoObject>& object() const noexcept { return object_; }

  private:
    std::shared_ptr<detail::IoObject> object_;
};

// Access rights, share modes, creation dispositions and flags of createFile (Win32 values).
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;

// CreateFile. "\\.\COMn" (also "COMn") opens serial line n through the device map: lastError 2
// when its tty does not exist, 5 when another handle (in this or another process) holds the line
// (serial lines are always opened for exclusive use, whatever the share mode). The line is put in
// raw mode whatever mode its tty was left in, keeping its speed and framing (see serial.h). Any
// other name is a file path (Windows-style paths go through the device map's drive
// letters). Without kFileFlagOverlapped, reads and writes on the handle block their caller.
// Returns an invalid handle with lastError set on failure.
IoHandle createFile(std::string_view name, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes);

}  // namespace kova::io
