// The journal forwarder's queue and sending thread.
#include "JournalForwarder.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "Messages.h"
#include "kova/text.h"

namespace annalist {

// State shared by the forwarder and its sending thread through a shared_ptr. The first three
// members are fixed at construction; everything from the mutex down is read and written only under
// that mutex.
struct JournalForwarder::State {
    State(std::unique_ptr<JournalTransport> t, std::shared_ptr<const DiagnosticLog> d,
          std::size_t max)
        : transport(std::move(t)), diagnostics(std::move(d)), maxQueued(max) {}

    const std::unique_ptr<JournalTransport> transport;
    const std::shared_ptr<const DiagnosticLog> diagnostics;
    const std::size_t maxQueued;

    mutable std::mutex mutex;
    std::condition_variable wake;   // entries queued, or stop
    std::condition_variable ended;  // done
    std::deque<JournalFields> queue;
    // stop is set by finish() or by the thread when it ends, and from then on forward() drops
    // every record; done is set only by the thread, after run() has returned or thrown, and
    // finish() waits on it.
    bool stop = false;
    bool done = false;
    JournalCounts counts;
    // Drops not yet written to the diagnostic log; the thread takes and zeroes it once per batch,
    // so a burst of 500 drops gives one line that reports 500.
    std::uint64_t droppedUnreported = 0;
};

namespace {

// Strips the trailing spaces of levelWord's text so the field holds the bare word.
std::string_view trimmedLevel(int priority) {
    std::string_view word = levelWord(priority);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    return word;
}

// Priority 0 gives syslog 3, 2 gives 4, and any other value, 1 included, gives 6.
int syslogPriority(int priority) {
    return priority == 0 ? 3 : priority == 2 ? 4 : 6;
}

// Builds one "NAME=value" string, reserved to its exact length.
std::string field(std::string_view name, std::string_view value) {
    std::string f;
    f.reserve(name.size() + 1 + value.size());
    f.append(name).append("=").append(value);
    return f;
}

}  // namespace

JournalFields JournalForwarder::fieldsOf(const LogRecord& record, std::string_view section) {
    // The journal's lines end in LF; a hex dump's own last line end would show as an empty line.
    const std::string text = kova::text::ansiToUtf8(record.data);
    std::string message;
    message.reserve(text.size());
    // A CR is dropped only when an LF follows it, so CRLF becomes LF while a lone CR or a final CR
    // stays: "a\r\nb\r\n" becomes "a\nb\n", and the next line then gives "a\nb".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') message += text[i];
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return {field("MESSAGE", message),
            field("PRIORITY", std::to_string(syslogPriority(record.priority))),
            field("SYSLOG_IDENTIFIER", kJournalIdentifier),
            field("ANNALIST_DEVICE", kova::text::ansiToUtf8(record.device)),
            field("ANNALIST_LEVEL", trimmedLevel(record.priority)),
            field("ANNALIST_SECTION", kova::text::ansiToUtf8(section)),
            field("ANNALIST_CATALOGUE", std::to_string(record.catalog))};
}

JournalForwarder::JournalForwarder(std::unique_ptr<JournalTransport> transport,
                                   std::shared_ptr<const DiagnosticLog> diagnostics,
                                   std::size_t maxQueued)
    : state_(std::make_shared<State>(std::move(transport), std::move(diagnostics), maxQueued)) {
    // The thread holds the state itself, so one left inside the journal at the end never
    // touches freed memory.
    thread_ = std::thread([state = state_] {
        // Catching here keeps an exception out of the thread function, where it would end the
        // whole process.
        try {
            run(state);
        } catch (...) {
            // No memory for a diagnostic line: forwarding ends, the server and its files go on.
        }
        // Marking stop as well as done makes forward() drop records once nobody is left to send
        // them, and lets finish() stop waiting.
        std::lock_guard lock(state->mutex);
        state->stop = true;
        state->done = true;
        state->ended.notify_all();
    });
}

JournalForwarder::~JournalForwarder() {
    finish(kJournalFinishMs);
}

void JournalForwarder::forward(const LogRecord& record, std::string_view section) {
    // The fields are built before the lock is taken, so the conversion never holds the mutex.
    JournalFields fields = fieldsOf(record, section);
    {
        std::lock_guard lock(state_->mutex);
        // With maxQueued entries already waiting, or after stop, the record is only counted; a
        // maxQueued of 0 drops every record.
        if (state_->stop || state_->queue.size() >= state_->maxQueued) {
            ++state_->counts.dropped;
            ++state_->droppedUnreported;
            return;
        }
        state_->queue.push_back(std::move(fields));
    }
    state_->wake.notify_one();
}

void JournalForwarder::finish(std::uint32_t timeoutMs) {
    // After a first call has joined or detached the thread it is no longer joinable, so later
    // calls return here at once.
    if (!thread_.joinable()) return;
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_one();
    const bool done = state_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [&] { return state_->done; });
    lock.unlock();
    // The thread is joined only once it has reported done; otherwise it is detached and keeps
    // State alive through its own copy of the pointer.
    if (done)
        thread_.join();
    else
        thread_.detach();
}

JournalCounts JournalForwarder::counts() const {
    std::lock_guard lock(state_->mutex);
    return state_->counts;
}

void JournalForwarder::run(const std::shared_ptr<State>& s) {
    // Failure episodes can span batches: the first failure writes the error text once, and the
    // next success writes how many entries went unsent, so three failures and then a success give
    // two lines.
    bool failing = false;
    std::uint64_t unsentInEpisode = 0;
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
        // The loop ends only when stop is set and the queue is empty, so entries queued before
        // finish() are still sent.
        if (s->queue.empty() && s->stop) break;
        std::deque<JournalFields> batch;
        // The whole queue is taken in one swap and sent with the lock released, so forward() never
        // waits on a blocking transport.
        batch.swap(s->queue);
        const std::uint64_t dropped = std::exchange(s->droppedUnreported, 0);
        lock.unlock();
        if (dropped > 0)
            s->diagnostics->writef(msg::kJournalQueueFull,
                                   static_cast<unsigned long long>(dropped));
        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        for (const JournalFields& fields : batch) {
            // An exception from send leaves ENOMEM here, so it is counted and reported like any
            // refused entry.
            int error = ENOMEM;
            try {
                error = s->transport->send(fields);
            } catch (const std::exception&) {
                // counted as a failed send like any other
            }
            if (error == 0) {
                ++sent;
                if (failing)
                    s->diagnostics->writef(msg::kJournalBack,
                                           static_cast<unsigned long long>(unsentInEpisode));
                failing = false;
                unsentInEpisode = 0;
                continue;
            }
            ++failed;
            ++unsentInEpisode;
            if (!failing)
                s->diagnostics->writef(
                    msg::kJournalFailed,
                    std::error_code(error, std::generic_category()).message().c_str());
            failing = true;
        }
        // Totals are added under the lock once per batch, so counts() reflects whole batches.
        lock.lock();
        s->counts.sent += sent;
        s->counts.failed += failed;
    }
    // On the way out, drops still unreported and an episode that is still failing are written once
    // more.
    const std::uint64_t dropped = std::exchange(s->droppedUnreported, 0);
    lock.unlock();
    if (dropped > 0)
        s->diagnostics->writef(msg::kJournalQueueFull, static_cast<unsigned long long>(dropped));
    if (failing)
        s->diagnostics->writef(msg::kJournalUnsent,
                               static_cast<unsigned long long>(unsentInEpisode));
}

}  // namespace annalist
