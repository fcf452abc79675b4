// The mapping table from Winsock error numbers to result codes.
#include "WinsockCodes.h"

#include <array>
#include <utility>

namespace wirelane {

namespace {

constexpr std::array<std::pair<std::uint32_t, int>, 19> kTable{{
    {10004, 7015},  // WSAEINTR
    {10013, 7014},  // WSAEACCES: also no right to open a raw socket
    {10014, 7007},  // WSAEFAULT
    {10022, 7009},  // WSAEINVAL
    {10035, 7021},  // WSAEWOULDBLOCK
    {10036, 7008},  // WSAEINPROGRESS
    {10038, 7013},  // WSAENOTSOCK
    {10040, 7022},  // WSAEMSGSIZE
    {10045, 7019},  // WSAEOPNOTSUPP
    {10050, 7006},  // WSAENETDOWN
    {10052, 7010},  // WSAENETRESET
    {10053, 7024},  // WSAECONNABORTED
    {10054, 7025},  // WSAECONNRESET
    {10055, 7018},  // WSAENOBUFS
    {10057, 7012},  // WSAENOTCONN
    {10058, 7020},  // WSAESHUTDOWN
    {10060, 7099},  // WSAETIMEDOUT
    {10065, 7023},  // WSAEHOSTUNREACH
    {10093, 7005},  // WSANOTINITIALISED
}};

}  // namespace

int mapWinsockCode(std::uint32_t winsockCode) {
    for (const auto& [code, result] : kTable)
        if (code == winsockCode) return result;
    return 7098;
}

}  // namespace wirelane
