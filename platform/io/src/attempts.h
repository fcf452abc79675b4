// The system calls that move one operation on, per kind of descriptor: files, serial lines and
// sockets. Internal to the I/O layer; called by IoObject with its lock held.
#pragma once

#include "IoObject.h"
#include "Operation.h"

namespace kova::io::detail {

inline constexpr ErrorCode kDeviceNotConnected = 1167;  // the far end of a line has gone

Attempt attemptFileRead(IoObject& object, Operation& op);
Attempt attemptFileWrite(IoObject& object, Operation& op);
Attempt attemptLineRead(IoObject& object, Operation& op);
Attempt attemptLineWrite(IoObject& object, Operation& op);
Attempt attemptCommWait(IoObject& object, Operation& op);

Attempt attemptRecv(IoObject& object, Operation& op);
Attempt attemptSend(IoObject& object, Operation& op);
Attempt attemptAccept(IoObject& object, Operation& op);
Attempt attemptConnect(IoObject& object, Operation& op);
Attempt attemptRecvFrom(IoObject& object, Operation& op);
Attempt attemptSendTo(IoObject& object, Operation& op);

// The number of bytes the descriptor holds for reading (FIONREAD), -1 on failure.
int bytesWaiting(int fd);

}  // namespace kova::io::detail
