// The steps of a custom aging script: what each palette code does, and the script the user
// assembles from palette texts (the step code is a text's first character).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vr31bench/Texts.h"

namespace vr31bench {

struct AgingStep {
    enum Kind {
        Part,  // iCommand_0 with `part` and `action`
        Pole,  // iCommand_4 with `pole`
        Wait,  // a wait that ends early when the test is stopped
        Sleep  // one short sleep
    };
    Kind kind = Part;
    int part = 0;
    int action = 0;
    char pole = '0';
    std::chrono::milliseconds time{0};
};

// The step of a code '1'..'9', 'A'..'N'; nullopt for any other character.
std::optional<AgingStep> agingStep(char code);

// The palette: the page-3 texts 3 to 25 of the current language whose first character is a
// step code.
std::vector<std::string> agingPalette(const CTexts& texts);

// The script: palette texts in order. Editing is appending and deleting entries.
class CAgingScript {
  public:
    struct Entry {
        std::string text;
        AgingStep step;
    };
    // Appends a palette text; false (nothing appended) when it starts with no step code.
    bool append(const std::string& text);
    void removeAt(std::size_t index);
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<std::string> texts() const;

  private:
    std::vector<Entry> entries_;
};

}  // namespace vr31bench
