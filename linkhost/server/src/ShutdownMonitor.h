// The server's end: the main thread's loop that runs until it is told to quit, and the
// shutdown monitor, a thread that ends that loop once the module lock count has fallen to 0,
// the class objects are suspended and every Comm object is gone. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace linkhost {

// Stands for the main thread's message loop: Run returns after PostQuit (from any thread).
class MainLoop {
  public:
    void Run();
    void PostQuit();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;  // guarded by m_mutex
};

class ShutdownMonitor {
  public:
    // The monitor ends the server this long after start when no client has made an object
    // (the client that started it went away during activation).
    static constexpr std::chrono::seconds kFirstClientGrace{10};

    explicit ShutdownMonitor(MainLoop& loop);
    // Stops and joins the thread.
    ~ShutdownMonitor();
    ShutdownMonitor(const ShutdownMonitor&) = delete;
    ShutdownMonitor& operator=(const ShutdownMonitor&) = delete;

    // Installs the module's last-unlock rule and starts the thread.
    void Start();
    // Ends the thread without posting quit (a stop from outside, SIGTERM); the destructor
    // joins it.
    void Stop();

  private:
    void Run();
    // The module unlock: the lock count reached 0.
    void OnLastUnlock();
    // Waits for the shutdown event (auto-reset) or the stop; false on stop.
    bool WaitShutdownEvent(std::chrono::steady_clock::time_point until);
    bool TestShutdownEvent();

    MainLoop& m_loop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_event = false;         // guarded by m_mutex: the shutdown event
    bool m_activity = false;      // guarded by m_mutex
    bool m_stop = false;          // guarded by m_mutex
    bool m_everUnlocked = false;  // guarded by m_mutex: an object went, or the grace passed
    std::thread m_thread;
};

}  // namespace linkhost
