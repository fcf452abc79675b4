// Currency and face-value tables of the module's denomination bytes.
#include "commands/Currency.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kova::vr31 {

namespace {

// Indexed directly by the currency byte; the 181 entries cover bytes 0 to 180.
constexpr std::array<std::string_view, 181> kCurrencies{
    "test", "CNY", "TRL", "USD", "EUR", "VND", "HKD", "GBP", "MXN", "CAD",  // 0
    "JPY",  "GTQ", "BDT", "RUB", "ZAR", "TWD", "THB", "AUD", "AED", "AFN",  // 10
    "ALL",  "AMD", "ANG", "AOA", "ARP", "ATS", "AWG", "AZM", "BAM", "BBD",  // 20
    "BEF",  "BGL", "BGN", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN",  // 30
    "BWP",  "BYR", "BZD", "CDF", "CHF", "CLF", "CLP", "COP", "CRC", "CSD",  // 40
    "CUP",  "CVE", "CYP", "CZK", "DEM", "DJF", "DKK", "DOP", "DZD", "EEK",  // 50
    "EGP",  "ERN", "ESP", "ETB", "FIM", "FJD", "FKP", "FRF", "GEL", "GHC",  // 60
    "GIP",  "GMD", "GNF", "GRD", "GYD", "HNL", "HRK", "HTG", "HUF", "IDR",  // 70
    "IEP",  "ILS", "INR", "IQD", "IRR", "ISK", "ITL", "JMD", "JOD", "KES",  // 80
    "KHR",  "KPW", "KRW", "KWD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL",  // 90
    "LTL",  "LUF", "LVL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT",  // 100
    "MOP",  "MRO", "MTL", "MUR", "MVR", "MWK", "MXV", "MYR", "MZM", "NAD",  // 110
    "NGN",  "NIO", "NLG", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK",  // 120
    "PHP",  "PKR", "PLN", "PYG", "QAR", "ROL", "RWF", "SAR", "SBD", "SCR",  // 130
    "SDG",  "SEK", "SGD", "SHP", "SIT", "SKK", "SLL", "SOS", "SRD", "STD",  // 140
    "SVC",  "SYP", "SZL", "TJS", "TMM", "TND", "TOP", "TRY", "TTD", "TZS",  // 150
    "UAH",  "UGX", "UYU", "UZS", "VEF", "VUV", "WST", "XAF", "XCD", "XFO",  // 160
    "XFU",  "XOF", "XPF", "YER", "YUN", "ZMK", "ZWD", "KGS", "KMF", "KYD",  // 170
    "BHD",                                                                  // 180
};

// Indexed by the low four bits of the value byte; indices 13 to 15 give 0.
constexpr std::array<unsigned int, 16> kFaceValues{0,   1,   2,    5,    10,   20, 50, 100,
                                                   200, 500, 1000, 2000, 5000, 0,  0,  0};

}  // namespace

std::string_view currencyCode(std::uint8_t currency) {
    // Bytes past the end of the table give an empty view rather than an out-of-range read.
    return currency < kCurrencies.size() ? kCurrencies[currency] : std::string_view{};
}

unsigned int faceValue(std::uint8_t valueByte) {
    // Bits 4 to 6 play no part here, since they select the version letter. For example, 0x87 gives
    // 100 * 10000 = 1000000, and 0x07 gives 100.
    const unsigned int value = kFaceValues[valueByte & 0x0F];
    return (valueByte & 0x80) ? value * 10000 : value;
}

char versionLetter(std::uint8_t valueByte) {
    // Masking keeps three bits, so the result is 64 to 71. For example, 0x25 gives 64 + 2, which
    // is 'B'.
    return static_cast<char>(64 + ((valueByte >> 4) & 0x07));
}

std::size_t denominationText(std::uint8_t currency, std::uint8_t valueByte, std::span<char> out) {
    char text[32];
    // The precision argument prints the string_view, which has no terminator. The longest result
    // is a four-letter code, underscore, 8-digit value and letter, which is 14 characters.
    // Currency 3 with value byte 0x25 gives "USD_20B".
    const int n = std::snprintf(
        text, sizeof text, "%.*s_%u%c", static_cast<int>(currencyCode(currency).size()),
        currencyCode(currency).data(), faceValue(valueByte), versionLetter(valueByte));
    // A negative snprintf result is treated as 0. Otherwise the text is cut to the size of out,
    // and no terminator is copied.
    const std::size_t length = std::min(static_cast<std::size_t>(n > 0 ? n : 0), out.size());
    std::copy_n(text, length, out.data());
    return length;
}

}  // namespace kova::vr31
