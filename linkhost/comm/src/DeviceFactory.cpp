// Device creation by link kind. Each kind adds its case here when its device class exists.
#include "linkhost/comm/DeviceFactory.h"

#include <cstring>

#include "linkhost/net/TcpipComm.h"
#include "linkhost/runtime/trace.h"
#include "linkhost/serial/Serial.h"
#include "linkhost/serial/SerialEx.h"

namespace linkhost {

namespace {
constexpr char kSource[] = "DeviceFactory";
}

// COMM_USB and any unknown kind give an empty reference. Purpose matters only for the board:
// DefaultConfig uses 9600, 8, 0, 0 in place of the board's own iBand, iDataLen, iEventFlag and
// iStopFlag. The channel and its serial port are kept either way.
DeviceRef CreateDevice(CommType kind, const _UCommInfo2& info, DevicePurpose purpose) {
    switch (kind) {
        case COMM_COM:
            return DeviceRef(CSerial::CreateInstance(&info.sComInfo));
        case COMM_COMBOARD: {
            const tComBoardInfo& board = info.sComBoardInfo;
            if (purpose == DevicePurpose::DefaultConfig)
                return DeviceRef(
                    CSerialEx::CreateInstance(&board.sComInfo, board.iComPort, 9600, 8, 0, 0));
            return DeviceRef(CSerialEx::CreateInstance(&board.sComInfo, board.iComPort, board.iBand,
                                                       board.iDataLen, board.iEventFlag,
                                                       board.iStopFlag));
        }
        case COMM_TCPIP:
            return DeviceRef(CTcpipComm::CreateInstance(&info.sTCPIPInfo));
        default:
            return {};
    }
}

// Names exactly the kinds CreateDevice builds and gives nullptr for the rest, so the two switches
// must change together.
const char* DeviceClassName(CommType kind) {
    switch (kind) {
        case COMM_COM:
            return "CSerial";
        case COMM_COMBOARD:
            return "CSerialEx";
        case COMM_TCPIP:
            return "CTcpipComm";
        default:
            return nullptr;
    }
}

std::string IpAddressOf(const tTCPIPInfo& info) {
    // strnlen stops at the end of the 50-byte field. A full field without a terminator gives 50
    // characters and never reads into iSendPort.
    return std::string(info.ipAddress, ::strnlen(info.ipAddress, sizeof info.ipAddress));
}

}  // namespace linkhost
