// What the simulated banknote module does: its line rate, sensors, versions, sensor parameters,
// the notes a deposit takes in, images, log records, denomination lists, timings and the faults
// to inject. Built in code by tests or read from a scenario file (format in docs/vr31driver.md).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kova/sim/vr31/ModuleCodec.h"

namespace kova::sim::vr31 {

struct Note {
    enum Kind { Accepted, Rejected, List, Text, Raw } kind = Accepted;
    std::uint8_t currency = 1;     // Accepted: currency byte (1 is CNY)
    std::uint8_t value = 0x17;     // Accepted: value byte (0x17: 100, version A)
    std::uint8_t rejectCode = 0;   // Rejected: reported as error code 0x0200 + code
    std::uint8_t length = 155;     // Accepted, Rejected: 'L' entry
    std::uint8_t position = 0x12;  // Accepted, Rejected: 'P' entry
    std::vector<std::pair<std::uint8_t, std::uint8_t>> list;  // List: currency and value bytes
    std::string text;                                         // Text: starts with 'T'
    Bytes raw;                                                // Raw: the 'Q' data verbatim
    std::uint16_t errorCode = 0;                              // Raw: the error code
};

enum class FaultKind {
    NoAck,        // a request gets no answer at all
    Nak,          // a request is answered DLE NAK
    Xoff,         // a request is answered DLE DC3 instead of DLE ACK
    Xon,          // a request is answered DLE DC1 instead of DLE ACK
    Silence,      // nothing at all is answered
    BadChecksum,  // the reply's checksum byte is wrong
    WrongEcho,    // the reply carries another command byte
    Error,        // the reply has status 'e' and the fault's code
    Delay,        // the reply goes out the fault's delay after the enquiry
    Payload,      // the reply carries the fault's payload verbatim
    Truncate,     // the reply stops the fault's byte count short of its end
};

struct Fault {
    FaultKind kind = FaultKind::NoAck;
    int count = 1;                       // replies it applies to; -1 for always
    std::optional<char> onCommand;       // only requests with this command byte
    std::uint16_t code = 0;              // Error
    std::chrono::milliseconds delay{0};  // Delay
    Bytes payload;                       // Payload
    std::size_t cut = 1;                 // Truncate
};

struct CisParams {
    std::uint16_t il = 250, iw = 150, ml = 750, mn = 3, tl = 750, tn = 1;
};

struct Scenario {
    unsigned long baud = 19200;      // the module's rate at power-on
    bool checkBaud = true;           // bytes sent at another rate than the module's are lost
    bool fastRate = true;            // 's' '1' switches to 115200 (off: refused with 0x9001)
    std::uint16_t sensors = 0x0080;  // "CBExist": the cashbox is there
    std::string mainVersion = "VR31-MAIN V1.00";
    std::string algorithmVersion = "VR31-ALG V1.00";
    CisParams cis;
    std::vector<Note> notes;                 // taken in one per 'V', in order
    std::chrono::milliseconds noteGap{50};   // 'V' reply sent to XOFF, XOFF to XON
    std::optional<Bytes> ocr;                // 'G' data (240 bytes generated when absent)
    std::map<int, Bytes> images;             // channel 0..3 -> data (generated when absent)
    std::size_t imageBlock = 2000;           // data bytes per '5' block reply
    std::optional<std::vector<Bytes>> logs;  // 'l' records (3 generated when absent)
    Bytes supported{0x27, 0x01, 0x37, 0x01, 0x13, 0x04};      // 'K' codes (value, currency)
    Bytes configured{0x27, 0x01, 0x37, 0x01};                 // 'P' codes
    std::array<std::uint32_t, 3> disc{90000, 105000, 97500};  // 't': min, max, average
    std::chrono::milliseconds bootPrompt{200};  // DLE DC2 repeat while the boot loader waits
    std::chrono::milliseconds updateTime{100};  // 0x1D to the final DLE DC2
    std::vector<Fault> faults;
};

// Reads a scenario file; on a bad line returns nullopt and names the line in `error`.
std::optional<Scenario> parseScenario(std::istream& in, std::string& error);
std::optional<Fault> parseFault(const std::string& line, std::string& error);

// The image of a channel when the scenario gives none: RED, IRF and IRT IL x IW bytes, MAG
// ML x MN + TL x TN bytes, filled with a pattern that depends on the channel.
Bytes generatedImage(int channel, const CisParams& cis);

}  // namespace kova::sim::vr31
