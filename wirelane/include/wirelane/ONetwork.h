// Public interface of the TCP/IP session library: the class ONetwork, the session descriptor
// tNetSession and the result codes. This header is all a client program needs; it pulls in no
// platform header and no other project header.
//
// Every method may be called from any thread. Sessions are numbered by the client and named by
// the pair (session type, session id). Received blocks wait in a queue of at most 50 blocks per
// session until iRecvData takes them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#if defined(WIRELANE_BUILDING)
#define WIRELANE_API __attribute__((visibility("default")))
#else
#define WIRELANE_API
#endif

// The 32-byte session descriptor passed in and out of the interface.
struct tNetSession {
    int iSessionId;        // number chosen by the client
    int iSessionType;      // 0 client session (connects out), 1 server session (listens)
    int iPort;             // remote port (client) or local port to listen on (server); 16 bits
    int iReserved;         // kept and returned, not used
    char acIpAddress[16];  // dotted IPv4 text or a host name, NUL-terminated
};
static_assert(sizeof(tNetSession) == 32, "tNetSession is a 32-byte record");

// Result codes. Besides these, the ICMP check returns 7005 to 7099 mapped from a Winsock code
// (see docs/wirelane.md).
enum : int {
    WL_SUCCESS = 0,
    WL_FAILURE = 1,
    WL_WINSOCK_START_FAILED = 7050,
    WL_NULL_DESCRIPTOR = 7051,
    WL_NO_SUCH_SESSION = 7052,
    WL_PING_SOCKET_OPTIONS = 7034,
    WL_PING_NO_MEMORY = 7035,
    WL_PING_SEND_FAILED = 7036,
    WL_PING_RECV_FAILED = 7037,
    WL_PING_NO_REPLY = 7054,
};

// Session types and check kinds of iGetNetworkStatus.
enum : int { WL_CLIENT_SESSION = 0, WL_SERVER_SESSION = 1 };
enum : int { WL_CHECK_NONE = 0, WL_CHECK_ICMP = 1, WL_CHECK_TCP = 2, WL_CHECK_SESSION = 3 };

// The largest block a session sends or receives at once.
inline constexpr int kWirelaneBlockSize = 4096;

namespace wirelane {
class OTcpSession;  // one session; internal to the library
}

class WIRELANE_API ONetwork {
  public:
    ONetwork();
    // Closes and removes every session.
    virtual ~ONetwork();
    // A copy would share and delete the same sessions: not copyable.
    ONetwork(const ONetwork&) = delete;
    ONetwork& operator=(const ONetwork&) = delete;

    // Log flags from the low byte (1 system log at debug priority, 2 file "log\NetworkLog.txt",
    // 4 standard output), replaced by the registry value "Log" (0 to 3) under
    // HKEY_LOCAL_MACHINE\Software\KovaBanking\Wirelane when present. 0, or 7050.
    int iInitNetwork(int p_iLogFlags);

    // p_pSession is a tNetSession. 0 (also when the session exists: it is left unchanged), 7051.
    int iAddNetSession(void* p_pSession);
    // Id -1: every session. 0, 1 (a close failed), 7052.
    int iRemoveSession(int p_iType, int p_iId);
    // Copies the descriptor into the session (applies at its next open). 0, 7051, 7052.
    int iUpdateNetSession(void* p_pSession);
    // Opens one session, or every session of the type with id -1. 0, 1, 7052.
    int iStartNetworkService(int p_iType, int p_iId);
    // Closes one session, or every session of the type with id -1. 0, 7052.
    int iStopNetworkService(int p_iType, int p_iId);

    // Sends one block of 1 to 4,096 bytes. p_ulSocket names the accepted connection of a server
    // session (as iRecvData reported it); a client session sends on its own connection. Waits up
    // to p_ulTimeout ms for the send to be taken. A non-zero p_iClear first discards the blocks
    // received so far. 0, 1, 7052.
    int iSendData(int p_iType, int p_iId, unsigned long p_ulSocket, char* p_pcData, int p_iLen,
                  unsigned long p_ulTimeout, int p_iClear);

    // Takes the oldest received block, waiting up to p_ulTimeout ms: its bytes into p_pcBuffer,
    // its length into *p_piLen and the connection it came from into p_ulSocket. This form
    // expects a buffer of at least 4,096 bytes. 0, 1 (nothing came), 7052.
    int iRecvData(int p_iType, int p_iId, unsigned long& p_ulSocket, char* p_pcBuffer, int* p_piLen,
                  unsigned long p_ulTimeout);
    // The same with the buffer's size: a block longer than p_iBufferSize is refused with 1 and
    // stays first in the queue; *p_piLen then gives the size it needs.
    int iRecvData(int p_iType, int p_iId, unsigned long& p_ulSocket, char* p_pcBuffer,
                  int p_iBufferSize, int* p_piLen, unsigned long p_ulTimeout);

    // Copies the session's descriptor out. 0, 1, 7052.
    int iGetNetSession(int p_iType, int p_iId, tNetSession* p_psSession);

    // Reachability of a session's peer: kind 0 none, 1 ICMP echo, 2 TCP connect, 3 session
    // open. 0 reachable; 1, or an ICMP code.
    int iGetNetworkStatus(int p_iType, int p_iId, int p_iKind);
    // The same check against an address and port, without a session.
    int iGetNetworkStatus(char* p_pcAddress, int p_iKind, short p_sPort);

  private:
    using Table = std::vector<std::shared_ptr<wirelane::OTcpSession>>;
    Table::iterator itFindSession(int p_iType, int p_iId);
    std::shared_ptr<wirelane::OTcpSession> findLocked(int p_iType, int p_iId);
    // The session, found under the table lock and returned with the lock released; null after
    // logging "[Wirelane] ONetwork::<member>: Invalid session ID." when there is none.
    std::shared_ptr<wirelane::OTcpSession> lookup(int p_iType, int p_iId, const char* p_pcMember);

    std::mutex m_tableLock;  // guards m_sessions
    Table m_sessions;        // in the order of addition
};
