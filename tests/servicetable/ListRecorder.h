// A ReadSections target for tests: keeps the items and the order of the calls it got.
#pragma once

#include <string>
#include <vector>

#include "servicetable/TIniFile.h"

namespace servicetable {

class ListRecorder : public StringListTarget {
public:
    void BeginUpdate() override { calls.push_back("begin"); }
    void EndUpdate() override { calls.push_back("end"); }
    void Clear() override {
        calls.push_back("clear");
        items.clear();
    }
    void Append(const std::string& item) override {
        calls.push_back("append " + item);
        items.push_back(item);
    }

    std::vector<std::string> items;
    std::vector<std::string> calls;
};

// Bytes shown one line per line, with CR, control and high bytes escaped, so that a
// failed comparison shows a readable line diff.
inline std::string Escaped(const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace servicetable
