// Error-code, sensor and machine-state texts of the module.
#include "Texts.h"

#include <cstdio>
#include <map>

namespace vr31cli {

// The reject-code range is checked before the table, and an unknown code gives "".
std::string errorText(unsigned int code) {
    // Built once, on the first call.
    static const std::map<unsigned int, const char*> kTexts{
        {0x0, "Command execution success."},
        {0x1, "Cash in entrance."},
        {0x2, "NV config number is not equal to given."},
        {0x3, "No cash in channel when deposit."},
        {0x4, "Error to get cash info."},
        {0x5, "Cash in export."},
        {0x6, "All reject."},
        {0x7, "PC do not get cash info."},
        {0x10, "Channel Error!"},
        {0x100, "Upload complete;"},
        {0x3000, "Main motor clockwise fail."},
        {0x3001, "Main motor anticlockwise fail."},
        {0x3002, "Push motor clockwise fail."},
        {0x3003, "Push motor anticlockwise fail."},
        {0x3004, "Aline motor clockwise fail."},
        {0x3005, "Aline motor anticlockwise fail."},
        {0x3006, "Electromagnet open fail!"},
        {0x3007, "Electromagnet release fail!"},
        {0x3100, "CashBox is full."},
        {0x3101, "CashBox is not exist."},
        {0x3102, "NV has not calibrated."},
        {0x3103, "NV has not configured"},
        {0x3104, "Idenify timeout."},
        {0x3200, "System error occur when accepting!"},
        {0x3201, "Cash in channel when accepting!"},
        {0x3202, "Cashbox is full when accepting!"},
        {0x3203, "CashClamp is error when accepting!"},
        {0x3204, "Amotor regress error when accepting!"},
        {0x4000, "CashBox is not exist while initializing."},
        {0x4001, "Cash in channel while initializing."},
        {0x4002, "CashBox exit sensor error whileinitializing."},
        {0x4003, "Electromagnet active error when initializing!"},
        {0x4004, "Electromagnet release error when initializing!"},
        {0x4005, "Rectify_R sensor error occur when initializing!"},
        {0x4006, "Rectify_L sensor error occur when initializing!"},
        {0x4007, "Entrance sensor error occur when initializing!"},
        {0x4008, "MainMotor forward Error!"},
        {0x4009, "alien close error!"},
        {0x4010, "alien open error!"},
        {0x8000, "Rectify equipment regress error when inserting notes!"},
        {0x8001,
         "Rectify equipment regress is not at the initially position when inserting notes!"},
        {0x8002, "Scan overtime!"},
        {0x8003, "Cashbox push_pole regress error!"},
        {0x8004, "Cashbox push_pole spread error!"},
        {0x8005, "Cash do not entere cashbox!"},
        {0x8006, "Cash running out from cashbox when pushing!"},
        {0x8007, "CashBox is full"},
        {0x8008, "Divide notes overtime!"},
        {0x8009, "Notes exit error!"},
        {0x8010, "Main chanel seneor error"},
        {0x8011, "Cash exit after cashbox occur!"},
        {0x8012, "Cshbox is full after Divided notes!"},
        {0x8013, "Cashbox push_pole spread error after divided notes fail!"},
        {0x8014, "Have Notes run out from cashbox after divided notes fail!"},
        {0x8015, "Cashbox push_pole regress error after divided notes fail!"},
        {0x8016, "Cash exit after divided notes fail!"},
        {0x9000, "Command frame is not correct!"},
        {0x9001, "Parameter is not correct!"},
        {0x9002, "Check CRC fail."},
        {0x9003, "Command is not support."},
    };
    // 0x200 to 0x299: the reject code is the last two hexadecimal digits read as decimal.
    if (code >= 0x200 && code <= 0x299 && (code & 0x0F) <= 9 && ((code >> 4) & 0x0F) <= 9) {
        char text[48];
        // Example: 0x215 gives "reject code is 15;". 0x20A fails the digit test above and, not
        // being in the table, gives "".
        std::snprintf(text, sizeof text, "Can not identify, reject code is %02X;", code & 0xFF);
        return text;
    }
    const auto it = kTexts.find(code);
    return it == kTexts.end() ? std::string{} : it->second;
}

// Bits are tested in table order, so names come low bit first. Bits not in the table, such as
// 0x0040 or 0x4000, add nothing.
std::vector<std::string> sensorNames(unsigned short sensors) {
    static const std::pair<unsigned short, const char*> kBits[] = {
        {0x0001, "AL_L"},    {0x0002, "AL_R"},  {0x0004, "CBEntry"},
        {0x0008, "Entry"},   {0x0010, "CIS_F"}, {0x0020, "CIS_B"},
        {0x0080, "CBExist"}, {0x1000, "DIV_F"}, {0x2000, "DIV_B"},
    };
    std::vector<std::string> names;
    for (const auto& [bit, name] : kBits)
        if (sensors & bit) names.emplace_back(name);
    return names;
}

// The low four bits choose at most one state text (values 4-7 and 9-15 add none). Bits 0x30 give a
// mode only when exactly one of them is set. 0x0100, 0x0200 and 0x0400 each add a text on their
// own. Example: 0x0213 gives "ready to accept cash", "Test Mode" and "CashBox is full".
std::vector<std::string> stateTexts(unsigned short state) {
    std::vector<std::string> texts;
    switch (state & 0x0F) {
        case 0x0:
            texts.emplace_back("Machine is idle.");
            break;
        case 0x1:
            texts.emplace_back("Machine is busy.");
            break;
        case 0x2:
            texts.emplace_back("Machine in the error state.");
            break;
        case 0x3:
            texts.emplace_back("Machine is ready to accept cash.");
            break;
        case 0x8:
            texts.emplace_back("Machine had recevied cash and waiting for get cash info command .");
            break;
        default:
            break;
    }
    if ((state & 0x30) == 0x10) texts.emplace_back("Test Mode");
    if ((state & 0x30) == 0x20) texts.emplace_back("Tired Mode");
    if (state & 0x0100) texts.emplace_back("Cash in the entrance");
    if (state & 0x0200) texts.emplace_back("CashBox is full");
    if (state & 0x0400) texts.emplace_back("CashBox is not exist.");
    return texts;
}

}  // namespace vr31cli
