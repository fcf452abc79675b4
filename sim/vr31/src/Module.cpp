// The simulated module: handshake, commands, deposit flow, boot loader and faults.
#include "kova/sim/vr31/Module.h"

#include <algorithm>

namespace kova::sim::vr31 {

namespace {

// Error codes carried in a reply header: an unknown command or malformed data, a refused
// parameter, a command the current stage does not allow, and a 'V' while a note still waits.
constexpr std::uint16_t kBadCommand = 0x9000;
constexpr std::uint16_t kBadParameter = 0x9001;
constexpr std::uint16_t kWrongState = 0x0004;
constexpr std::uint16_t kNoteWaiting = 0x0007;
// A rejected note's code is added to this base, so reject code 3 is reported as 0x0203.
constexpr std::uint16_t kRejectBase = 0x0200;
// Command bytes of the boot loader's download frames: start, one block, end.
constexpr std::uint8_t kDownloadStart = 0x1E;
constexpr std::uint8_t kDownloadBlock = 0x1C;
constexpr std::uint8_t kDownloadEnd = 0x1D;
// 'R' and 's' '1' move to the fast rate; 's' '0' and the end of an update return to the slow one.
constexpr unsigned long kFastBaud = 115200;
constexpr unsigned long kSlowBaud = 19200;
// Length of the 'G' data built when the scenario gives none.
constexpr std::size_t kOcrBytes = 240;

// Low byte first, so 0x1234 becomes 34 12.
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Four bytes, low byte first: 90000 (0x00015F90) becomes 90 5F 01 00.
void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// baud_ reads the scenario_ member, not the moved-from parameter; this works because scenario_ is
// declared before baud_, and members initialise in declaration order.
Module::Module(Scenario scenario) : scenario_(std::move(scenario)), baud_(scenario_.baud) {}

// The low byte holds the stage (0 idle, 3 ready, 8 note waiting) plus 0x10 in test mode, and the
// high byte is 0x01 while a note is in entry: a ready module in test mode with a note in entry
// gives 0x0113.
std::uint16_t Module::machineState() const {
    std::uint16_t low = stage_ == Stage::Ready ? 3 : stage_ == Stage::NoteWaiting ? 8 : 0;
    if (testMode_) low |= 0x10;
    const std::uint16_t high = noteInEntry_ ? 0x01 : 0x00;
    return static_cast<std::uint16_t>(low | (high << 8));
}

// Every matching fault that is not used up is returned, not just the first, and each loses one
// from its count. A count of -1 never reaches 0 and so applies forever, while a count of 2 covers
// the next two matching requests.
std::vector<Fault> Module::takeFaults(std::initializer_list<FaultKind> kinds,
                                      std::uint8_t command) {
    std::vector<Fault> taken;
    for (Fault& f : scenario_.faults) {
        if (f.count == 0 || std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end()) continue;
        if (f.onCommand && static_cast<std::uint8_t>(*f.onCommand) != command) continue;
        taken.push_back(f);
        if (f.count > 0) --f.count;
    }
    return taken;
}

// Runs when the stored reply is handed out on an enquiry, so a rate change, the switch into the
// boot loader and the note gap all start only then, and the driver reads the reply at the old rate
// and in command mode.
void Module::afterReply(Clock::time_point now) {
    if (baudAfterReply_) {
        baud_ = *baudAfterReply_;
        baudAfterReply_.reset();
    }
    if (bootAfterReply_) {
        bootAfterReply_ = false;
        // The reader is cleared with the mode switch, so no half-read command frame is parsed as a
        // download frame.
        reader_.setDownloadMode(true);
        reader_.clear();
        downloadStarted_ = false;
        schedule(now + scenario_.bootPrompt, Event::BootPrompt);
    }
    if (noteAfterReply_) {
        noteAfterReply_ = false;
        schedule(now + scenario_.noteGap, Event::NoteEnters);
    }
}

// pending_ stays unsorted; nextDue and tick search it for the earliest time on each call.
void Module::schedule(Clock::time_point at, Event event, Bytes bytes) {
    pending_.push_back({at, event, std::move(bytes)});
}

void Module::cancel(Event event) {
    std::erase_if(pending_, [&](const Pending& p) { return p.event == event; });
}

std::optional<Clock::time_point> Module::nextDue() const {
    if (pending_.empty()) return std::nullopt;
    return std::min_element(pending_.begin(), pending_.end(),
                            [](const Pending& a, const Pending& b) { return a.at < b.at; })
        ->at;
}

Bytes Module::receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    Bytes out;
    for (const Incoming& in : reader_.feed(bytes)) {
        Bytes sent;
        if (in.kind == Incoming::Download)
            sent = onDownload(in, now);
        else if (in.kind == Incoming::Enquiry)
            sent = onEnquiry(now);
        else
            sent = onRequest(in, now);
        out.insert(out.end(), sent.begin(), sent.end());
    }
    return out;
}

// Each round takes the earliest due event and erases it before acting, because acting may schedule
// another event that is already due itself.
Bytes Module::tick(Clock::time_point now) {
    Bytes out;
    // Events run in time order; one may schedule another.
    for (;;) {
        auto due = std::min_element(pending_.begin(), pending_.end(),
                                    [](const Pending& a, const Pending& b) { return a.at < b.at; });
        if (due == pending_.end() || due->at > now) break;
        // Copied out because the erase, and any schedule below, can move the elements of pending_.
        const Pending p = *due;
        pending_.erase(due);
        switch (p.event) {
            case Event::Send:
                out.insert(out.end(), p.bytes.begin(), p.bytes.end());
                break;
            // XOFF goes out as the note enters and XON one noteGap later, once it waits: with
            // noteGap 50 ms, a 'V' reply handed out at t brings XOFF at t+50 and XON at t+100,
            // since each step counts from the event's own time, not from a late tick.
            case Event::NoteEnters:
                out.insert(out.end(), {DLE, DC3});
                schedule(p.at + scenario_.noteGap, Event::NoteReady);
                break;
            case Event::NoteReady:
                stage_ = Stage::NoteWaiting;
                noteFetched_ = false;
                out.insert(out.end(), {DLE, DC1});
                break;
            // The prompt repeats every bootPrompt until a download start sets downloadStarted_;
            // that start also cancels the pending prompt.
            case Event::BootPrompt:
                if (!downloadStarted_) {
                    out.insert(out.end(), {DLE, DC2});
                    schedule(p.at + scenario_.bootPrompt, Event::BootPrompt);
                }
                break;
            // The update ends with a last DLE DC2, the module back in command mode at the slow
            // rate.
            case Event::UpdateDone:
                out.insert(out.end(), {DLE, DC2});
                reader_.setDownloadMode(false);
                reader_.clear();
                downloadStarted_ = false;
                baud_ = kSlowBaud;
                break;
        }
    }
    return out;
}

Bytes Module::onRequest(const Incoming& in, Clock::time_point now) {
    // Counted before any fault applies, so silenced and damaged frames still count for
    // framesReceived.
    ++framesReceived_;
    // Silence is taken before the checksum test, so a damaged frame uses up a Silence fault too.
    if (!takeFaults({FaultKind::Silence}, in.command).empty()) return {};
    // A damaged request is refused and not recorded in requests_.
    if (!in.intact) return {DLE, NAK};
    const auto refusals =
        takeFaults({FaultKind::NoAck, FaultKind::Nak, FaultKind::Xoff, FaultKind::Xon}, in.command);
    if (!refusals.empty()) {
        // Only the first refusal decides the answer, though every matching one was used up; a
        // refused request is neither recorded nor executed.
        switch (refusals.front().kind) {
            case FaultKind::Nak:
                return {DLE, NAK};
            case FaultKind::Xoff:
                return {DLE, DC3};
            case FaultKind::Xon:
                return {DLE, DC1};
            default:
                return {};
        }
    }
    // From here the command runs and changes the module state, even when the faults below spoil
    // its reply.
    requests_.push_back(in);
    Bytes payload = execute(in, now);
    std::uint8_t echo = in.command;
    std::size_t cut = 0;
    bool badSum = false;
    // Reset for each request, so a Delay fault does not carry over to the next reply.
    replyDelay_ = std::chrono::milliseconds(0);
    for (const Fault& fault :
         takeFaults({FaultKind::BadChecksum, FaultKind::WrongEcho, FaultKind::Error,
                     FaultKind::Delay, FaultKind::Payload, FaultKind::Truncate},
                    in.command)) {
        // Faults apply in list order, so a later Error or Payload replaces an earlier one.
        switch (fault.kind) {
            case FaultKind::BadChecksum:
                badSum = true;
                break;
            case FaultKind::WrongEcho:
                // Flipping 0x20 swaps a letter's case, so a 'V' request gets a reply echoing 'v'.
                echo = static_cast<std::uint8_t>(in.command ^ 0x20);
                break;
            case FaultKind::Error:
                payload = reply('e', fault.code);
                break;
            case FaultKind::Delay:
                replyDelay_ = fault.delay;
                break;
            case FaultKind::Payload:
                payload = fault.payload;
                break;
            case FaultKind::Truncate:
                cut = fault.cut;
                break;
            default:
                break;
        }
    }
    Bytes frame = replyFrame(echo, payload);
    // The last byte is the exclusive-or checksum, and flipping all its bits always makes it wrong.
    if (badSum) frame.back() ^= 0xFF;
    // The cut comes after the checksum is spoiled; a cut longer than the frame leaves nothing.
    frame.resize(frame.size() - std::min(cut, frame.size()));
    // The reply waits for an enquiry; the request itself only gets DLE ACK.
    replyFrame_ = std::move(frame);
    return {DLE, ACK};
}

Bytes Module::onEnquiry(Clock::time_point now) {
    // An enquiry with no reply waiting, including a second one for the same reply, gets no answer.
    if (!replyFrame_) return {};
    Bytes frame = std::move(*replyFrame_);
    replyFrame_.reset();
    // afterReply runs at the enquiry even when a Delay fault holds the frame back, so the new
    // rate, the boot loader or the note gap count from the enquiry, not from the delayed send.
    afterReply(now);
    if (replyDelay_.count() > 0) {
        schedule(now + replyDelay_, Event::Send, std::move(frame));
        return {};
    }
    return frame;
}

Bytes Module::reply(char status, std::uint16_t code, std::span<const std::uint8_t> data) {
    return replyPayload(status, code, scenario_.sensors, machineState(), data);
}

// Each channel's data is built once and kept in images_, whose map nodes do not move, so the
// returned reference stays valid across later calls.
const Bytes& Module::image(int channel) {
    auto it = images_.find(channel);
    if (it != images_.end()) return it->second;
    auto given = scenario_.images.find(channel);
    Bytes data =
        given != scenario_.images.end() ? given->second : generatedImage(channel, scenario_.cis);
    return images_.emplace(channel, std::move(data)).first->second;
}

// Reports the note at nextNote_. It is reached only in the note-waiting stage, which follows a 'V'
// that found nextNote_ below the note count.
Bytes Module::noteInformation() {
    const Note& note = scenario_.notes[nextNote_];
    Bytes data;
    std::uint16_t code = 0;
    switch (note.kind) {
        case Note::Accepted:
            data = {'D', note.currency, note.value, 0, 'L', note.length, 0, 'P', note.position, 0};
            break;
        case Note::Rejected:
            data = {'R', note.rejectCode, 0, 'L', note.length, 0, 'P', note.position, 0};
            code = static_cast<std::uint16_t>(kRejectBase + note.rejectCode);
            break;
        case Note::List:
            data = {'M', static_cast<std::uint8_t>(note.list.size())};
            for (const auto& [currency, value] : note.list)
                data.insert(data.end(), {currency, value});
            break;
        case Note::Text:
            data.assign(note.text.begin(), note.text.end());
            break;
        case Note::Raw:
            data = note.raw;
            code = note.errorCode;
            break;
    }
    return reply('s', code, data);
}

Bytes Module::imageBlock(const Incoming& in) {
    // The caller passes exactly two data bytes: the channel digit and a one-byte block number.
    const int channel = in.data[0] - '0';
    if (channel < 0 || channel > 3) return reply('e', kBadCommand);
    const std::uint8_t wanted = in.data[1];
    std::size_t index = wanted;
    // Block numbers wrap at 256, so the index follows the last block served. Asking for the same
    // number repeats that block, and asking for the next number goes on: after block 255 on a
    // channel, wanted 0 gives index 256. Any other number, or another channel, takes the number
    // itself as the index.
    if (channel == imageChannel_ && lastBlock_) {
        if ((*lastBlock_ & 0xFF) == wanted)
            index = *lastBlock_;
        else if (((*lastBlock_ + 1) & 0xFF) == wanted)
            index = *lastBlock_ + 1;
    }
    imageChannel_ = channel;
    lastBlock_ = index;
    const Bytes& data = image(channel);
    Bytes block{wanted};
    // Both ends are clamped to the image size, so a block past the end carries only its number;
    // with 2000-byte blocks, index 256 would start at byte 512000.
    const std::size_t from = std::min(index * scenario_.imageBlock, data.size());
    const std::size_t to = std::min(from + scenario_.imageBlock, data.size());
    block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(to));
    return reply('s', 0, block);
}

// 's': the new rate takes effect once the reply is out; a module without the fast rate refuses
// it and stays where it is.
Bytes Module::rateSwitch(const Incoming& in) {
    if (in.data.size() != 1 || (in.data[0] != '0' && in.data[0] != '1'))
        return reply('e', kBadCommand);
    const bool fast = in.data[0] == '1';
    if (fast && !scenario_.fastRate) return reply('e', kBadParameter);
    baudAfterReply_ = fast ? kFastBaud : kSlowBaud;
    return reply('s', 0);
}

Bytes Module::execute(const Incoming& in, Clock::time_point) {
    const Bytes& d = in.data;
    // True only for exactly one data byte that appears in allowed.
    const auto oneOf = [&](std::string_view allowed) {
        return d.size() == 1 && allowed.find(static_cast<char>(d[0])) != std::string_view::npos;
    };
    switch (in.command) {
        // 'T' drops any scheduled note entry and returns to idle.
        case 'T':
            cancel(Event::NoteEnters);
            cancel(Event::NoteReady);
            stage_ = Stage::Idle;
            noteInEntry_ = false;
            return reply('s', 0);
        case 'A':
            return reply('s', 0);
        case 'V':
            // A waiting note refuses 'V' with status 's' and kNoteWaiting as the code, not with an
            // error status.
            if (stage_ == Stage::NoteWaiting) return reply('s', kNoteWaiting);
            stage_ = Stage::Ready;
            noteInEntry_ = false;
            cancel(Event::NoteEnters);
            cancel(Event::NoteReady);
            // The next note enters only if the scenario has one left; afterReply schedules it once
            // this reply is out.
            noteAfterReply_ = nextNote_ < scenario_.notes.size();
            return reply('s', 0);
        case 'E':
            cancel(Event::NoteEnters);
            cancel(Event::NoteReady);
            if (stage_ == Stage::Ready) stage_ = Stage::Idle;
            return reply('s', 0);
        case 'Q':
            if (stage_ != Stage::NoteWaiting) return reply('s', kWrongState);
            noteFetched_ = true;
            return noteInformation();
        case 'M':
        case 'C':
            // Storing or returning a note needs it both waiting and fetched by 'Q'; either one
            // uses up the note and returns to idle for the next 'V'.
            if (stage_ != Stage::NoteWaiting || !noteFetched_) return reply('e', kWrongState);
            (in.command == 'M' ? deposited_ : returned_)++;
            ++nextNote_;
            stage_ = Stage::Idle;
            return reply('s', 0);
        case 'G': {
            Bytes ocr = scenario_.ocr.value_or(Bytes{});
            if (!scenario_.ocr) {
                ocr.resize(kOcrBytes);
                // Each byte is i * 17 cut to 8 bits, so byte 16 is 0x10.
                for (std::size_t i = 0; i < ocr.size(); ++i)
                    ocr[i] = static_cast<std::uint8_t>(i * 17);
            }
            return reply('s', 0, ocr);
        }
        case 'R':
            // Entering the boot loader and moving to the fast rate both wait for afterReply.
            bootAfterReply_ = true;
            baudAfterReply_ = kFastBaud;
            return reply('s', 0);
        case 'F':
            return reply('s', 0);
        case 'J':
            return oneOf("01") ? reply('s', 0) : reply('e', kBadCommand);
        case 'm':
            if (!oneOf("01")) return reply('e', kBadCommand);
            testMode_ = d[0] == '1';
            return reply('s', 0);
        case 'r': {
            if (!oneOf("01")) return reply('e', kBadCommand);
            const std::string& text =
                d[0] == '0' ? scenario_.mainVersion : scenario_.algorithmVersion;
            return reply('s', 0, Bytes(text.begin(), text.end()));
        }
        case 's':
            return rateSwitch(in);
        case 'B':
            return oneOf("01") ? reply('s', 0) : reply('e', kBadCommand);
        case '4':
            return oneOf("012") ? reply('s', 0) : reply('e', kBadCommand);
        case '0': {
            // Accepts data such as "01,2": one of these two-digit parts, a comma, then 0, 1 or 2.
            static const std::string_view kParts[] = {"00", "01", "02", "03", "10"};
            const bool ok = d.size() == 4 && d[2] == ',' && d[3] >= '0' && d[3] <= '2' &&
                            std::any_of(std::begin(kParts), std::end(kParts),
                                        [&](auto p) { return p[0] == d[0] && p[1] == d[1]; });
            return ok ? reply('s', 0) : reply('e', kBadCommand);
        }
        case '5':
            if (d.size() == 2) return imageBlock(in);
            if (d.size() == 1 && d[0] >= '0' && d[0] <= '3')
                return reply('s', 0, image(d[0] - '0'));
            return reply('e', kBadCommand);
        case '6': {
            const CisParams& c = scenario_.cis;
            Bytes data;
            const std::pair<const char*, std::uint16_t> tags[] = {
                {"IL", c.il}, {"IW", c.iw}, {"ML", c.ml}, {"MN", c.mn}, {"TL", c.tl}, {"TN", c.tn}};
            // Each entry is the two tag letters, ':', the value low byte first and ',': six bytes
            // per entry, 36 in all.
            for (const auto& [name, value] : tags) {
                data.insert(data.end(), {static_cast<std::uint8_t>(name[0]),
                                         static_cast<std::uint8_t>(name[1]), ':'});
                put16(data, value);
                data.push_back(',');
            }
            return reply('s', 0, data);
        }
        case 'l': {
            if (d.size() != 3) return reply('e', kBadCommand);
            // Three bytes, high byte first, so 00 00 02 asks for record 2; a record past the list
            // gets FF FF FF FF with status 's'.
            const std::size_t record = (std::size_t{d[0]} << 16) | (std::size_t{d[1]} << 8) | d[2];
            static const std::vector<Bytes> kGenerated{
                {0x00, 0x01, 0x16, 0x03, 0x05, 0x0E, 0x07, 0x09},
                {0x00, 0x02, 0x16, 0x03, 0x05, 0x0E, 0x08, 0x10},
                {0x30, 0x00, 0x16, 0x03, 0x05, 0x0E, 0x09, 0x11}};
            const std::vector<Bytes>& logs = scenario_.logs ? *scenario_.logs : kGenerated;
            if (record < logs.size()) return reply('s', 0, logs[record]);
            return reply('s', 0, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
        }
        case 'K':
            return reply('s', 0, scenario_.supported);
        case 'P':
            return reply('s', 0, scenario_.configured);
        case 'W': {
            // Exactly 30 pairs of value and currency bytes; 00 00 pairs are skipped.
            if (d.size() != 60) return reply('e', kBadCommand);
            Bytes chosen, wrong;
            for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
                if (d[i] == 0 && d[i + 1] == 0) continue;
                bool known = false;
                for (std::size_t k = 0; k + 1 < scenario_.supported.size(); k += 2)
                    known |=
                        scenario_.supported[k] == d[i] && scenario_.supported[k + 1] == d[i + 1];
                (known ? chosen : wrong).insert((known ? chosen : wrong).end(), {d[i], d[i + 1]});
            }
            // Any pair missing from the supported list gets a 'w' reply naming those pairs, and
            // the configured list stays as it was; otherwise the non-zero pairs replace it.
            if (!wrong.empty()) return reply('w', 0, wrong);
            scenario_.configured = chosen;
            return reply('s', 0);
        }
        case 't': {
            if (d.size() != 1) return reply('e', kBadCommand);
            Bytes data;
            // Minimum, maximum and average, each as 32 bits low byte first: 12 bytes in all.
            for (std::uint32_t v : scenario_.disc) put32(data, v);
            return reply('s', 0, data);
        }
        default:
            return reply('e', kBadCommand);
    }
}

Bytes Module::onDownload(const Incoming& in, Clock::time_point now) {
    // Every download frame is recorded before any fault or check, damaged ones included.
    downloads_.push_back(in);
    if (!takeFaults({FaultKind::Silence}, in.command).empty()) return {};
    const auto refuse = [&](std::uint8_t code) {
        // A refusal is a download frame carrying 'e', the code and 0.
        const Bytes answer{'e', code, 0};
        return downloadFrame(in.command, answer);
    };
    // A frame with a wrong CRC is refused with code 0x01 before its command is looked at.
    if (!in.intact) return refuse(0x01);
    switch (in.command) {
        case kDownloadStart:
            downloadStarted_ = true;
            cancel(Event::BootPrompt);
            received_.clear();
            announcedLength_.reset();
            srecords_.reset();
            // An empty start chooses an S-record download, and four data bytes announce a length,
            // low byte first; any other size starts a plain download with neither.
            if (in.data.empty()) srecords_.emplace();
            if (in.data.size() == 4)
                announcedLength_ = static_cast<std::uint32_t>(
                    in.data[0] | (in.data[1] << 8) | (in.data[2] << 16) | (in.data[3] << 24));
            return {ACK};
        case kDownloadBlock:
            if (!downloadStarted_) return refuse(0x03);
            // A record the loader refuses is answered with the loader's code, and its bytes are
            // not added to received_.
            if (srecords_)
                if (const std::uint8_t code = srecords_->take(in.data)) return refuse(code);
            received_.insert(received_.end(), in.data.begin(), in.data.end());
            return {ACK};
        case kDownloadEnd:
            if (!downloadStarted_) return refuse(0x03);
            // With a length of 1000 announced and 998 bytes received, the end is refused with 0x02
            // and the download stays open.
            if (announcedLength_ && *announcedLength_ != received_.size()) return refuse(0x02);
            if (srecords_ && !srecords_->ended()) return refuse(SRecordLoader::kNoEndRecord);
            // downloadStarted_ stays true until UpdateDone, so blocks that arrive before then
            // still append to received_.
            firmware_ = received_;
            if (srecords_) programMemory_ = srecords_->memory();
            schedule(now + scenario_.updateTime, Event::UpdateDone);
            return {ACK};
        default:
            // Any other download command is refused with 0x04.
            return refuse(0x04);
    }
}

}  // namespace kova::sim::vr31
