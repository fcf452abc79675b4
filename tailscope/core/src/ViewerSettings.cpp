// Keys of TAILSCOPE.ini as the settings table names them; the flags are "8" for on, "0" for off.
#include "tailscope/ViewerSettings.h"

#include "kova/profile.h"

namespace tailscope {

namespace profile = kova::profile;

namespace {

// Reads the keys "0", "1", ... in turn. A missing key reads as "*", which ends the list, and that
// "*" is kept as the last entry. At most 1000 entries are read. Section2's defaults give ERROR,
// WARNING, INFO, *.
std::vector<std::string> starTerminatedList(const std::string& section, const std::string& file) {
    std::vector<std::string> list;
    for (int i = 0; i < 1000; ++i) {
        std::string v = profile::getString(section, std::to_string(i), "*", file);
        list.push_back(v);
        if (v == "*") break;
    }
    return list;
}

}  // namespace

int ViewerSettings::maxSize() const {
    // A missing key reads as 0, as do the other integer settings below.
    return profile::getInt("MaxSize", "MAXSIZE", 0, path());
}
int ViewerSettings::historyDepth() const {
    return profile::getInt("HistoryDepth", "EditBoxNum", 0, path());
}
bool ViewerSettings::autoScroll() const {
    // Only "8" means on; a missing key or any other value reads as off.
    return profile::getString("AUTOSCROLL", "Flag", "0", path()) == "8";
}
bool ViewerSettings::alwaysOnTop() const {
    return profile::getString("EXSITONTOP", "Flag", "0", path()) == "8";
}
int ViewerSettings::filterType() const {
    return profile::getInt("FilterConditon", "CheckedItem1", 0, path());
}
int ViewerSettings::filterValue() const {
    return profile::getInt("FilterConditon", "CheckedItem2", 0, path());
}
std::vector<std::string> ViewerSettings::filterTypes() const {
    return starTerminatedList("FilterType", path());
}
// Filter types count from 0 but sections from 1: type 0 reads Section1.
std::vector<std::string> ViewerSettings::filterValues(int type) const {
    return starTerminatedList("Section" + std::to_string(type + 1), path());
}

bool ViewerSettings::setHistoryDepth(int depth) {
    return profile::writeString("HistoryDepth", "EditBoxNum", std::to_string(depth).c_str(),
                                path());
}
bool ViewerSettings::setAutoScroll(bool on) {
    return profile::writeString("AutoScroll", "Flag", on ? "8" : "0", path());
}
bool ViewerSettings::setAlwaysOnTop(bool on) {
    return profile::writeString("ExsitOnTop", "Flag", on ? "8" : "0", path());
}
// The value index is written only if the type index was written.
bool ViewerSettings::setFilterIndexes(int type, int value) {
    return profile::writeString("FilterConditon", "CheckedItem1", std::to_string(type).c_str(),
                                path()) &&
           profile::writeString("FilterConditon", "CheckedItem2", std::to_string(value).c_str(),
                                path());
}

// Defaults are written only when the file does not exist. If the existence check itself fails,
// exists returns false and the defaults are written. The writes stop at the first one that fails,
// and the result reports whether all of them succeeded.
bool ViewerSettings::writeDefaultsWhenMissing() const {
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) return true;
    return profile::replaceSection("MaxSize", {"MAXSIZE=5000"}, path()) &&
           profile::replaceSection("HistoryDepth", {"EditBoxNum=5000"}, path()) &&
           profile::replaceSection("FilterType", {"0=All records", "1=Level word", "2=Device name"},
                                   path()) &&
           profile::replaceSection("Section1", {"0=*"}, path()) &&
           profile::replaceSection("Section2", {"0=ERROR", "1=WARNING", "2=INFO", "3=*"}, path()) &&
           profile::replaceSection("Section3", {"0=*"}, path());
}

}  // namespace tailscope
