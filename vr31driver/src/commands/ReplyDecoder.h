// Unpacking of reply payloads into the caller's records: the 7-byte header of every reply, the
// note information of 'Q' and the sensor parameters of '6'. Every reader checks lengths first:
// replies come from a device, and a malformed one is reported, never read past its end.
#pragma once

#include <cstdint>
#include <span>

#include "vr31driver/OVR31Dev.h"

namespace kova::vr31 {

inline constexpr std::size_t kReplyHeader = 7;

// Fills cStatus, uiErrorCode, usSensor, usMacState, ucData and uiDataLen from a payload.
// False (and nothing filled) when the payload is shorter than the header or its data do not
// fit in ucData.
bool unpackReply(std::span<const std::uint8_t> payload, tReturnData& ret);

// Fills the status fields only (long and download replies): status, error code and, when
// present, the two state words.
void unpackHeader(std::span<const std::uint8_t> header, tReturnData& ret);

// Decodes the data of a 'Q' reply into a zeroed record. False when the data are malformed
// (entries cut short, a note list longer than 30 notes or than the data).
bool decodeNoteInfo(std::span<const std::uint8_t> data, tRecogniseInfo& info);

// Scans the data of a '6' reply for "IL:", "IW:", ... tags into a zeroed record. False when a
// tag is cut short by the end of the data.
bool decodeCisPara(std::span<const std::uint8_t> data, tCISPara& para);

// The parameters used when the module cannot be asked: 250, 150, 750, 3, 750, 1.
tCISPara defaultCisPara();

}  // namespace kova::vr31
