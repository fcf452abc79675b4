// The longer runs of vr31-cli: a firmware download and a log upload, each with its baud switch
// and the link opened again at the new rate.
#pragma once

#include <string>

#include "Output.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31cli {

// How the link is opened: from Setting.ini, a COM port named on the command line, or USB.
struct LinkChoice {
    enum Kind { FromSettings, Com, Usb } kind = FromSettings;
    int port = 0;
    unsigned long baud = 19200;
    // Opens the link; a non-zero rate replaces the chosen one (serial links only).
    int open(OVR31Dev& dev, unsigned long rate = 0) const;
};

// Restarts the module program, opens the link at 115200, sends the file (".s": S-record lines;
// anything else: a boot image in 512-byte blocks after its length), ends the download and opens
// the link again at 19200. The report holds the last command's result. Refused with a line on
// standard error and result 1, before anything is sent, on a USB link (the module has no
// download over USB) and for a file not named ".s" that is not a boot image (its first words
// 0x41504954 and 0x58535901, 0x58535906 eight bytes before its end).
Report download(OVR31Dev& dev, const LinkChoice& link, const std::string& file);

// The report of a download asked for on a USB link, with its line on standard error.
Report refuseUsbDownload();

// Reads the module's log record by record at 115200 until a record begins FF FF FF FF, writing
// one line of hexadecimal digits per record to `file`, and switches back to 19200.
Report uploadLogs(OVR31Dev& dev, const LinkChoice& link, const std::string& file);

}  // namespace vr31cli
