// TAILSCOPE.ini: the history bound and depth, auto scroll, always on top, the filter's type and
// value indexes (read), and the filter type names and values offered by the filter dialog.
// Every setter writes its key at once. Thread-safe as the profile functions are.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tailscope {

class ViewerSettings {
  public:
    explicit ViewerSettings(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

    int maxSize() const;  // 0 when missing
    int historyDepth() const;
    bool autoScroll() const;
    bool alwaysOnTop() const;
    int filterType() const;
    int filterValue() const;
    // The type list of the filter dialog: names of FilterType "0", "1", ... up to the first
    // missing key, then "*".
    std::vector<std::string> filterTypes() const;
    // The values for type `type`: section "Section<type+1>", same rule.
    std::vector<std::string> filterValues(int type) const;

    bool setHistoryDepth(int depth);
    bool setAutoScroll(bool on);
    bool setAlwaysOnTop(bool on);
    bool setFilterIndexes(int type, int value);

    // Writes a starting file (bound 5000, filter types and values) when none exists.
    bool writeDefaultsWhenMissing() const;

  private:
    std::string path() const { return file_.string(); }
    std::filesystem::path file_;
};

}  // namespace tailscope
