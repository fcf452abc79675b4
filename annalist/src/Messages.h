// The texts the log server writes to its diagnostic file and shows for fatal conditions, kept
// in one place so that every one of them appears exactly once. printf-style patterns.
#pragma once

namespace annalist::msg {

// Registration.
inline constexpr char kAlreadyInitialised[] =
    "本次连接已经初始化过了,一次CoCreateInstance()只能对应一次hrInitLog()! LogID: %s";
inline constexpr char kTooManyClients[] = "最多允许%d个进程同时写日志";
inline constexpr char kNoDeviceName[] =
    "初始化日志组件时没传入模块名。当前传入的配置为ID:%s。日志中使用默认的设备名：未指定设备名。";
inline constexpr char kDeviceNameTooLong[] =
    "初始化日志组件时传入模块名过长，取前50位长，为%s。当前传入的配置为ID:%s";
inline constexpr char kDefaultDeviceName[] = "未指定设备名";
inline constexpr char kOutOfMemory[] = "内存分配失败，没有足够的内存了";

// Writers.
inline constexpr char kNoDirectoryNoLog[] = "文件%s所在目录不能创建,将不会记录日志";
inline constexpr char kNoDirectoryUseDefault[] = "不能创建文件%s所在目录,日志将记入缺省目录";
inline constexpr char kFileUnusableCode[] = "文件%s不能操作,原因是:%d";
inline constexpr char kFileUnusableText[] = "文件%s不能操作,原因是:%s";
inline constexpr char kMutexTimeout[] = "等待文件互斥超时:WAIT_TIMEOUT,原因是:%s";
inline constexpr char kMutexFailed[] = "等待文件互斥出错:WAIT_FAILED,原因是:%s";
inline constexpr char kMutexAbandoned[] = "等待文件互斥出错,原因是:%s";
inline constexpr char kQueueFull[] =
    "queue of %s full (%zu bytes waiting): records are refused until it is written";
inline constexpr char kQueueRefused[] = "%zu records refused while the queue of %s was full";
inline constexpr char kBatchFailed[] = "batch of %zu records lost: writing %s failed: %s";
inline constexpr char kBatchLost[] =
    "batch of %zu records lost: not written to %s, the file is left as it was";
inline constexpr char kDiskShort[] =
    "硬盘%s空间不足\n将删除最早的10个txt日志文件。\n请清理硬盘该分区";

// Forwarding to the system journal (each once per episode, never once per record).
inline constexpr char kJournalFailed[] =
    "journal forwarding failed: %s; the records stay in the log files, further failures are "
    "counted";
inline constexpr char kJournalBack[] =
    "journal forwarding works again: %llu records were not forwarded";
inline constexpr char kJournalUnsent[] =
    "journal forwarding ended: %llu records were not forwarded";
inline constexpr char kJournalQueueFull[] =
    "%llu records not forwarded to the journal: its queue was full";

// Fatal conditions of the server process.
inline constexpr char kConfigMissing[] = "Can not find %s\n";
inline constexpr char kConfigMissingCaption[] = "error";
inline constexpr char kCrash[] = "UnHandledException occored!!!";
inline constexpr char kCrashCaption[] = "KovaAnnalist";

}  // namespace annalist::msg
