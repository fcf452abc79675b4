// The library's result codes for Winsock error numbers (the results of a failed ICMP check).
#pragma once

#include <cstdint>

namespace wirelane {

// 10004 -> 7015, 10013 -> 7014, ..., any number not in the table -> 7098.
int mapWinsockCode(std::uint32_t winsockCode);

}  // namespace wirelane
