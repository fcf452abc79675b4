// A second process for the cross-process tests: takes, sets or waits for named objects on
// command and reports each step as a line on standard output. Not a tool for people.
//
//   sync_helper hold-mutex NAME        create NAME, own it, report; "release" on stdin releases
//   sync_helper set-event NAME         open NAME, set it, report
//   sync_helper wait-event NAME        create NAME (auto reset), report, wait for it, report
//   sync_helper release-semaphore NAME open NAME, release one, report
//   sync_helper open-mutex-as UID GID NAME  become that user and group, open NAME, report
// Every command but set-event and release-semaphore keeps its handles until stdin closes.
#include <grp.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

#include "kova/sync/sync.h"

using namespace kova::sync;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the test waits for it
}

std::string num(std::uint32_t n) {
    return std::to_string(n);
}

void untilStdinCloses(Mutex* releaseOnCommand) {
    std::string line;
    while (std::getline(std::cin, line))
        if (line == "release" && releaseOnCommand)
            say("released " + num(releaseOnCommand->release()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "open-mutex-as") {
        const auto gid = static_cast<gid_t>(std::stoul(argv[3]));
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
            ::setuid(static_cast<uid_t>(std::stoul(argv[2]))) != 0) {
            say("cannot switch user");
            return 1;
        }
        Mutex mutex = Mutex::open(argv[4]);
        say("opened " + num(mutex.valid() ? 0 : kova::lastError()));
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: sync_helper COMMAND NAME\n";
        return 2;
    }
    const std::string_view command = argv[1];
    const std::string_view name = argv[2];
    if (command == "hold-mutex") {
        Mutex mutex = Mutex::create(false, name);
        const auto created = kova::lastError();
        say("owned " + num(waitForSingle(mutex, kInfinite)) + " " + num(created));
        untilStdinCloses(&mutex);
    } else if (command == "set-event") {
        Event event = Event::open(name);
        say("set " + num(event.set()) + " " + num(kova::lastError()));
    } else if (command == "wait-event") {
        Event event = Event::create(ResetMode::Auto, false, name);
        say("ready " + num(kova::lastError()));
        say("result " + num(waitForSingle(event, 10000)));
        untilStdinCloses(nullptr);
    } else if (command == "release-semaphore") {
        Semaphore semaphore = Semaphore::open(name);
        say("released " + num(semaphore.release()));
    } else {
        std::cerr << "unknown command " << command << "\n";
        return 2;
    }
    return 0;
}
