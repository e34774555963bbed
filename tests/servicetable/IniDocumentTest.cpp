// Tests of the pure table layer: reading and writing the dialect, name folding, the
// lookup index against a plain scan, and the cheap re-parse after a write.
#include "servicetable/IniDocument.h"

#include <gtest/gtest.h>

#include <random>

namespace servicetable {
namespace {

// Whether the table remembers the byte-order mark: a write puts it in front of the bytes,
// also of a table that is empty now.
bool RemembersByteOrderMark(const IniDocument& doc) {
    IniDocument probe = doc;
    probe.SetString("probe", "k", "v");
    return probe.Serialize().rfind("\xEF\xBB\xBF", 0) == 0;
}

// The table in one line: "BOM|" when the mark is remembered, then per section "[name]"
// (or "(name)" for the leading comment block), then per entry "name=value" or the
// comment line, all joined by "|".
std::string Dump(const IniDocument& doc) {
    std::string out = RemembersByteOrderMark(doc) ? "BOM" : "";
    for (const IniSection& section : doc.Sections()) {
        if (!out.empty()) out += '|';
        out += section.leadingComments ? "(" + section.name + ")" : "[" + section.name + "]";
        for (const IniEntry& entry : section.entries) {
            out += '|';
            out += entry.comment ? entry.name : entry.name + "=" + entry.value;
        }
    }
    return out;
}

// What a lookup must give: the first match of a scan from the start.
const IniSection* ScanFindSection(const IniDocument& doc, std::string_view name) {
    if (name.empty() || name[0] == ';') return nullptr;
    for (const IniSection& s : doc.Sections()) {
        if (SameName(s.name, name)) return &s;
    }
    return nullptr;
}

const IniEntry* ScanFindKey(const IniDocument& doc, std::string_view section,
                            std::string_view key) {
    const IniSection* s = ScanFindSection(doc, section);
    if (s == nullptr || key.empty() || key[0] == ';') return nullptr;
    for (const IniEntry& e : s->entries) {
        if (SameName(e.name, key)) return &e;
    }
    return nullptr;
}

// The value a lookup finds, or "<none>".
std::string ValueOf(const IniDocument& doc, std::string_view section, std::string_view key) {
    const IniEntry* entry = doc.FindKey(section, key);
    return entry == nullptr ? "<none>" : entry->value;
}

TEST(IniDocumentParse, ReadsLinesAsTheDialectSays) {
    struct Case {
        const char* trap;
        std::string bytes;
        std::string dump;
    };
    const Case cases[] = {
        {"nothing", "", ""},
        {"last line without a break", "[A]\nx=1", "[A]|x=1"},
        {"CR LF is one break", "[A]\r\nx=1\r\n", "[A]|x=1"},
        {"CR alone is a break", "[A]\rx=1\r", "[A]|x=1"},
        {"LF CR is two breaks", "[A]\n\rx=1\n\r", "[A]|x=1"},
        {"CR CR LF", "[A]\r\r\nx=1", "[A]|x=1"},
        {"blanks around the name and value", " \tx \t= \t1 \t", ""},
        {"blanks around key and value", "[A]\n  x  =  1  \n", "[A]|x=1"},
        {"control bytes are trimmed", std::string("[A]\n\x01\x0bx\x1f=\0 1\x0c", 13), "[A]|x=1"},
        {"DEL and high bytes are not trimmed (signed char)", "[A]\n\x7fx=\xff\n\xa0y=1\xa0",
         "[A]|\x7fx=\xff|\xa0y=1\xa0"},
        {"the first = splits, the others stay", "[A]\na = b = c", "[A]|a=b = c"},
        {"no inline comment", "[A]\nx=1 ;c", "[A]|x=1 ;c"},
        {"quotes and backslash stay at load", "[A]\nx=\"1\"\ny=a\\", "[A]|x=\"1\"|y=a\\"},
        {"line without =", "[A]\njust text", "[A]|=just text"},
        {"line with empty name", "[A]\n=v", "[A]|=v"},
        {"empty value", "[A]\nx=", "[A]|x="},
        {"# is no comment", "[A]\n#x\n#y=1", "[A]|=#x|#y=1"},
        {"comment lines inside a section", "[A]\n;c\n  ; d  ", "[A]|;c|; d"},
        {"blanks inside the brackets belong to the name", "[ A ]", "[ A ]"},
        {"name runs to the last ]", "[a]b]\n[[x]]", "[a]b]|[[x]]"},
        {"empty name", "[]\nx=1", "[]|x=1"},
        {"text after ] is no header", "[A]\n[B] ;c\n[C]=1", "[A]|=[B] ;c|[C]=1"},
        {"a lone [ is no header", "[A]\n[", "[A]|=["},
        {"header named with ;", "[;x]\ny=1", "[;x]|y=1"},
        {"lines before everything are dropped", "x=1\ntext\n[A]", "[A]"},
        {"leading comment block", "x=1\n;top\n;more\ny=2\ntext\n[A]", "(;top)|;more|y=2|=text|[A]"},
        {"comments only", ";a\n;b", "(;a)|;b"},
        {"nothing is merged", "[A]\nx=1\nX=2\n[a]\nx=3", "[A]|x=1|X=2|[a]|x=3"},
        {"byte-order mark", "\xEF\xBB\xBF[A]", "BOM|[A]"},
        {"byte-order mark then blanks", "\xEF\xBB\xBF  [A]", "BOM|[A]"},
        {"byte-order mark alone", "\xEF\xBB\xBF", "BOM"},
        {"mark not on the first line", "\n\xEF\xBB\xBF[A]\n[B]", "[B]"},
        {"half a mark", "\xEF\xBB[A]\n[B]", "[B]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dump(IniDocument::Parse(c.bytes)), c.dump) << c.trap;
    }
}

TEST(IniDocumentSerialize, WritesTheDialect) {
    struct Case {
        const char* trap;
        std::string bytes;
        std::string written;
    };
    const Case cases[] = {
        {"empty table is 0 bytes", "\n\n", ""},
        {"empty table has no mark", "\xEF\xBB\xBF\n", ""},
        {"mark in front of the first line", "\xEF\xBB\xBF;c\n[A]", "\xEF\xBB\xBF;c\n[A]\n"},
        {"one empty line between, none after the last", "[A]\nx=1\n\n\n[B]\n\n",
         "[A]\nx=1\n\n[B]\n"},
        {"none after the leading block", ";c\nk=v\n\n[A]", ";c\nk=v\n[A]\n"},
        {"leading block alone", ";c", ";c\n"},
        {"section without entries", "[A]\n[B]", "[A]\n\n[B]\n"},
        {"nameless entry as =value", "[A]\ntext", "[A]\n=text\n"},
        {"header with ; keeps its brackets", "[A]\n[;x]\ny=1", "[A]\n\n[;x]\ny=1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IniDocument::Parse(c.bytes).Serialize(), c.written) << c.trap;
    }
}

TEST(IniDocumentSerialize, WritesServiceRecordsInWriteOrder) {
    IniDocument doc;
    const char* records[][7] = {
        {"Backup", "Backup", "Work:backup/", "backupd", "-q -t 60", "1", "0"},
        {"Clock", "Clock", "SYS:Utilities/", "Clock", "", "0", "1"},
    };
    for (const auto& r : records) {
        const char* keys[] = {"DisplayName", "Path", "Command", "Args", "CDToPath", "AutoStart"};
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(doc.SetString(r[0], keys[i], r[i + 1]), IniDocument::WriteResult::Stored);
        }
    }
    EXPECT_EQ(doc.Serialize(),
              "[Backup]\nDisplayName=Backup\nPath=Work:backup/\nCommand=backupd\n"
              "Args=-q -t 60\nCDToPath=1\nAutoStart=0\n\n"
              "[Clock]\nDisplayName=Clock\nPath=SYS:Utilities/\nCommand=Clock\n"
              "Args=\nCDToPath=0\nAutoStart=1\n");
}

TEST(SameName, FoldsAsciiLettersOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
        const char* trap;
    };
    const Case cases[] = {
        {"Clock", "cLOCK", true, "ASCII letters fold"},
        {"az", "AZ", true, "both ends of the alphabet"},
        {"ab", "abc", false, "a prefix is not equal"},
        {"", "", true, "empty names"},
        {"@", "`", false, "0x40/0x60 differ only in bit 5 but are no letters"},
        {"[", "{", false, "0x5B/0x7B"},
        {"]", "}", false, "0x5D/0x7D"},
        {"^", "~", false, "0x5E/0x7E"},
        {"\xC4", "\xE4", false, "Latin-1 capital and small A umlaut"},
        {"\xC3\x84", "\xC3\xA4", false, "UTF-8 capital and small A umlaut"},
        {"\xC3\x84x", "\xC3\x84X", true, "same high bytes, folded ASCII"},
        {std::string("a\0", 2), "a ", false, "NUL is a byte like any other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameName(c.a, c.b), c.same) << c.trap;
        EXPECT_EQ(SameName(c.b, c.a), c.same) << c.trap;
    }
}

TEST(IniDocumentLookup, GivesTheFirstSectionAndTheFirstKey) {
    const IniDocument doc = IniDocument::Parse(
        ";top\nk=top\n[Clock]\nCommand=first\ncommand=second\n[Backup]\n[CLOCK]\n"
        "Command=other\nArgs=-x\n[]\nk=empty\n[A]\ntext\n;c\n=v\n");

    EXPECT_EQ(ValueOf(doc, "clock", "COMMAND"), "first");
    // The first section of the name decides, even when a later one has the key.
    EXPECT_EQ(doc.FindKey("Clock", "Args"), nullptr);
    ASSERT_NE(doc.FindSection("backup"), nullptr);
    EXPECT_TRUE(doc.FindSection("backup")->entries.empty());

    // Empty names and names beginning with ";" find nothing, even where they exist.
    EXPECT_EQ(doc.FindSection(";top"), nullptr);
    EXPECT_EQ(doc.FindKey(";top", "k"), nullptr);
    EXPECT_EQ(doc.FindSection(""), nullptr);
    EXPECT_EQ(doc.FindKey("", "k"), nullptr);
    EXPECT_EQ(doc.FindKey("A", ""), nullptr);
    EXPECT_EQ(doc.FindKey("A", "text"), nullptr);
    EXPECT_EQ(doc.FindKey("A", ";c"), nullptr);
    EXPECT_EQ(doc.FindSection("Missing"), nullptr);
}

// "Key593589" and "Key1912932" share the index's hash (found by search): a lookup must
// compare the names of all keys with the hash, not stop at the first.
TEST(IniDocumentLookup, KeysWithTheSameHashAreTold) {
    IniDocument doc = IniDocument::Parse("[A]\nKey593589=1\nKey1912932=2\n");
    EXPECT_EQ(ValueOf(doc, "A", "key593589"), "1");
    EXPECT_EQ(ValueOf(doc, "A", "KEY1912932"), "2");
    ASSERT_EQ(doc.SetString("B", "Key1912932", "3"), IniDocument::WriteResult::Stored);
    ASSERT_EQ(doc.SetString("B", "Key593589", "4"), IniDocument::WriteResult::Stored);
    EXPECT_EQ(ValueOf(doc, "B", "Key1912932"), "3");
    EXPECT_EQ(ValueOf(doc, "B", "Key593589"), "4");
}

TEST(IniDocumentLookup, EraseReachesTheNextSectionOfTheName) {
    IniDocument doc = IniDocument::Parse(
        "[Clock]\nCommand=first\n[Backup]\nCommand=b\n[clock]\nArgs=-x\n[Timer]\nCommand=t\n"
        "[CLOCK]\nCommand=third\n");

    ASSERT_TRUE(doc.EraseSection("CLOCK"));
    EXPECT_EQ(Dump(doc),
              "[Backup]|Command=b|[clock]|Args=-x|[Timer]|Command=t|[CLOCK]|Command=third");
    EXPECT_EQ(ValueOf(doc, "Clock", "Command"), "<none>") << "the second section has no Command";
    EXPECT_EQ(ValueOf(doc, "Clock", "Args"), "-x");
    // Sections after the erased one moved up and are still found.
    EXPECT_EQ(ValueOf(doc, "Timer", "Command"), "t");
    EXPECT_EQ(ValueOf(doc, "Backup", "Command"), "b");

    ASSERT_TRUE(doc.EraseSection("Backup"));
    EXPECT_EQ(doc.FindSection("Backup"), nullptr);
    EXPECT_EQ(ValueOf(doc, "Timer", "Command"), "t");
    ASSERT_TRUE(doc.EraseSection("clock"));
    EXPECT_EQ(ValueOf(doc, "Clock", "Command"), "third");
    ASSERT_TRUE(doc.EraseSection("clock"));
    EXPECT_FALSE(doc.EraseSection("clock"));
    EXPECT_EQ(Dump(doc), "[Timer]|Command=t");

    // A section made after all of its name were erased is found again.
    ASSERT_EQ(doc.SetString("Clock", "Command", "new"), IniDocument::WriteResult::Stored);
    EXPECT_EQ(ValueOf(doc, "CLOCK", "command"), "new");
}

TEST(IniDocumentWrite, ReplacesInPlaceAndAppendsWhatIsMissing) {
    IniDocument doc = IniDocument::Parse("[clock]\ncommand=a\n;c\nCommand=b\n[Backup]\nx=1\n");
    ASSERT_EQ(doc.SetString("CLOCK", "COMMAND", "new"), IniDocument::WriteResult::Stored);
    ASSERT_EQ(doc.SetString("Clock", "Args", "-x"), IniDocument::WriteResult::Stored);
    ASSERT_EQ(doc.SetString("Timer", "Command", "t"), IniDocument::WriteResult::Stored);
    // Names keep the form they had; the second Command stays; new keys come last.
    EXPECT_EQ(Dump(doc), "[clock]|command=new|;c|Command=b|Args=-x|[Backup]|x=1|[Timer]|Command=t");
}

TEST(IniDocumentWrite, RefusesLineBreaksAndUnaddressedNames) {
    const std::string text = "[A]\nx=1\n";
    struct Case {
        std::string section, key, value;
        IniDocument::WriteResult result;
    };
    using R = IniDocument::WriteResult;
    const Case cases[] = {
        {"A\nB", "x", "1", R::LineBreak},   {"A", "x\r", "1", R::LineBreak},
        {"A", "x", "1\r\n2", R::LineBreak}, {"", "x", "1\n", R::LineBreak},
        {"", "x", "1", R::NotAddressed},    {"A", "", "1", R::NotAddressed},
        {";A", "x", "1", R::NotAddressed},  {";", "y", "1", R::NotAddressed},
    };
    for (const Case& c : cases) {
        IniDocument doc = IniDocument::Parse(text);
        EXPECT_EQ(doc.SetString(c.section, c.key, c.value), c.result) << c.section << "/" << c.key;
        EXPECT_EQ(Dump(doc), "[A]|x=1");
    }
}

// After a write the table must be what parsing the written bytes gives; most writes keep
// their line, these change it.
TEST(IniDocumentReparse, EqualsAParseOfTheWrittenBytes) {
    struct Case {
        const char* trap;
        std::string before;
        std::string section, key, value;
        std::string written;  // the bytes of the rewrite, before the table is re-read
        std::string after;    // the table after it
    };
    const Case cases[] = {
        {"blanks at the ends of the value", "[A]\nx=1", "A", "x", " \t2 ", "[A]\nx= \t2 \n",
         "[A]|x=2"},
        {"blanks at the ends of a new key", "[A]", "A", " y ", "2", "[A]\n y =2\n", "[A]|y=2"},
        {"blanks in a new section name stay", "", " B ", "x", "1", "[ B ]\nx=1\n", "[ B ]|x=1"},
        {"= in a new key name", "[A]", "A", "a=b", "c", "[A]\na=b=c\n", "[A]|a=b=c"},
        {"key name beginning with ;", "[A]", "A", ";k", "v", "[A]\n;k=v\n", "[A]|;k=v"},
        {"key name blank then ;", "[A]", "A", " ;k", "v", "[A]\n ;k=v\n", "[A]|;k=v"},
        {"key line that reads as a header splits the section", "[A]\n[k=x\nnext=1\n[B]", "A", "[k",
         "y]", "[A]\n[k=y]\nnext=1\n\n[B]\n", "[A]|[k=y]|next=1|[B]"},
        {"new key that reads as a header", "[A]\n[B]", "A", "[k", "v]", "[A]\n[k=v]\n\n[B]\n",
         "[A]|[k=v]|[B]"},
        {"quotes stay", "[A]", "A", "x", "\"q\"", "[A]\nx=\"q\"\n", "[A]|x=\"q\""},
        {"renamed key moves in the lookup order", "[A]\na=1\nk.=2", "A", " k", "3",
         "[A]\na=1\nk.=2\n k=3\n", "[A]|a=1|k.=2|k=3"},
        {"renamed key moves before a longer one", "[A]\nk.=1", "A", "k=x", "2",
         "[A]\nk.=1\nk=x=2\n", "[A]|k.=1|k=x=2"},
        {"mark and leading block", "\xEF\xBB\xBF;c\n[A]", "A", "x", " 1",
         "\xEF\xBB\xBF;c\n[A]\nx= 1\n", "BOM|(;c)|[A]|x=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trap);
        IniDocument doc = IniDocument::Parse(c.before);
        ASSERT_EQ(doc.SetString(c.section, c.key, c.value), IniDocument::WriteResult::Stored);
        const std::string written = doc.Serialize();
        EXPECT_EQ(written, c.written);
        doc.Reparse(written);
        EXPECT_EQ(Dump(doc), c.after);
        EXPECT_EQ(Dump(doc), Dump(IniDocument::Parse(written)));
        EXPECT_EQ(doc.Serialize(), IniDocument::Parse(written).Serialize());
        // Every key of the re-read table is found where a scan finds it.
        const IniDocument parsed = IniDocument::Parse(written);
        for (const IniSection& section : parsed.Sections()) {
            for (const IniEntry& entry : section.entries) {
                EXPECT_EQ(doc.FindKey(section.name, entry.name),
                          ScanFindKey(doc, section.name, entry.name))
                    << section.name << "/" << entry.name;
            }
        }
    }
}

TEST(IniDocumentReparse, KeepsTheByteOrderMarkThroughAnEmptyTable) {
    IniDocument doc = IniDocument::Parse("\xEF\xBB\xBF[A]\nx=1\n");
    ASSERT_TRUE(doc.EraseSection("A"));
    EXPECT_EQ(doc.Serialize(), "");
    doc.Reparse(doc.Serialize());
    ASSERT_EQ(doc.SetString("B", "y", "2"), IniDocument::WriteResult::Stored);
    EXPECT_EQ(doc.Serialize(), "\xEF\xBB\xBF[B]\ny=2\n");

    // The same when the table is parsed afresh from the 0 bytes written.
    ASSERT_EQ(doc.SetString("B", "y", " 3"), IniDocument::WriteResult::Stored);
    ASSERT_TRUE(doc.EraseSection("B"));
    doc.Reparse(doc.Serialize());
    ASSERT_EQ(doc.SetString("C", "z", "4"), IniDocument::WriteResult::Stored);
    EXPECT_EQ(doc.Serialize(), "\xEF\xBB\xBF[C]\nz=4\n");
}

// Several changes without a successful rewrite between them (a rewrite failed): the next
// one must bring all of them into parsed form, not only the last.
TEST(IniDocumentReparse, CatchesUpOnChangesOfFailedRewrites) {
    IniDocument doc = IniDocument::Parse("[A]\nx=1\n[B]\ny=2\n");
    ASSERT_EQ(doc.SetString("A", "x", " 1 "), IniDocument::WriteResult::Stored);
    // Until the table is re-read the stored text is kept as given.
    EXPECT_EQ(ValueOf(doc, "A", "x"), " 1 ");
    ASSERT_EQ(doc.SetString("B", "z", " 3 "), IniDocument::WriteResult::Stored);
    ASSERT_TRUE(doc.EraseSection("A"));
    ASSERT_EQ(doc.SetString("C", "k=v", "w"), IniDocument::WriteResult::Stored);
    const std::string written = doc.Serialize();
    doc.Reparse(written);
    EXPECT_EQ(Dump(doc), "[B]|y=2|z=3|[C]|k=v=w");
    EXPECT_EQ(ValueOf(doc, "C", "k"), "v=w");
    EXPECT_EQ(doc.FindKey("C", "k=v"), nullptr);
}

// Random writes and erasures over names chosen to collide (case variants, ";", "=",
// brackets, blanks), some left without a rewrite as after a failed one. After every step
// each lookup must equal a scan, and after every rewrite the table must equal a parse of
// the written bytes.
TEST(IniDocumentReparse, RandomChangesMatchAFullParseAndAScan) {
    const std::vector<std::string> sections = {"A", "a",   "B", " A",   "A ",   ";A",  "",
                                               "[", "x]y", "=", "\xC4", "\xE4", "k=v]"};
    const std::vector<std::string> keys = {"k",   "K",    "k2", "a=b", " ;c", ";c", "[a", "",
                                           "x y", "\xC4", "=",  "k ",  " k",  "k.", "k=x"};
    const std::vector<std::string> values = {"",   "1", " 1 ", "b]", "\"q\"", "x=y",
                                             "\t", ";", "[",   "v]", "\r",    "a\nb"};
    std::mt19937 random(20240601);
    const auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
        return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(random)];
    };

    for (int round = 0; round < 20; ++round) {
        IniDocument doc = IniDocument::Parse(
            ";top\nk=v\n[A]\nk=1\nK=2\n[a]\nk2=3\n[B]\ntext\n[a=b\n[]\nk=4\n[;A]\nk=5\n");
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
            if (std::uniform_int_distribution<int>(0, 9)(random) < 2) {
                doc.EraseSection(pick(sections));
            } else {
                doc.SetString(pick(sections), pick(keys), pick(values));
            }
            // One rewrite in four fails: the table is not re-read then.
            if (std::uniform_int_distribution<int>(0, 3)(random) != 0) {
                const std::string written = doc.Serialize();
                doc.Reparse(written);
                const IniDocument parsed = IniDocument::Parse(written);
                ASSERT_EQ(doc.Sections(), parsed.Sections()) << Dump(doc) << "\n" << Dump(parsed);
            }
            for (const std::string& s : sections) {
                ASSERT_EQ(doc.FindSection(s), ScanFindSection(doc, s)) << s;
                for (const std::string& k : keys) {
                    ASSERT_EQ(doc.FindKey(s, k), ScanFindKey(doc, s, k)) << s << "/" << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace servicetable
