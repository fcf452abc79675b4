// Public interface of the banknote deposit module driver: the class OVR31Dev with one method per
// module command, and the records its callers own. This header is all a client program needs;
// it pulls in no other project header and no platform header, and holds no implementation.
#pragma once

#include <cstddef>

#if defined(VR31DRIVER_BUILDING)
#define VR31DRIVER_API __attribute__((visibility("default")))
#else
#define VR31DRIVER_API
#endif

// Result of every command. The method zeroes it before use.
struct tReturnData {
    // 0 success, 1 failure of any kind (time-out, link error, malformed reply), 17 the module
    // answered XON (DLE DC1), 19 it answered XOFF (DLE DC3). Also the method's return value.
    int iResult;
    // First reply byte in lower case: 's' executed, 'e' executed with an error.
    char cStatus;
    // The module's error or result code (reply bytes 1 and 2, low byte first).
    unsigned int uiErrorCode;
    // One bit per sensor (reply bytes 3 and 4, low byte first).
    unsigned short usSensor;
    // Machine state (reply bytes 5 and 6): low nibble 0 idle, 1 busy, 2 error, 3 ready to
    // receive, 8 note information waiting; bits 4-5 mode (0x10 test, 0x20 aging); high byte
    // bit 0 notes in the entry slot, bit 1 cashbox full, bit 2 cashbox missing.
    unsigned short usMacState;
    // Reply data after the 7-byte header.
    unsigned char ucData[2048];
    unsigned int uiDataLen;
    // Milliseconds the exchange took; filled also when it failed.
    unsigned int uiUseTime;
};

// Information on the note(s) last taken in, filled by iCommand_Q. Strings are written without
// terminator into a record that iCommand_Q zeroes first, so they read as C strings as long as
// they are shorter than their field.
struct tRecogniseInfo {
    // 0 not filled, 1 one note (the fields below up to szPosition), 2 a list of notes
    // (szNoteList, uiNoteCount), 3 a text reply (szText), 4 the module returned no data.
    int iKind;
    // Kind 1.
    unsigned char ucAccepted;  // 1 accepted, 0 rejected
    char szDenomination[20];   // e.g. "CNY_100A": currency, face value, version letter
    char szCurrency[11];       // three-letter code, empty for an unknown currency byte
    unsigned int uiValue;      // face value
    unsigned int uiLength;     // note length reported by the module
    char cRejectTag;           // 'R' when rejected
    char szRejectCode[9];      // reject code as two lower-case hexadecimal digits
    char cPositionTag;         // 'P' when the module reported the facing
    char szPosition[3];        // facing as two lower-case hexadecimal digits
    // Kinds 2 and 3 share this storage.
    union {
        char szNoteList[30][50];  // kind 2: one denomination text per note
        char szText[2048];        // kind 3: the reply text grouped 2-4-4-4-rest with '-'
    };
    unsigned int uiNoteCount;  // kind 2: number of entries in szNoteList
};

// Contact image sensor parameters, filled by iCommand_6 (defaults 250, 150, 750, 3, 750, 1 when
// the module cannot be asked).
struct tCISPara {
    unsigned int uiIL;
    unsigned int uiIW;
    unsigned int uiML;
    unsigned int uiMN;
    unsigned int uiTL;
    unsigned int uiTN;
};

// The driver. Every OVR31Dev talks over the one link of the process, which exists from library
// load to unload; an object holds no state of its own, so objects may be created, copied and
// destroyed freely. Methods may be called from several threads: exchanges are serialised.
// A second thread may call iStopWait to release an exchange or iWaitXonXoff that is waiting.
class VR31DRIVER_API OVR31Dev {
  public:
    OVR31Dev();
    OVR31Dev(const OVR31Dev&);
    OVR31Dev& operator=(const OVR31Dev&);
    virtual ~OVR31Dev();

    // ---- The link ------------------------------------------------------------------------
    // Settings come from Setting.ini beside the running executable:
    //   [VR31]    COMMTYPE (1 serial, 2 USB), ComID, ComBaud, Parity (0 none, 1 odd, 2 even)
    //   [VR31USB] DeviceGUID, SendPipes, RecvPipes, ExtendStr ("VID:0471,PID:0122")
    // Opening returns 0 or 1; opening while open closes the old link first. A missing setting
    // reports "获取参数失败！" through the message handler and returns 1.
    int iOpenComm();
    // kind 0 takes the kind from Setting.ini; 1 serial, 2 USB. (The spelling is the
    // interface's own.)
    int iOpneComm(int kind);
    // A non-zero baud replaces ComBaud whenever the resulting link is serial.
    int iOpenComm(int kind, unsigned long baud);
    // Opens the serial link on COM `port` with the given rate and parity (0 none, 1 odd,
    // 2 even) without reading Setting.ini, for programs that name the port themselves.
    int iOpenSerial(int port, unsigned long baud, int parity = 0);
    void vCloseComm();
    // The kind of link exchanges go to: 1 serial, 2 USB (what the last open chose, open or not).
    int iLinkKind() const;
    // Waits up to timeoutMs for an XON (17) or XOFF (19) the module sends on its own; 1 otherwise.
    int iWaitXonXoff(unsigned int timeoutMs);
    // From another thread: ends the exchange or iWaitXonXoff waiting when it is called, which
    // then returns 1; a call that begins later is not affected. Returns 0 once the waiting call
    // has let go, at the latest about 50 ms later.
    int iStopWait();

    // Receives the texts the driver would show in a message box (UTF-8). Without a handler,
    // or with nullptr, they go to standard error. The handler may be called from any thread
    // that opens the link.
    using tMessageHandler = void (*)(const char* text, void* context);
    static void vSetMessageHandler(tMessageHandler handler, void* context);

    // ---- Commands: every method fills *ret and returns ret->iResult -------------------------
    int iCommand_T(tReturnData* ret);  // initialise the module
    int iCommand_A(tReturnData* ret);  // machine state and sensors
    int iCommand_V(tReturnData* ret);  // prepare to receive notes
    int iCommand_E(tReturnData* ret);  // leave the prepared state
    // Note information of the note(s) taken in; *info is zeroed first. A reply whose note data
    // is cut short or lists more than 30 notes is malformed: the result is 1 and *info stays
    // zeroed.
    int iCommand_Q(tReturnData* ret, tRecogniseInfo* info);
    int iCommand_M(tReturnData* ret);  // deposit: the note goes to the cashbox
    int iCommand_C(tReturnData* ret);  // cancel: the note is returned
    int iCommand_G(tReturnData* ret);  // serial-number image of the last note
    int iCommand_R(tReturnData* ret);  // restart the module program (before a download)
    int iCommand_F(tReturnData* ret);
    int iCommand_J(char which, tReturnData* ret);  // '0' calibration 1, '1' calibration 2
    int iCommand_m(char mode, tReturnData* ret);   // '1' test mode, '0' normal mode
    int iCommand_r(char which, tReturnData* ret);  // version: '0' main board, '1' algorithm
    int iCommand_s(char rate, tReturnData* ret);   // module baud: '1' 115200, '0' 19200
    int iCommand_B(char where, tReturnData* ret);  // clear objects: '0' out, '1' into the box
    int iCommand_4(char action,
                   tReturnData* ret);  // pressing pole: '0' push, '1' retract, '2' reset
    // Drives one part: part 0 main motor, 1 aligning motor, 2 pressing motor, 3 entry motor,
    // 4 entry electromagnet; action 0 stop/release, 1 clockwise, 2 anticlockwise, 3 open,
    // 4 close. Values above 4 return 1 and send nothing.
    int iCommand_0(int part, int action, tReturnData* ret);
    // One block of image data of a channel; retried until the module echoes the block number,
    // which is removed from ucData.
    int iCommand_5(char channel, unsigned char block, tReturnData* ret);
    // The whole image of a channel in one long reply, written to buffer (the image data from
    // its start) with its length in count. The whole reply frame passes through the buffer:
    // bufferSize must be at least the image size + 15, else the reply is refused (result 1).
    int iCommand_5(char channel, tReturnData* ret, unsigned char* buffer, unsigned int bufferSize,
                   unsigned int& count);
    // As above for callers without a size: the buffer must hold kLongReplyMax bytes, the
    // largest reply the frame's 16-bit length allows.
    int iCommand_5(char channel, tReturnData* ret, unsigned char* buffer, unsigned int& count);
    static constexpr unsigned int kLongReplyMax = 65535 + 7;
    // Image sensor parameters; the defaults when the command fails or is refused.
    int iCommand_6(tReturnData* ret, tCISPara* para);
    // One record of the module's log (the last record is followed by data FF FF FF FF).
    int iCommand_l(unsigned int record, tReturnData* ret);
    // Firmware download frame, serial link only: mode 0 start (0x1E), 1 data block (0x1C),
    // 2 end (0x1D); any other mode sends nothing and returns 0. data may be null when count is 0.
    int iCommand_d(unsigned char mode, const unsigned char* data, unsigned int count,
                   tReturnData* ret);
    // Any command, without or with data (at most 241 bytes), with the given time-out in ms.
    int iCommand_Code(char command, unsigned int timeoutMs, tReturnData* ret);
    int iCommand_Code(char command, const unsigned char* data, unsigned int count,
                      unsigned int timeoutMs, tReturnData* ret);

  private:
    int iGetCashDeno(const unsigned char* pair, char* text);
    int iGetCashNation(unsigned char currency, char* text);
    unsigned int uiGetCashValuta(unsigned char valueByte, unsigned int& value);
};
