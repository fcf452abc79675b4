// Serial lines as the Win32 communications functions present them: line settings in the DCB
// shape, COMMTIMEOUTS, event mask and WaitCommEvent, purge, queue status, escape functions.
// Open a line with createFile("\\.\COMn", ...) (kova/io/handle.h); read and write it with
// kova/io/overlapped.h. Not for the pure mapping rules (kova/io/comm_rules.h).
//
// Settings are applied the way a UART driver takes them: a pseudo-terminal keeps 8 data bits
// and no parity whatever it is asked, and that is not an error; getCommState reports what the
// line really does. A pseudo-terminal has no modem lines: escape functions on DTR and RTS then
// fail with the device's refusal (50, not supported); setCommState does not fail for that.
//
// A line opened through createFile starts raw whatever mode its tty was left in (as a COM port
// does): it keeps its speed and framing, and nothing else (flow control, parity checking, byte
// translations, echo, signal characters) is on until a DCB turns it on. Any baud rate above 0 is
// taken, also one without a termios constant (through termios2, kova/io/line_rate.h).
#pragma once

#include <cstdint>

#include "kova/error.h"
#include "kova/io/handle.h"
#include "kova/io/overlapped.h"

namespace kova::io {

// DCB, one member per field (flags as small integers, not bit-fields).
struct Dcb {
    std::uint32_t baudRate = 9600;
    std::uint8_t binary = 1;            // fBinary: always 1 on this system
    std::uint8_t parityCheck = 0;       // fParity: check parity of received bytes
    std::uint8_t outxCtsFlow = 0;       // fOutxCtsFlow
    std::uint8_t outxDsrFlow = 0;       // fOutxDsrFlow (kept, not applied: no DSR flow on Linux)
    std::uint8_t dtrControl = 1;        // fDtrControl: kDtrControl*
    std::uint8_t dsrSensitivity = 0;    // fDsrSensitivity (kept, not applied)
    std::uint8_t txContinueOnXoff = 0;  // fTXContinueOnXoff (kept, not applied)
    std::uint8_t outX = 0;              // fOutX: XON/XOFF on output (IXON)
    std::uint8_t inX = 0;               // fInX: XON/XOFF on input (IXOFF)
    std::uint8_t errorCharEnabled = 0;  // fErrorChar (kept, not applied)
    std::uint8_t nullStrip = 0;         // fNull (kept, not applied)
    std::uint8_t rtsControl = 1;        // fRtsControl: kRtsControl*
    std::uint8_t abortOnError = 0;      // fAbortOnError (kept, not applied)
    std::uint16_t xonLim = 2048;        // XonLim (kept, not applied)
    std::uint16_t xoffLim = 512;        // XoffLim (kept, not applied)
    std::uint8_t byteSize = 8;          // 5..8
    std::uint8_t parity = 0;            // kNoParity...kSpaceParity
    std::uint8_t stopBits = 0;          // kOneStopBit, kOne5StopBits (taken as 2), kTwoStopBits
    char xonChar = 0x11;
    char xoffChar = 0x13;
    char errorChar = 0;
    char eofChar = 0;
    char evtChar = 0;
};

inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;
inline constexpr std::uint8_t kDtrControlDisable = 0;
inline constexpr std::uint8_t kDtrControlEnable = 1;
inline constexpr std::uint8_t kDtrControlHandshake = 2;
inline constexpr std::uint8_t kRtsControlDisable = 0;
inline constexpr std::uint8_t kRtsControlEnable = 1;
inline constexpr std::uint8_t kRtsControlHandshake = 2;
inline constexpr std::uint8_t kRtsControlToggle = 3;

// COMMTIMEOUTS, in milliseconds. See kova/io/comm_rules.h for how reads use them.
struct CommTimeouts {
    std::uint32_t readIntervalTimeout = 0;
    std::uint32_t readTotalTimeoutMultiplier = 0;
    std::uint32_t readTotalTimeoutConstant = 0;
    std::uint32_t writeTotalTimeoutMultiplier = 0;
    std::uint32_t writeTotalTimeoutConstant = 0;
};
inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// COMSTAT (the flag bits are reported as 0).
struct ComStat {
    std::uint32_t flags = 0;
    std::uint32_t inQueue = 0;   // cbInQue: bytes received and not read yet
    std::uint32_t outQueue = 0;  // cbOutQue: bytes written and not sent yet
};

// COMMPROP (the members callers look at).
struct CommProp {
    std::uint32_t maxTxQueue = 0;
    std::uint32_t maxRxQueue = 0;
    std::uint32_t maxBaud = 0;          // kBaudUser: any rate, the table below and others
    std::uint32_t providerSubType = 1;  // PST_RS232
    std::uint32_t providerCapabilities = 0;
    std::uint32_t settableParams = 0;
    std::uint32_t settableBaud = 0;  // kBaud* bits
    std::uint16_t settableData = 0;  // DATABITS_5..8 bits (0x1..0x8)
    std::uint16_t settableStopParity = 0;
    std::uint32_t currentTxQueue = 0;
    std::uint32_t currentRxQueue = 0;
};
inline constexpr std::uint32_t kBaud075 = 0x1;
inline constexpr std::uint32_t kBaud110 = 0x2;
inline constexpr std::uint32_t kBaud134_5 = 0x4;
inline constexpr std::uint32_t kBaud150 = 0x8;
inline constexpr std::uint32_t kBaud300 = 0x10;
inline constexpr std::uint32_t kBaud600 = 0x20;
inline constexpr std::uint32_t kBaud1200 = 0x40;
inline constexpr std::uint32_t kBaud1800 = 0x80;
inline constexpr std::uint32_t kBaud2400 = 0x100;
inline constexpr std::uint32_t kBaud4800 = 0x200;
inline constexpr std::uint32_t kBaud7200 = 0x400;
inline constexpr std::uint32_t kBaud9600 = 0x800;
inline constexpr std::uint32_t kBaud14400 = 0x1000;
inline constexpr std::uint32_t kBaud19200 = 0x2000;
inline constexpr std::uint32_t kBaud38400 = 0x4000;
inline constexpr std::uint32_t kBaud56k = 0x8000;
inline constexpr std::uint32_t kBaud128k = 0x10000;
inline constexpr std::uint32_t kBaud115200 = 0x20000;
inline constexpr std::uint32_t kBaud57600 = 0x40000;
inline constexpr std::uint32_t kBaudUser = 0x10000000u;

// Event mask bits (SetCommMask / WaitCommEvent). Only EV_RXCHAR is ever reported on this system;
// the other bits are accepted.
inline constexpr std::uint32_t kEvRxChar = 0x0001;
inline constexpr std::uint32_t kEvRxFlag = 0x0002;
inline constexpr std::uint32_t kEvTxEmpty = 0x0004;
inline constexpr std::uint32_t kEvCts = 0x0008;
inline constexpr std::uint32_t kEvDsr = 0x0010;
inline constexpr std::uint32_t kEvRlsd = 0x0020;
inline constexpr std::uint32_t kEvBreak = 0x0040;
inline constexpr std::uint32_t kEvErr = 0x0080;
inline constexpr std::uint32_t kEvRing = 0x0100;

// PurgeComm flags.
inline constexpr std::uint32_t kPurgeTxAbort = 0x1;
inline constexpr std::uint32_t kPurgeRxAbort = 0x2;
inline constexpr std::uint32_t kPurgeTxClear = 0x4;
inline constexpr std::uint32_t kPurgeRxClear = 0x8;

// EscapeCommFunction codes.
inline constexpr std::uint32_t kSetXoff = 1;
inline constexpr std::uint32_t kSetXon = 2;
inline constexpr std::uint32_t kSetRts = 3;
inline constexpr std::uint32_t kClrRts = 4;
inline constexpr std::uint32_t kSetDtr = 5;
inline constexpr std::uint32_t kClrDtr = 6;
inline constexpr std::uint32_t kSetBreak = 8;
inline constexpr std::uint32_t kClrBreak = 9;

// GetCommModemStatus bits.
inline constexpr std::uint32_t kMsCtsOn = 0x10;
inline constexpr std::uint32_t kMsDsrOn = 0x20;
inline constexpr std::uint32_t kMsRingOn = 0x40;
inline constexpr std::uint32_t kMsRlsdOn = 0x80;

// Every function below: false with lastError 6 when the handle is closed, 1 (invalid function)
// when it is not a serial line, 87 for bad arguments.

bool getCommState(const IoHandle& line, Dcb* dcb);
// Fails with 87 for a byte size outside 5..8, an unknown parity, stop-bit or control code, or a
// baud rate of 0; with the device's refusal for a rate the line cannot take.
bool setCommState(const IoHandle& line, const Dcb& dcb);
bool getCommTimeouts(const IoHandle& line, CommTimeouts* timeouts);
// Applies to reads and writes started afterwards.
bool setCommTimeouts(const IoHandle& line, const CommTimeouts& timeouts);
// Replaces the event mask; a pending waitCommEvent completes successfully with mask 0.
bool setCommMask(const IoHandle& line, std::uint32_t mask);
bool getCommMask(const IoHandle& line, std::uint32_t* mask);
// WaitCommEvent. With EV_RXCHAR in the mask it completes (writing the event into *eventMask)
// when bytes are waiting or arrive, or with 0 when the mask is set again; 87 when the mask is
// empty. Overlapped handles: as readFile (true at once, or false with 997 and the record
// completes later). Non-overlapped handles block.
bool waitCommEvent(const IoHandle& line, std::uint32_t* eventMask, Overlapped* overlapped);
// PurgeComm: the abort flags end pending writes / reads (every thread's) with 995, the clear
// flags discard the queues (tcflush).
bool purgeComm(const IoHandle& line, std::uint32_t flags);
// ClearCommError: *errors 0 (the line's error state is cleared), stat->inQueue the bytes
// waiting (FIONREAD), stat->outQueue the bytes not sent yet. Both pointers may be null.
bool clearCommError(const IoHandle& line, std::uint32_t* errors, ComStat* stat);
// EscapeCommFunction. DTR/RTS go through the modem-line ioctls and fail with the device's
// refusal (a pseudo-terminal: 50); break on/off; XON/XOFF act as if XON/XOFF were received.
bool escapeCommFunction(const IoHandle& line, std::uint32_t function);
bool setCommBreak(const IoHandle& line);
bool clearCommBreak(const IoHandle& line);
// SetupComm: queue sizes are accepted and ignored (the kernel sizes its own queues).
bool setupComm(const IoHandle& line, std::uint32_t inQueue, std::uint32_t outQueue);
bool getCommProperties(const IoHandle& line, CommProp* properties);
// GetCommModemStatus: kMs* bits; fails with the device's refusal on a pseudo-terminal.
bool getCommModemStatus(const IoHandle& line, std::uint32_t* status);

// True when the handle is an open serial line.
bool isSerialLine(const IoHandle& handle);

}  // namespace kova::io
