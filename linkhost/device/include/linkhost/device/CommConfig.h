// The link records that cross the COM boundary of the server: the serial line settings, a board
// channel, a TCP/IP peer and the USB fields, their unions and the two configuration records.
// Packed to one byte, little-endian, laid out field for field as the interface defines them; the
// pcExtern pointer travels as a string, so only the fields before it are fixed in size here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace linkhost {

enum eCommType : std::int32_t {
    COMM_COM = 1,
    COMM_COMBOARD = 2,
    COMM_USB = 3,
    COMM_TCPIP = 4,
};
// The records name their field after the type; the alias keeps the two apart for the compiler.
using CommType = eCommType;

#pragma pack(push, 1)

// The serial line settings; field names are those of the DCB and COMMTIMEOUTS members they feed.
struct tComInfo {
    std::uint32_t iComID;
    std::uint32_t BaudRate;
    std::uint32_t fParity;
    std::uint32_t fOutxCtsFlow;
    std::uint32_t fOutxDsrFlow;
    std::uint32_t fDtrControl;
    std::uint32_t fDsrSensitivity;
    std::uint32_t fTXContinueOnXoff;
    std::uint32_t fOutX;
    std::uint32_t fInX;
    std::uint32_t fRtsControl;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;
    std::uint8_t StopBits;
    std::uint8_t XonChar;
    std::uint8_t XoffChar;
    std::uint32_t ReadIntervalTimeout;
    std::uint32_t ReadTotalTimeoutMultiplier;
    std::uint32_t ReadTotalTimeoutConstant;
    std::uint32_t WriteTotalTimeoutMultiplier;
    std::uint32_t WriteTotalTimeoutConstant;
};

struct tComBoardInfo {
    std::int32_t iBand;
    std::int32_t iDataLen;
    std::int32_t iEventFlag;
    std::int32_t iStopFlag;
    std::int32_t iComPort;  // channel on the board, 0 to 12
    tComInfo sComInfo;      // the PC serial port the board hangs on
};

struct tUSBInfo {
    std::int32_t iReserver1;
    std::int32_t iReserver2;
    std::int32_t iReserver3;
    std::int32_t iReserver4;
};

struct tTCPIPInfo {
    char ipAddress[50];  // NUL-terminated
    std::int32_t iSendPort;
    std::int32_t iReceivePort;
    std::int32_t iLinkMode;
};

union _UCommInfo {
    tComInfo sComInfo;
    tComBoardInfo sComBoardInfo;
    tUSBInfo sUSBInfo;
    tTCPIPInfo sTCPIPInfo;
};

struct tCommCfg {
    CommType eCommType;
    _UCommInfo unCommInfo;
    char* pcExtern;
};

struct tUSBInfo2 {
    std::uint8_t sGuid[16];  // the interface class GUID in its 16-byte binary form
    char acSendPipes[50];
    char acRecvPipes[50];
    char acExtendStr[256];
    std::int32_t iReserve;
};

union _UCommInfo2 {
    tComInfo sComInfo;
    tComBoardInfo sComBoardInfo;
    tUSBInfo2 sUSBInfo;
    tTCPIPInfo sTCPIPInfo;
};

struct tCommCfg2 {
    CommType eCommType;
    _UCommInfo2 unCommInfo;
    char* pcExtern;
};

#pragma pack(pop)

static_assert(sizeof(tComInfo) == 73 && offsetof(tComInfo, ReadIntervalTimeout) == 53);
static_assert(sizeof(tComBoardInfo) == 93 && offsetof(tComBoardInfo, sComInfo) == 20);
static_assert(sizeof(tUSBInfo) == 16 && sizeof(tTCPIPInfo) == 62);
static_assert(sizeof(_UCommInfo) == 93 && offsetof(tCommCfg, pcExtern) == 97);
static_assert(sizeof(tUSBInfo2) == 376 && offsetof(tUSBInfo2, iReserve) == 372);
static_assert(sizeof(_UCommInfo2) == 376 && offsetof(tCommCfg2, pcExtern) == 380);

}  // namespace linkhost
