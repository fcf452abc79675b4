// Identifiers of the viewer's commands, popups and dialog controls: the keys by which a language
// file replaces their texts (a command by its identifier, a popup by "|position").
#pragma once

namespace tailscope::ids {

enum Command : unsigned {
    Open = 101,
    StopReceiving = 102,
    RealTimeAccept = 103,
    Exit = 104,
    Find = 201,
    Filter = 202,
    ClearDisplay = 203,
    Font = 301,
    HistoryDepth = 302,
    LanguageDefault = 310,  // the language files follow from 311
    AutoScroll = 401,
    AlwaysOnTop = 402,
    About = 501,
};

// Controls shared by the dialogs.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
// FILTER
inline constexpr int kFilterReset = 1001;
inline constexpr int kFilterIntro = 1002;
inline constexpr int kFilterTypeLabel = 1003;
inline constexpr int kFilterValueLabel = 1004;
// HISTORYDEPTH
inline constexpr int kDepthDefault = 1101;
inline constexpr int kDepthNote = 1102;
// INFOFIND
inline constexpr int kFindLabel = 1201;
// INF0ABOUT
inline constexpr int kAboutName = 1301;
inline constexpr int kAboutVersion = 1302;

}  // namespace tailscope::ids
