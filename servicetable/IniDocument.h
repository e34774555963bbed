// The service table in memory: the INI dialect of "services.ini" parsed from bytes and
// written back to bytes, with indexed name lookup. No file access happens here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace servicetable {

// One line of a section. A key has the text before the first "=" as its name and the text
// after it as its value; a line without "=" is kept with an empty name and the whole line
// as its value; a comment line (";...") is kept whole as the name of a comment entry.
struct IniEntry {
    std::string name;
    std::string value;
    bool comment = false;

    friend bool operator==(const IniEntry&, const IniEntry&) = default;
};

// A section opened by a "[name]" header, or the block of comment lines at the top of the
// file (before the first header), which is named after its first comment line and is
// written back without brackets.
struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
    bool leadingComments = false;

    friend bool operator==(const IniSection&, const IniSection&) = default;
};

// Names compare equal when they have the same length and the same bytes once ASCII a-z
// are folded to A-Z; every other byte, 0x80 and above included, equals only itself.
bool SameName(std::string_view a, std::string_view b);

// A hash of a name that is the same for names that SameName takes for one.
std::size_t FoldedHash(std::string_view name);

// Lookups never find an empty name or one that begins with ";".
bool Addressable(std::string_view name);

// A value as a lookup gives it: without one pair of matching quotes (" or ') around it.
std::string_view StripQuotes(std::string_view value);
// The value to store so that a lookup gives `value` back, its blanks and control bytes at
// the ends aside (a stored value loses them): inside one more pair of quotes when it begins
// and ends with the same quote, which StripQuotes then takes off.
std::string ProtectQuotes(std::string_view value);
// A value read as a flag: `def` when it is empty, else whether it begins with "1".
bool FlagValue(std::string_view value, bool def);

// One line of a table as the dialect reads it, blanks and control bytes at its ends gone.
struct IniLine {
    enum class Kind {
        Header,   // "[name]": `name` is the text between the brackets
        Key,      // "name=value": both trimmed, split at the first "="
        Comment,  // ";...": `name` is the whole line
        Text,     // any other line: `value` is the whole line
    };
    Kind kind = Kind::Text;
    std::string_view name;
    std::string_view value;
};

// The lines of a table's bytes, one at a time, as every reader of the dialect splits and
// reads them: a leading UTF-8 byte-order mark dropped, lines split at LF, CR and CR LF,
// empty lines skipped. The views point into the bytes given.
class IniLines {
public:
    explicit IniLines(std::string_view bytes);
    // Whether the bytes began with a byte-order mark.
    bool byteOrderMark() const { return byteOrderMark_; }
    // The next line that holds more than blanks; false at the end of the bytes.
    bool Next(IniLine& line);

private:
    const char* p_;
    const char* end_;
    bool lfOnly_;
    bool byteOrderMark_ = false;
};

// The whole table. Sections keep their file order and may repeat names; entries keep
// their order and may repeat keys. Lookups give the first section of a name and, inside
// it, the first key of a name, as a scan from the start would, through an index.
class IniDocument {
public:
    // Splits at LF, CR and CR LF, drops a leading UTF-8 byte-order mark (remembering it)
    // and reads every line as the dialect says. Never fails: any bytes make a table.
    static IniDocument Parse(std::string_view bytes);

    // The table as file bytes: LF line ends, one empty line between sections, the
    // byte-order mark in front when one was ever read. No sections give 0 bytes.
    std::string Serialize() const;

    const std::vector<IniSection>& Sections() const { return sections_; }

    // The first section / key of that name, or null. An empty name or one that begins
    // with ";" finds nothing.
    const IniSection* FindSection(std::string_view name) const;
    const IniEntry* FindKey(std::string_view section, std::string_view key) const;

    enum class WriteResult {
        Stored,        // the key now holds the value
        NotAddressed,  // empty section or key name, or a section name beginning with ";"
        LineBreak,     // a name or the value holds CR or LF; nothing changed
    };
    // Replaces the value of the first key of that name in the first section of that name,
    // appending the section and/or the key when missing. Only Stored changes the table.
    WriteResult SetString(std::string_view section, std::string_view key, std::string_view value);

    // Removes the first section of that name with all its entries. False when none is
    // found (the table is unchanged).
    bool EraseSection(std::string_view name);

    // Makes the table equal to Parse(written), where `written` is what Serialize() gave
    // for the table as it is now; the byte-order mark stays remembered. Stored values
    // lose the blanks at their ends this way. Cheap when only the last SetString has
    // not been brought into that form yet; otherwise parses `written`.
    void Reparse(std::string_view written);
    // Reparse(Serialize()): the table as a rewrite would leave it, without the rewrite.
    void Settle();
    // Makes the table Parse(bytes), whatever changes it holds; the byte-order mark stays
    // remembered.
    void Restore(std::string_view bytes);

private:
    struct FoldedHasher {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return FoldedHash(name); }
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
    };
    // One key of a section in its index: the folded hash of its name and its position.
    struct KeySlot {
        uint32_t hash;
        uint32_t entry;
        friend bool operator<(KeySlot a, KeySlot b) {
            return a.hash != b.hash ? a.hash < b.hash : a.entry < b.entry;
        }
    };
    static constexpr uint32_t kNone = UINT32_MAX;

    uint32_t SectionIndex(std::string_view name) const;
    uint32_t KeyIndex(uint32_t section, std::string_view key) const;
    void IndexKeys(uint32_t section);
    void BuildIndex();
    bool NormalizeEntry(uint32_t section, uint32_t entry);
    void NoteChange(uint32_t section, uint32_t entry);

    std::vector<IniSection> sections_;
    bool byteOrderMark_ = false;

    // Section name (compared folded) -> position of the first section of that name.
    std::unordered_map<std::string, uint32_t, FoldedHasher, FoldedEqual> sectionIndex_;
    // Per section, parallel to sections_: its keys ordered by name hash and then by
    // position, so among the keys of one hash the first that matches is the first key.
    std::vector<std::vector<KeySlot>> keyIndex_;

    // Changes made since the table was last in parsed form: none, one entry (the common
    // case after a successful rewrite) or too many to track.
    enum class Pending : uint8_t { None, OneEntry, All };
    Pending pending_ = Pending::None;
    uint32_t pendingSection_ = 0;
    uint32_t pendingEntry_ = 0;
};

}  // namespace servicetable
