// Reads the values a property check is made of out of raw bytes, the same way for the
// fuzzers (on libFuzzer's inputs) and for the unit tests (on the sample files those inputs
// were kept as). Header-only, so that the fuzz build, with its own compiler, uses it as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace testsupport {

// Takes values from the front of the bytes. Past the end every value reads as zero or
// empty, so any input, however short, makes values.
class FuzzInput {
public:
    explicit FuzzInput(std::string_view bytes) : rest_(bytes) {}

    bool Empty() const { return rest_.empty(); }

    // The next byte; 0 when none is left.
    std::uint8_t TakeByte() {
        if (rest_.empty()) return 0;
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return byte;
    }

    // An unsigned integer of the next sizeof(T) bytes, least significant first; missing
    // bytes count as 0.
    template <typename T>
    T TakeInteger() {
        static_assert(std::is_unsigned_v<T>);
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value = static_cast<T>(value | static_cast<T>(static_cast<T>(TakeByte()) << (8 * i)));
        }
        return value;
    }

    // A string of any bytes, as libFuzzer's FuzzedDataProvider reads one: it runs to a
    // backslash followed by any byte but a backslash (both taken, neither kept) or to the
    // end; two backslashes stand for one.
    std::string TakeString() {
        std::string text;
        while (!rest_.empty()) {
            const char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '\\' && !rest_.empty()) {
                const char next = rest_.front();
                rest_.remove_prefix(1);
                if (next != '\\') break;
            }
            text += c;
        }
        return text;
    }

private:
    std::string_view rest_;
};

}  // namespace testsupport
