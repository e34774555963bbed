// Parsing, writing and indexed lookup of the service table's INI dialect.
#include "servicetable/IniDocument.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/Bytes.h"

namespace servicetable {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsHeader(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// What a trimmed, non-empty line is.
IniLine ClassifyLine(std::string_view trimmed) {
    if (IsHeader(trimmed)) {
        return IniLine{IniLine::Kind::Header, trimmed.substr(1, trimmed.size() - 2), {}};
    }
    if (trimmed.front() == ';') return IniLine{IniLine::Kind::Comment, trimmed, {}};
    const size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) return IniLine{IniLine::Kind::Text, {}, trimmed};
    return IniLine{IniLine::Kind::Key, common::TrimControls(trimmed.substr(0, eq)),
                   common::TrimControls(trimmed.substr(eq + 1))};
}

// The entry that a line other than a header makes inside a section.
IniEntry EntryOf(const IniLine& line) {
    switch (line.kind) {
        case IniLine::Kind::Comment:
            return IniEntry{std::string(line.name), std::string(), true};
        case IniLine::Kind::Key:
            return IniEntry{std::string(line.name), std::string(line.value), false};
        default:
            return IniEntry{std::string(), std::string(line.value), false};
    }
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    return common::EqualIgnoringAsciiCase(a, b);
}

size_t FoldedHash(std::string_view name) {
    // FNV-1a over the folded bytes.
    uint64_t h = 14695981039346656037ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(common::AsciiUpper(c));
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

bool Addressable(std::string_view name) {
    return !name.empty() && name.front() != ';';
}

std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string ProtectQuotes(std::string_view value) {
    value = common::TrimControls(value);
    if (StripQuotes(value).size() != value.size()) {
        return value.front() + std::string(value) + value.back();
    }
    return std::string(value);
}

bool FlagValue(std::string_view value, bool def) {
    return value.empty() ? def : value.front() == '1';
}

IniLines::IniLines(std::string_view bytes) {
    // The mark counts only at the start of the first line, which is the start of the bytes
    // (none of its bytes is a line break).
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = true;
        bytes.remove_prefix(kByteOrderMark.size());
    }
    p_ = bytes.data();
    end_ = p_ + bytes.size();
    // Most files end their lines with LF alone; those are split with memchr.
    lfOnly_ = bytes.empty() || std::memchr(p_, '\r', bytes.size()) == nullptr;
}

bool IniLines::Next(IniLine& line) {
    while (p_ < end_) {
        const char* lineEnd;
        if (lfOnly_) {
            lineEnd =
                static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
            if (lineEnd == nullptr) lineEnd = end_;
        } else {
            lineEnd = p_;
            while (lineEnd < end_ && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        }
        const std::string_view trimmed =
            common::TrimControls(std::string_view(p_, static_cast<size_t>(lineEnd - p_)));
        p_ = lineEnd;
        if (p_ < end_) p_ += (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ? 2 : 1;
        if (trimmed.empty()) continue;
        line = ClassifyLine(trimmed);
        return true;
    }
    return false;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    IniLines lines(bytes);
    doc.byteOrderMark_ = lines.byteOrderMark();

    // Entries of the open section are gathered here and moved in once the section ends,
    // so every section's entry list is allocated once at its final size.
    std::vector<IniEntry> entries;
    const auto closeSection = [&] {
        if (doc.sections_.empty()) return;
        doc.sections_.back().entries.assign(std::make_move_iterator(entries.begin()),
                                            std::make_move_iterator(entries.end()));
        entries.clear();
    };

    IniLine line;
    while (lines.Next(line)) {
        if (line.kind == IniLine::Kind::Header) {
            closeSection();
            doc.sections_.push_back(IniSection{std::string(line.name), {}});
        } else if (!doc.sections_.empty()) {
            entries.push_back(EntryOf(line));
        } else if (line.kind == IniLine::Kind::Comment) {
            // The first comment line before any header opens the leading comment block.
            doc.sections_.push_back(IniSection{std::string(line.name), {}, true});
        }
        // Any other line before the first header and the first comment line is dropped.
    }
    closeSection();
    doc.BuildIndex();
    return doc;
}

std::string IniDocument::Serialize() const {
    if (sections_.empty()) return std::string();

    size_t size = byteOrderMark_ ? kByteOrderMark.size() : 0;
    for (const IniSection& section : sections_) {
        size += section.name.size() + 4;
        for (const IniEntry& entry : section.entries) {
            size += entry.name.size() + entry.value.size() + 2;
        }
    }

    std::string out;
    out.reserve(size);
    if (byteOrderMark_) out += kByteOrderMark;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const IniSection& section = sections_[i];
        if (section.leadingComments) {
            out += section.name;
        } else {
            out += '[';
            out += section.name;
            out += ']';
        }
        out += '\n';
        for (const IniEntry& entry : section.entries) {
            out += entry.name;
            if (!entry.comment) {
                out += '=';
                out += entry.value;
            }
            out += '\n';
        }
        if (i + 1 < sections_.size() && !section.leadingComments) out += '\n';
    }
    return out;
}

uint32_t IniDocument::SectionIndex(std::string_view name) const {
    if (!Addressable(name)) return kNone;
    const auto it = sectionIndex_.find(name);
    return it == sectionIndex_.end() ? kNone : it->second;
}

uint32_t IniDocument::KeyIndex(uint32_t section, std::string_view key) const {
    if (!Addressable(key)) return kNone;
    const std::vector<IniEntry>& entries = sections_[section].entries;
    const std::vector<KeySlot>& keys = keyIndex_[section];
    const auto hash = static_cast<uint32_t>(FoldedHash(key));
    for (auto it = std::lower_bound(keys.begin(), keys.end(), KeySlot{hash, 0});
         it != keys.end() && it->hash == hash; ++it) {
        if (SameName(entries[it->entry].name, key)) return it->entry;
    }
    return kNone;
}

const IniSection* IniDocument::FindSection(std::string_view name) const {
    const uint32_t s = SectionIndex(name);
    return s == kNone ? nullptr : &sections_[s];
}

const IniEntry* IniDocument::FindKey(std::string_view section, std::string_view key) const {
    const uint32_t s = SectionIndex(section);
    if (s == kNone) return nullptr;
    const uint32_t e = KeyIndex(s, key);
    return e == kNone ? nullptr : &sections_[s].entries[e];
}

void IniDocument::IndexKeys(uint32_t section) {
    const std::vector<IniEntry>& entries = sections_[section].entries;
    std::vector<KeySlot>& keys = keyIndex_[section];
    keys.clear();
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].comment && Addressable(entries[i].name)) {
            keys.push_back(KeySlot{static_cast<uint32_t>(FoldedHash(entries[i].name)), i});
        }
    }
    std::sort(keys.begin(), keys.end());
}

void IniDocument::BuildIndex() {
    sectionIndex_.clear();
    sectionIndex_.reserve(sections_.size());
    keyIndex_.assign(sections_.size(), {});
    for (uint32_t s = 0; s < sections_.size(); ++s) {
        const std::string& name = sections_[s].name;
        // The first section of a name stays in the index; later ones are not entered.
        if (Addressable(name)) sectionIndex_.try_emplace(name, s);
        IndexKeys(s);
    }
}

void IniDocument::NoteChange(uint32_t section, uint32_t entry) {
    if (pending_ == Pending::None) {
        pending_ = Pending::OneEntry;
        pendingSection_ = section;
        pendingEntry_ = entry;
    } else if (pending_ == Pending::OneEntry &&
               (pendingSection_ != section || pendingEntry_ != entry)) {
        pending_ = Pending::All;
    }
}

IniDocument::WriteResult IniDocument::SetString(std::string_view section, std::string_view key,
                                                std::string_view value) {
    // A name or value with a line break would come back from the file as several lines.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        return WriteResult::LineBreak;
    }
    // A section under a ";" name could never be found again, and its name line would be
    // read back as a comment line; it is not made, as for the empty name.
    if (!Addressable(section) || key.empty()) return WriteResult::NotAddressed;

    uint32_t s = SectionIndex(section);
    if (s == kNone) {
        s = static_cast<uint32_t>(sections_.size());
        sections_.push_back(IniSection{std::string(section), {}});
        keyIndex_.emplace_back();
        sectionIndex_.emplace(std::string(section), s);
    }
    std::vector<IniEntry>& entries = sections_[s].entries;
    uint32_t e = KeyIndex(s, key);
    if (e != kNone) {
        entries[e].value.assign(value);
    } else {
        e = static_cast<uint32_t>(entries.size());
        entries.push_back(IniEntry{std::string(key), std::string(value), false});
        if (Addressable(key)) {
            // The new entry comes after every other, so it goes last among its hash.
            std::vector<KeySlot>& keys = keyIndex_[s];
            const KeySlot slot{static_cast<uint32_t>(FoldedHash(key)), e};
            keys.insert(std::upper_bound(keys.begin(), keys.end(), slot), slot);
        }
    }
    NoteChange(s, e);
    return WriteResult::Stored;
}

bool IniDocument::EraseSection(std::string_view name) {
    const uint32_t s = SectionIndex(name);
    if (s == kNone) return false;

    sections_.erase(sections_.begin() + s);
    keyIndex_.erase(keyIndex_.begin() + s);
    // Tracked positions are no longer valid.
    if (pending_ != Pending::None) pending_ = Pending::All;

    auto erased = sectionIndex_.end();
    for (auto it = sectionIndex_.begin(); it != sectionIndex_.end(); ++it) {
        if (it->second > s) {
            --it->second;
        } else if (it->second == s) {
            erased = it;
        }
    }
    // A later section of the same name, if any, is now the first of that name.
    for (uint32_t next = s; next < sections_.size(); ++next) {
        if (SameName(sections_[next].name, erased->first)) {
            erased->second = next;
            return true;
        }
    }
    sectionIndex_.erase(erased);
    return true;
}

bool IniDocument::NormalizeEntry(uint32_t section, uint32_t entry) {
    IniEntry& current = sections_[section].entries[entry];
    if (current.comment) return true;

    // The entry's line as Serialize() wrote it, read back as Parse() would read it.
    std::string line;
    line.reserve(current.name.size() + current.value.size() + 1);
    line += current.name;
    line += '=';
    line += current.value;
    const std::string_view trimmed = common::TrimControls(line);
    // A line that reads as a header splits the section: left to a full parse.
    if (IsHeader(trimmed)) return false;

    IniEntry parsed = EntryOf(ClassifyLine(trimmed));
    const bool renamed = parsed.comment || parsed.name != current.name;
    current = std::move(parsed);
    if (renamed) IndexKeys(section);
    return true;
}

void IniDocument::Reparse(std::string_view written) {
    switch (pending_) {
        case Pending::None:
            break;
        case Pending::OneEntry:
            if (NormalizeEntry(pendingSection_, pendingEntry_)) break;
            [[fallthrough]];
        case Pending::All:
            Restore(written);
            break;
    }
    pending_ = Pending::None;
}

void IniDocument::Settle() {
    if (pending_ == Pending::None) return;
    if (pending_ == Pending::OneEntry && NormalizeEntry(pendingSection_, pendingEntry_)) {
        pending_ = Pending::None;
        return;
    }
    Restore(Serialize());
}

void IniDocument::Restore(std::string_view bytes) {
    const bool byteOrderMark = byteOrderMark_;
    *this = Parse(bytes);
    byteOrderMark_ = byteOrderMark_ || byteOrderMark;
}

}  // namespace servicetable
