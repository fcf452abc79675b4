// Completion ports: a locked packet queue that overlapped completions and posts feed and that
// worker threads drain with a time-out.
#include "kova/io/completion_port.h"

#include "IoObject.h"
#include "PortState.h"

namespace kova::io {

namespace detail {

bool PortState::enqueue(const Packet& packet) {
    {
        std::lock_guard lock(mu);
        if (closed_) return false;
        packets.push_back(packet);
    }
    ready.notify_one();
    return true;
}

ErrorCode PortState::dequeue(Packet* packet, std::uint32_t timeoutMs) {
    std::unique_lock lock(mu);
    auto available = [&] { return closed_ || !packets.empty(); };
    if (timeoutMs == sync::kInfinite)
        ready.wait(lock, available);
    else if (!ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), available))
        return err::kWaitTimeout;
    if (closed_) return kErrorAbandonedWait0;
    *packet = packets.front();
    packets.pop_front();
    return err::kSuccess;
}

void PortState::close() {
    {
        std::lock_guard lock(mu);
        closed_ = true;
        packets.clear();
    }
    ready.notify_all();
}

bool PortState::closed() {
    std::lock_guard lock(mu);
    return closed_;
}

}  // namespace detail

CompletionPort CompletionPort::create(std::uint32_t) {
    return CompletionPort(std::make_shared<detail::PortState>());
}

bool CompletionPort::associate(const IoHandle& handle, std::uintptr_t key) const {
    if (!state_ || state_->closed()) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    auto object = detail::objectOf(handle);
    if (!object) return false;
    std::lock_guard lock(object->mu);
    if (object->fd < 0) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    if (object->port) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    object->port = state_;
    object->portKey = key;
    return true;
}

bool CompletionPort::post(std::uint32_t bytes, std::uintptr_t key, Overlapped* overlapped) const {
    if (!state_ || !state_->enqueue({bytes, key, overlapped, 0})) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    return true;
}

bool CompletionPort::get(std::uint32_t* bytes, std::uintptr_t* key, Overlapped** overlapped,
                         std::uint32_t timeoutMs) const {
    if (overlapped) *overlapped = nullptr;
    if (!state_) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    detail::PortState::Packet packet;
    if (const ErrorCode code = state_->dequeue(&packet, timeoutMs); code != 0) {
        setLastError(code);
        return false;
    }
    if (bytes) *bytes = packet.bytes;
    if (key) *key = packet.key;
    if (overlapped) *overlapped = packet.overlapped;
    if (packet.status != 0) {
        setLastError(packet.status);
        return false;
    }
    return true;
}

void CompletionPort::close() const {
    if (state_) state_->close();
}

}  // namespace kova::io
