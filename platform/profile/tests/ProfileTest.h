// Shared fixture of the profile tests: a temporary root holding the files, helpers to write and
// read raw bytes, and the ANSI code page pinned to UTF-8 unless a test chooses another.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kova/error.h"
#include "kova/profile.h"
#include "kova/testsupport/TempRoot.h"
#include "kova/text.h"

namespace kova::profile::testing {

class ProfileTest : public testsupport::RootedTest {
  protected:
    void SetUp() override { text::setAnsiCodePageOverride(text::kCodePageUtf8); }
    void TearDown() override { text::setAnsiCodePageOverride(0); }

    std::string path(const std::string& name = "test.ini") const {
        return (root() / name).string();
    }
    std::u16string path16(const std::string& name = "test.ini") const {
        return text::utf8ToUtf16(path(name));
    }

    void writeRaw(const std::string& file, std::string_view bytes) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string readRaw(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

}  // namespace kova::profile::testing
