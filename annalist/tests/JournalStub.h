// A stand-in for the system journal in tests: a datagram socket the test binds at a path of its
// own, a transport that sends the journal's native protocol there (what libsystemd sends to
// /run/systemd/journal/socket), and a reader of that protocol. Tests only.
//
// Native protocol, one entry per datagram: "NAME=value\n" for a value without a line feed, else
// "NAME\n", the value's length as 64-bit little-endian, the value and "\n".
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "JournalTransport.h"

namespace annalist::testing {

inline sockaddr_un journalAddress(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + p);
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    return a;
}

// Sends each entry as one native-protocol datagram to `path`.
class DatagramJournal final : public JournalTransport {
  public:
    explicit DatagramJournal(std::filesystem::path path)
        : address_(journalAddress(path)),
          fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~DatagramJournal() override { ::close(fd_); }

    int send(const JournalFields& fields) override {
        std::string datagram;
        for (const std::string& f : fields) {
            const auto eq = f.find('=');
            const std::string name = f.substr(0, eq);
            const std::string value = f.substr(eq + 1);
            if (value.find('\n') == std::string::npos) {
                datagram += f + "\n";
                continue;
            }
            datagram += name + "\n";
            for (int i = 0; i < 8; ++i)
                datagram +=
                    static_cast<char>((static_cast<std::uint64_t>(value.size()) >> (8 * i)) & 0xFF);
            datagram += value + "\n";
        }
        const ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        return n < 0 ? errno : 0;
    }

  private:
    sockaddr_un address_;
    int fd_;
};

using JournalEntry = std::map<std::string, std::string>;

// Reads one native-protocol datagram; nullopt when it is malformed.
inline std::optional<JournalEntry> parseJournalDatagram(const std::string& d) {
    JournalEntry entry;
    std::size_t at = 0;
    while (at < d.size()) {
        const std::size_t end = d.find('\n', at);
        if (end == std::string::npos) return std::nullopt;
        const std::string line = d.substr(at, end - at);
        if (const auto eq = line.find('='); eq != std::string::npos) {
            entry[line.substr(0, eq)] = line.substr(eq + 1);
            at = end + 1;
            continue;
        }
        if (end + 1 + 8 > d.size()) return std::nullopt;
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) |
                     static_cast<unsigned char>(d[end + 1 + static_cast<std::size_t>(i)]);
        const std::size_t value = end + 1 + 8;
        if (value + length + 1 > d.size() || d[value + length] != '\n') return std::nullopt;
        entry[line] = d.substr(value, length);
        at = value + length + 1;
    }
    return entry;
}

// The journal's socket as a test binds it.
class JournalSocketStub {
  public:
    explicit JournalSocketStub(std::filesystem::path path)
        : path_(std::move(path)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un a = journalAddress(path_);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind " + path_.string() + ": " + std::strerror(errno));
    }
    ~JournalSocketStub() {
        ::close(fd_);
        std::filesystem::remove(path_);
    }

    // The next entry, waiting at most `timeout`; nullopt on time-out. A malformed datagram
    // gives an entry with the single field "MALFORMED".
    std::optional<JournalEntry> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::string buffer(1 << 17, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return parseJournalDatagram(buffer).value_or(JournalEntry{{"MALFORMED", buffer}});
    }

  private:
    std::filesystem::path path_;
    int fd_;
};

// A journal that takes nothing until the test opens it: its sends wait.
class GatedJournal final : public JournalTransport {
  public:
    int send(const JournalFields&) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        ++sent_;
        return 0;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until a send is inside the journal.
    bool waitForSender() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
    int sent_ = 0;
};

}  // namespace annalist::testing
