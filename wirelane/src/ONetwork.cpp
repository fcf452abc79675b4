// The exported facade: the session table and the members that look sessions up and hand the
// work to them. The table lock is released before a session opens, closes, sends or receives,
// so a slow session never holds up the others.
#include "wirelane/ONetwork.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "NetLog.h"
#include "OTcpSession.h"
#include "Reachability.h"
#include "kova/registry.h"

namespace wirelane {
namespace {

constexpr const char* kRegistryKey = "Software\\KovaBanking\\Wirelane";

// The registry value "Log" when it is present and 0 to 3.
std::optional<int> registryLogFlags() {
    kova::registry::Key key;
    if (kova::registry::Key::open(kova::registry::kLocalMachine, kRegistryKey, &key,
                                  kova::registry::KEY_QUERY_VALUE) != 0)
        return std::nullopt;
    std::uint32_t value = 0;
    // Values above 3 are rejected, so the registry can turn on the debugger (1) and the file (2)
    // but never standard output (4).
    if (key.getDword("Log", &value) != 0 || value > 3) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace
}  // namespace wirelane

using wirelane::netLog;
using wirelane::OTcpSession;

ONetwork::ONetwork() {
    m_sessions.reserve(1);
}

ONetwork::~ONetwork() {
    // Id -1 closes and drops every session, whatever its type.
    iRemoveSession(0, -1);
}

int ONetwork::iInitNetwork(int p_iLogFlags) {
    // Only the low byte of the argument counts, and a valid registry value replaces it: an
    // argument of 0x106 gives 6 (file and standard output), but a registry value of 1 turns that
    // into debugger only.
    int flags = p_iLogFlags & 0xFF;
    if (const auto fromRegistry = wirelane::registryLogFlags()) flags = *fromRegistry;
    wirelane::NetLog::instance().setFlags(flags);
    // Sockets need no start-up here; Winsock's WSAStartup has nothing to stand for.
    return WL_SUCCESS;
}

ONetwork::Table::iterator ONetwork::itFindSession(int p_iType, int p_iId) {
    // The first session matching type and id; callers hold m_tableLock.
    return std::find_if(m_sessions.begin(), m_sessions.end(),
                        [&](const auto& s) { return s->isNamed(p_iType, p_iId); });
}

std::shared_ptr<wirelane::OTcpSession> ONetwork::findLocked(int p_iType, int p_iId) {
    const auto it = itFindSession(p_iType, p_iId);
    return it == m_sessions.end() ? nullptr : *it;
}

std::shared_ptr<wirelane::OTcpSession> ONetwork::lookup(int p_iType, int p_iId,
                                                        const char* p_pcMember) {
    std::lock_guard guard(m_tableLock);
    // The returned shared_ptr keeps the session alive after the lock is released, even if another
    // thread removes it from the table meanwhile.
    auto session = findLocked(p_iType, p_iId);
    if (!session) netLog("[Wirelane] ONetwork::%s: Invalid session ID.", p_pcMember);
    return session;
}

int ONetwork::iAddNetSession(void* p_pSession) {
    if (!p_pSession) return WL_NULL_DESCRIPTOR;
    tNetSession d;
    // Copies exactly sizeof(tNetSession) bytes from the caller's buffer, which must be at least
    // that large.
    std::memcpy(&d, p_pSession, sizeof d);
    std::lock_guard guard(m_tableLock);
    // A duplicate type and id is ignored and still reports success; the existing session keeps its
    // descriptor, and a new session is only added, not opened.
    if (!findLocked(d.iSessionType, d.iSessionId))
        m_sessions.push_back(std::make_shared<OTcpSession>(d));
    return WL_SUCCESS;
}

int ONetwork::iRemoveSession(int p_iType, int p_iId) {
    std::unique_lock guard(m_tableLock);
    // Id -1 closes each session under the table lock, keeps going past a failed close and reports
    // WL_FAILURE if any failed; the table is emptied either way.
    if (p_iId == -1) {
        int result = WL_SUCCESS;
        for (const auto& s : m_sessions) {
            if (!s->bClose()) {
                netLog("[Wirelane] ONetwork::iRemoveSession: Stop session [%d] failed.",
                       s->descriptor().iSessionId);
                result = WL_FAILURE;
            }
        }
        m_sessions.clear();
        return result;
    }
    const auto it = itFindSession(p_iType, p_iId);
    if (it == m_sessions.end()) {
        netLog("[Wirelane] ONetwork::iRemoveSession: Invalid session ID.");
        return WL_NO_SUCH_SESSION;
    }
    // Taken out of the table under the lock and closed after unlocking; this reference keeps the
    // session alive through bClose.
    const std::shared_ptr<OTcpSession> session = *it;
    m_sessions.erase(it);
    guard.unlock();
    session->bClose();
    return WL_SUCCESS;
}

int ONetwork::iUpdateNetSession(void* p_pSession) {
    if (!p_pSession) return WL_NULL_DESCRIPTOR;
    tNetSession d;
    std::memcpy(&d, p_pSession, sizeof d);
    const auto session = lookup(d.iSessionType, d.iSessionId, "iUpdateNetSession");
    if (!session) return WL_NO_SUCH_SESSION;
    // setDescriptor keeps the session's own type and id, so an update cannot move a session to
    // another key in the table.
    session->setDescriptor(d);
    return WL_SUCCESS;
}

int ONetwork::iStartNetworkService(int p_iType, int p_iId) {
    // Id -1 opens every session of the given type under the table lock; one failure does not stop
    // the rest, and a type with no sessions gives WL_SUCCESS.
    if (p_iId == -1) {
        std::lock_guard guard(m_tableLock);
        int result = WL_SUCCESS;
        for (const auto& s : m_sessions) {
            const tNetSession d = s->descriptor();
            if (d.iSessionType != p_iType || s->bOpen()) continue;
            netLog("[Wirelane] ONetwork::iStartNetworkService: Start session [%d] failed.",
                   d.iSessionId);
            result = WL_FAILURE;
        }
        return result;
    }
    const auto session = lookup(p_iType, p_iId, "iStartNetworkService");
    if (!session) return WL_NO_SUCH_SESSION;
    return session->bOpen() ? WL_SUCCESS : WL_FAILURE;
}

int ONetwork::iStopNetworkService(int p_iType, int p_iId) {
    if (p_iId == -1) {
        std::lock_guard guard(m_tableLock);
        int result = WL_SUCCESS;
        // Closes only sessions of the given type; the summary line logs the id as -1.
        for (const auto& s : m_sessions)
            if (s->descriptor().iSessionType == p_iType && !s->bClose()) result = WL_FAILURE;
        if (result == WL_SUCCESS)
            netLog("[Wirelane] ONetwork::iStopNetworkService: Stop session [%d] OK.", -1);
        else
            netLog("[Wirelane] ONetwork::iStopNetworkService: Stop session [%d] failed.", -1);
        return result;
    }
    const auto session = lookup(p_iType, p_iId, "iStopNetworkService");
    if (!session) return WL_NO_SUCH_SESSION;
    // A session that was found is reported as stopped whatever bClose returns.
    session->bClose();
    return WL_SUCCESS;
}

int ONetwork::iSendData(int p_iType, int p_iId, unsigned long p_ulSocket, char* p_pcData,
                        int p_iLen, unsigned long p_ulTimeout, int p_iClear) {
    if (!p_pcData || p_iLen <= 0) {
        netLog("[Wirelane] ONetwork::iSendData: Invalid parameter.");
        return WL_FAILURE;
    }
    const auto session = lookup(p_iType, p_iId, "iSendData");
    if (!session) return WL_NO_SUCH_SESSION;
    return session->iSend(p_ulSocket, p_pcData, p_iLen, p_ulTimeout, p_iClear);
}

int ONetwork::iRecvData(int p_iType, int p_iId, unsigned long& p_ulSocket, char* p_pcBuffer,
                        int* p_piLen, unsigned long p_ulTimeout) {
    // Assumes the caller's buffer holds kWirelaneBlockSize bytes.
    return iRecvData(p_iType, p_iId, p_ulSocket, p_pcBuffer, kWirelaneBlockSize, p_piLen,
                     p_ulTimeout);
}

int ONetwork::iRecvData(int p_iType, int p_iId, unsigned long& p_ulSocket, char* p_pcBuffer,
                        int p_iBufferSize, int* p_piLen, unsigned long p_ulTimeout) {
    if (!p_pcBuffer || !p_piLen || p_iBufferSize <= 0) {
        netLog("[Wirelane] ONetwork::iRecvData: Invalid parameter.");
        return WL_FAILURE;
    }
    const auto session = lookup(p_iType, p_iId, "iRecvData");
    if (!session) return WL_NO_SUCH_SESSION;
    return session->iRecv(&p_ulSocket, p_pcBuffer, p_iBufferSize, p_piLen, p_ulTimeout);
}

int ONetwork::iGetNetSession(int p_iType, int p_iId, tNetSession* p_psSession) {
    if (!p_psSession) {
        netLog("[Wirelane] ONetwork::iGetNetSession: Invalid parameter.");
        return WL_FAILURE;
    }
    const auto session = lookup(p_iType, p_iId, "iGetNetSession");
    if (!session) return WL_NO_SUCH_SESSION;
    *p_psSession = session->descriptor();
    return WL_SUCCESS;
}

int ONetwork::iGetNetworkStatus(int p_iType, int p_iId, int p_iKind) {
    // Kinds outside WL_CHECK_NONE to WL_CHECK_SESSION are refused before any session is looked up.
    if (p_iKind < WL_CHECK_NONE || p_iKind > WL_CHECK_SESSION) {
        netLog("[Wirelane] ONetwork::iGetNetworkStatus: Unknown ping type.");
        return WL_FAILURE;
    }
    if (p_iKind == WL_CHECK_SESSION) {
        const auto session = lookup(p_iType, p_iId, "iGetNetworkStatus");
        if (!session) return WL_FAILURE;
        // The session check only reads the open flag; it sends nothing on the network.
        return session->isOpen() ? WL_SUCCESS : WL_FAILURE;
    }
    tNetSession d{};
    if (iGetNetSession(p_iType, p_iId, &d) != WL_SUCCESS) return WL_FAILURE;
    // Server sessions report success without any reachability check.
    if (d.iSessionType == WL_SERVER_SESSION) return WL_SUCCESS;
    // One byte larger and zero-filled, so the copy is terminated even when acIpAddress fills its
    // whole field.
    char address[sizeof d.acIpAddress + 1] = {};
    std::memcpy(address, d.acIpAddress, sizeof d.acIpAddress);
    return wirelane::checkReachability(address, d.iPort, p_iKind);
}

int ONetwork::iGetNetworkStatus(char* p_pcAddress, int p_iKind, short p_sPort) {
    // The cast recovers ports above 32,767 passed as negative shorts: -15536 becomes 50000.
    return wirelane::checkReachability(p_pcAddress, static_cast<std::uint16_t>(p_sPort), p_iKind);
}
