// The main loop and the shutdown monitor.
#include "ShutdownMonitor.h"

#include "kova/com/module.h"
#include "kova/com/server.h"
#include "kova/fault/alt_stack.h"
#include "linkhost/comm/LiveComms.h"

namespace linkhost {

void MainLoop::Run() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_quit; });
}

void MainLoop::PostQuit() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
}

ShutdownMonitor::ShutdownMonitor(MainLoop& loop) : m_loop(loop) {}

ShutdownMonitor::~ShutdownMonitor() {
    Stop();
    kova::com::module().setLastUnlockRule({});
    if (m_thread.joinable()) m_thread.join();
}

void ShutdownMonitor::Start() {
    kova::com::module().setLastUnlockRule([this] { OnLastUnlock(); });
    m_thread = std::thread([this] { Run(); });
}

void ShutdownMonitor::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

void ShutdownMonitor::OnLastUnlock() {
    {
        std::lock_guard lock(m_mutex);
        m_activity = true;
        m_event = true;
        m_everUnlocked = true;
    }
    m_changed.notify_all();
}

bool ShutdownMonitor::WaitShutdownEvent(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop) return false;
        if (std::exchange(m_event, false)) return true;
        if (m_everUnlocked) {
            m_changed.wait(lock);
        } else if (std::chrono::steady_clock::now() >= until) {
            // No object came and went within the grace: look once as if one had.
            m_everUnlocked = true;
            return true;
        } else {
            m_changed.wait_until(lock, until);
        }
    }
}

bool ShutdownMonitor::TestShutdownEvent() {
    std::lock_guard lock(m_mutex);
    m_activity = false;
    return std::exchange(m_event, false);
}

void ShutdownMonitor::Run() {
    kova::fault::ensureAltStack();
    const auto grace = std::chrono::steady_clock::now() + kFirstClientGrace;
    for (;;) {
        if (!WaitShutdownEvent(grace)) return;
        // The idle delay is 0: clear the activity and look again until nothing new came.
        while (TestShutdownEvent()) {
        }
        const auto idle = [&] {
            std::lock_guard lock(m_mutex);
            return !m_activity && kova::com::module().lockCount() == 0;
        };
        if (!idle()) continue;
        kova::com::suspendClassObjects();
        if (idle()) break;
    }
    // No client reaches the class any more; the objects still alive go with their last calls.
    while (!LiveComms::Instance().WaitEmpty(std::chrono::milliseconds(100))) {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
    }
    m_loop.PostQuit();
}

}  // namespace linkhost
