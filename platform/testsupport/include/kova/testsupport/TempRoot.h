// Test helpers: a fresh temporary system root per test, and waiting for a condition instead of
// sleeping. Only tests link this library.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace kova::testsupport {

// Creates a new folder under $TMPDIR, points KOVA_ROOT at it for the life of the object and
// removes it afterwards, so no test ever touches the machine's real system root.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// A fixture whose every test runs in its own system root.
class RootedTest : public ::testing::Test {
  protected:
    const std::filesystem::path& root() const { return root_.path(); }

  private:
    TempRoot root_;
};

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The folder holding the test executables and the programs built beside them.
std::filesystem::path buildBinDir();

// The processes running `executable` (by the path /proc shows for them), e.g. a test's own copy
// of a server, to check that it ended.
std::set<int> processesRunning(const std::filesystem::path& executable);

}  // namespace kova::testsupport
