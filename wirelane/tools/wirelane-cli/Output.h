// What wirelane-cli prints: one record per command or received block, as a line for people or
// as one JSON object on its own line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wirelanecli {

// The meaning of a library result code, e.g. "reachable" or "no echo reply in 4 attempts".
const char* resultMeaning(int code);

class Record {
  public:
    explicit Record(std::string command) : m_command(std::move(command)) {}
    Record& text(const std::string& key, const std::string& value);
    Record& number(const std::string& key, long long value);
    // "length" and "data" (upper-case hex, no spaces).
    Record& block(const char* data, int length);
    // "result" (the code as a number) and "meaning" (resultMeaning unless given).
    Record& result(int code, const char* meaning = nullptr);

    std::string json() const;
    std::string human() const;

  private:
    struct Field {
        std::string key;
        std::string value;
        bool quoted;
    };
    std::string m_command;
    std::vector<Field> m_fields;
};

// Prints the record on its own line and flushes.
void print(const Record& record, bool json);
// Upper-case hex without spaces.
std::string hexText(const char* data, int length);

}  // namespace wirelanecli
