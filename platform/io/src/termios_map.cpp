// DCB <-> termios: the line settings of the system's serial classes in the terms of the Linux
// tty layer. Pure functions; setCommState applies the result to a line.
#include "kova/io/termios_map.h"

#include <array>
#include <utility>

namespace kova::io {

namespace {

constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

constexpr tcflag_t kPtyForcedCflags = CSIZE | PARENB;
// The speed code of a rate without a constant of its own (the kernel's BOTHER): the number
// itself goes to the line through termios2 (line_rate.h).
constexpr speed_t kOtherSpeed = CBAUDEX;

std::optional<tcflag_t> sizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

std::optional<tcflag_t> parityFlags(std::uint8_t parity) {
    switch (parity) {
        case kNoParity:
            return tcflag_t{0};
        case kOddParity:
            return tcflag_t{PARENB | PARODD};
        case kEvenParity:
            return tcflag_t{PARENB};
        case kMarkParity:
            return tcflag_t{PARENB | CMSPAR | PARODD};
        case kSpaceParity:
            return tcflag_t{PARENB | CMSPAR};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<speed_t> speedFromBaud(std::uint32_t baud) {
    for (const auto& [rate, speed] : kSpeeds)
        if (rate == baud) return speed;
    return std::nullopt;
}

std::uint32_t baudFromSpeed(speed_t speed) {
    for (const auto& [rate, s] : kSpeeds)
        if (s == speed) return rate;
    return 0;
}

ErrorCode termiosFromDcb(const Dcb& dcb, termios* t) {
    const auto size = sizeFlag(dcb.byteSize);
    const auto parity = parityFlags(dcb.parity);
    if (dcb.baudRate == 0 || !size || !parity || dcb.stopBits > kTwoStopBits ||
        dcb.dtrControl > kDtrControlHandshake || dcb.rtsControl > kRtsControlToggle)
        return err::kInvalidParameter;

    // Whatever mode the tty was left in, nothing of the line discipline may change, hold back
    // or act on a byte: only what the DCB asks for is turned on.
    t->c_iflag &= ~tcflag_t{IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                            IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL | IUTF8};
    if (dcb.parityCheck) t->c_iflag |= INPCK;
    if (dcb.outX) t->c_iflag |= IXON;
    if (dcb.inX) t->c_iflag |= IXOFF;
    t->c_oflag &= ~tcflag_t{OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET | OFILL | OFDEL};
    t->c_lflag &= ~tcflag_t{ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ECHOPRT | ICANON |
                            ISIG | IEXTEN | XCASE | NOFLSH | TOSTOP | FLUSHO | PENDIN | EXTPROC};

    t->c_cflag &= ~tcflag_t{CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS};
    t->c_cflag |= *size | *parity | CREAD | CLOCAL;
    if (dcb.stopBits != kOneStopBit) t->c_cflag |= CSTOPB;
    if (dcb.outxCtsFlow || dcb.rtsControl == kRtsControlHandshake) t->c_cflag |= CRTSCTS;

    // With the descriptor non-blocking, VMIN 1 makes an empty line answer EAGAIN; VMIN 0 would
    // answer 0, which cannot be told from a hang-up.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    t->c_cc[VSTART] = static_cast<cc_t>(dcb.xonChar);
    t->c_cc[VSTOP] = static_cast<cc_t>(dcb.xoffChar);
    const speed_t speed = speedFromBaud(dcb.baudRate).value_or(kOtherSpeed);
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    return err::kSuccess;
}

void dcbFromTermios(const termios& t, Dcb* dcb) {
    dcb->binary = 1;
    dcb->baudRate = baudFromSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb->byteSize = 5;
            break;
        case CS6:
            dcb->byteSize = 6;
            break;
        case CS7:
            dcb->byteSize = 7;
            break;
        default:
            dcb->byteSize = 8;
            break;
    }
    if (!(t.c_cflag & PARENB))
        dcb->parity = kNoParity;
    else if (t.c_cflag & CMSPAR)
        dcb->parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    else
        dcb->parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
    dcb->stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    dcb->parityCheck = (t.c_iflag & INPCK) ? 1 : 0;
    dcb->outxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    dcb->outX = (t.c_iflag & IXON) ? 1 : 0;
    dcb->inX = (t.c_iflag & IXOFF) ? 1 : 0;
    dcb->xonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb->xoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

bool onlyPtyForcedDifferences(const termios& wanted, const termios& actual) {
    return wanted.c_iflag == actual.c_iflag && wanted.c_oflag == actual.c_oflag &&
           wanted.c_lflag == actual.c_lflag &&
           (wanted.c_cflag & ~kPtyForcedCflags) == (actual.c_cflag & ~kPtyForcedCflags) &&
           cfgetospeed(&wanted) == cfgetospeed(&actual) &&
           wanted.c_cc[VSTART] == actual.c_cc[VSTART] && wanted.c_cc[VSTOP] == actual.c_cc[VSTOP] &&
           wanted.c_cc[VMIN] == actual.c_cc[VMIN] && wanted.c_cc[VTIME] == actual.c_cc[VTIME];
}

}  // namespace kova::io
