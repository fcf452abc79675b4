// The viewer's end of the live socket: a listening SOCK_SEQPACKET socket of this user (folder 0700,
// socket 0600), connections of other users refused by their peer credentials, each packet of
// exactly 1,105 bytes handed to the caller's handler and answered with one byte after it returns.
// Not thread-safe: one thread (the window's) calls pump(); pollFd() lets its event loop wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kova/unique_fd.h"
#include "tailscope/LiveLogRecord.h"

namespace tailscope {

class LiveSocketServer {
  public:
    using Handler = std::function<void(const LiveLogRecord&)>;

    // Listens on `path`, creating its folder (0700) when missing. A stale socket file is replaced;
    // a live one (another viewer answers) is left alone and nullptr returned with `error` set.
    static std::unique_ptr<LiveSocketServer> listen(const std::filesystem::path& path,
                                                    std::string* error);
    ~LiveSocketServer();
    LiveSocketServer(const LiveSocketServer&) = delete;
    LiveSocketServer& operator=(const LiveSocketServer&) = delete;

    // Readable while connections or packets wait.
    int pollFd() const { return epoll_.get(); }

    // Accepts waiting connections and handles at most `budget` packets without blocking; returns
    // the number handed to `handler`.
    std::size_t pump(const Handler& handler, std::size_t budget = 256);

    std::uint64_t refusedPeers() const { return refusedPeers_; }
    std::uint64_t droppedPayloads() const { return droppedPayloads_; }
    const std::filesystem::path& path() const { return path_; }

    // Open connections are bounded so a flood of idle clients cannot exhaust descriptors.
    static constexpr std::size_t kMaxConnections = 64;

  private:
    LiveSocketServer(std::filesystem::path path, kova::fs::UniqueFd listener,
                     kova::fs::UniqueFd epoll);
    void acceptWaiting();
    // Returns whether the connection stays open.
    bool readPacket(int fd, const Handler& handler, bool* handled);
    void closeConnection(int fd);

    std::filesystem::path path_;
    kova::fs::UniqueFd listener_;
    kova::fs::UniqueFd epoll_;
    std::vector<kova::fs::UniqueFd> connections_;
    std::uint64_t refusedPeers_ = 0;
    std::uint64_t droppedPayloads_ = 0;
};

}  // namespace tailscope
