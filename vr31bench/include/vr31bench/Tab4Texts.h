// The entries of g_strTab4 that page 4 and its sequences show, by name.
#pragma once

#include <string>

#include "vr31bench/Texts.h"

namespace vr31bench {

enum class Tab4Text {
    SensorParameters = 0,    // label of the '6' result
    UploadImage = 1,         // "UploadImage"
    Channel = 2,             // label of a channel's last '5' result
    BaudUp = 3,              // label of 's' '1'
    BaudDown = 4,            // label of 's' '0'
    BufferNotEnough = 5,     // "Buffer is not enough! [vUploadImage]"
    UploadStopped = 6,       // the user stopped the upload
    ChannelTime = 7,         // "Channel time:"
    CreateFileFail = 8,      // "Create image folder fail！"
    Saved = 9,               // before a saved file's name
    CalibrationCheck = 10,   // label of the check's lines
    AllComplete = 11,        // "All images upload complete."
    TotalTime = 12,          // "Totle time:"
    UploadBreak = 13,        // "Upload break"
    Image1Adjust = 14,       // "Image1 adjust mode"
    Image2Adjust = 15,       // "Image2 adjust mode"
    CheckTooLarge = 16,      // the check's files are too large to evaluate
    Uploading = 17,          // "Uploading, please wait!"
    ReadConfig = 18,         // label of 'K'
    UseYellowStandard = 19,  // "Please use yellow standard to complete the calibration."
    Success = 20,            // "Success!"
    Fail = 21,               // "Fail!"
    RecList = 22,            // label of 'P'
    SetConfig = 23,          // label of 'W'
    ReadSuccessful = 24,     // "Read successful!"
    OperateFailed = 25,      // "operate failed!"
    SetSuccessful = 26,      // "Set successful!"
    WrongMoneyCode = 27,     // "Wrong money code"
    CalibrationValue = 28,   // before the check's first-stage value
    StayedSlow = 29,         // the module refused 115200: the upload goes on at 19200
    SensorOutOfRange = 30,   // the sensor parameters ask for an image too large to take
};

inline const std::string& tab4Text(const CTexts& texts, Tab4Text which) {
    return texts.at(CTexts::Tab4, static_cast<int>(which));
}

}  // namespace vr31bench
