// CLineTurn: who reads a device's line. While the device's worker thread runs it alone reads the
// line and requests read what it keeps; otherwise the running read request reads the line itself.
// The turn passes only between reads, never in the middle of one, so an answer is never split
// between a request and the listeners: a starting worker announces itself and waits until the
// request on the line leaves it (requests read the line in short slices and leave between them
// while nothing has come); a request finds the line free again once the worker has left it.
//
// Thread-safe (one lock, never held while waiting). At most one request and one worker use it.
#pragma once

#include "kova/sync/sync.h"
#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

class CLineTurn {
  public:
    CLineTurn();

    // Requests: true when the caller may read the line now (and must call RequestLeave); false
    // while the worker reads it or wants it.
    bool RequestEnter();
    void RequestLeave();
    // Whether a worker has the line or waits for it: a request reading it should leave.
    bool WorkerWants();

    // The worker: waits (alertably) until no request reads the line, or until `stop` is set
    // (false: the worker never got the line and must not read it).
    bool WorkerEnter(const kova::sync::Waitable& stop);
    void WorkerLeave();

  private:
    CCriticalSection m_lock;
    CEvent m_requestLeft;  // manual reset; reset while a request reads the line
    bool m_requestOnLine = false;
    bool m_workerWants = false;  // from WorkerEnter to WorkerLeave
};

}  // namespace linkhost
