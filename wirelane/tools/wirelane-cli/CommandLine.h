// wirelane-cli's command line: what to run, checked before anything runs (a bad line exits 2).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wirelanecli {

struct Step {
    enum class Kind { Send, Recv, Status };
    Kind kind = Kind::Status;
    std::string name;        // "send", "send-text", "recv", "status"
    std::vector<char> data;  // Send
    unsigned long timeoutMs = 5000;
};

struct Invocation {
    enum class Mode { Help, Ping, Connect, Serve };
    Mode mode = Mode::Help;
    bool json = false;
    std::string address;  // at most 15 characters
    int port = 0;
    bool tcp = false;               // ping: TCP connect check on `port`
    std::vector<Step> steps;        // connect
    bool echo = false;              // serve
    std::optional<double> seconds;  // serve: until interrupted when absent
};

// Fills *out, or returns false with a one-line reason in *error.
bool parseCommandLine(const std::vector<std::string>& args, Invocation* out, std::string* error);

const char* usageText();

}  // namespace wirelanecli
