// Test helpers: running a program to completion, and the build folders of the test binaries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kova::com::test {

// Runs argv[0] with the test's environment; returns its exit code (-signal when killed) and
// what it wrote to standard output and error.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

std::filesystem::path binDir();
std::filesystem::path libDir();

}  // namespace kova::com::test
