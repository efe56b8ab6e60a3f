// A profile (INI) file held in memory and read the way the Windows profile reader
// (GetPrivateProfileStringW) reads one. Plain code over bytes and UTF-16 text, with no system
// call, so that it can be fuzzed and tested in any build; profile_posix.cpp puts the file
// system in front of it.
//
// The rules, as the Windows reader shows them:
// - Text: a file starting with EF BB BF is UTF-8, with FF FE UTF-16LE, with FE FF UTF-16BE
//   (the mark itself is no text). Any other file is read as UTF-8, where Windows reads the ANSI
//   code page. Ill-formed UTF-8 becomes U+FFFD as the Windows converter makes it under Wine
//   (DecodeUtf8ByLead of text.h: one U+FFFD for a lead byte and the continuation bytes it
//   accepted before the sequence went wrong; a sequence cut by the end of the file takes the
//   rest of the file with it); an odd last byte of UTF-16 becomes U+FFFD.
// - Lines end at CR or LF. Blanks are space, tab, LF, VT, FF, CR and Ctrl-Z; every line is
//   trimmed of them, and blank lines are skipped.
// - A line starting with "[" that has a "]" after it is a section header: the name runs from
//   the "[" to the last "]", trimmed; the rest of the line is ignored. Lines before the first
//   header belong to an unnamed section, which, like a section named "[]", is never listed
//   (an empty file has no section at all, as a missing one).
// - Any other line is a key line: the name runs to the first "=", the value follows it, both
//   trimmed. A line without "=" is a name without a value: never listed, and a read of it gives
//   the default. A line starting with ";" is a comment: never listed (a read of its name up to
//   an "=" still finds its value, as on Windows). "#" has no meaning. A second nameless line in
//   a row is dropped.
// - Names and values end at their first U+0000.
// - Names are looked up without regard to ASCII case (other letters must match exactly); the
//   first section of a name answers for all of its spellings, and the first key of a name in it.
//   Every section still shows in the list of sections.
// - A value, or a default, enclosed in matching quotes ("..." or '...') loses them. The default
//   of a value first loses its trailing spaces (all but its first unit); that of a list of keys
//   does not.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ks::platform {

class IniDocument {
public:
    // The most bytes Parse reads; the rest of a larger file is ignored. Offsets into the text
    // are 32 bits.
    static constexpr std::size_t kMaxBytes = 0xFFFFFFFF;

    // The document of a missing file: every read gives the default.
    IniDocument() = default;

    // Parses a whole file. Time and memory are linear in its size.
    static IniDocument Parse(std::string_view bytes);

    // Makes a document of a file's bytes as they are read, a piece at a time (below).
    class Builder;

    // GetPrivateProfileStringW over this document. section null: the section names; key null:
    // the key names of section; otherwise the value of key in section, or defaultValue (null
    // reads as empty) when there is none. Lists are names each ended by a terminator, then an
    // empty name; a list that does not fit is cut, double-terminated, and returns size - 2;
    // a value that does not fit is cut to size - 1 units. Returns the units written without
    // the final terminator. Never writes outside buffer[0, size).
    uint32_t Read(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                  char16_t* buffer, uint32_t size) const noexcept;

    // What the Windows reader gives for a file that is there but cannot be read (a folder, no
    // access; a missing file reads as an empty one): the list of sections leaves the buffer as
    // it was and gives 0; a list of keys gives the default as a missing section does; a value
    // gives the default as it is, quotes and all.
    static uint32_t ReadUnreadable(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                   char16_t* buffer, uint32_t size) noexcept;

private:
    struct Span {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    struct Entry {
        Span name;
        Span value;
        bool hasValue = false;
    };
    struct Section {
        Span name;
        uint32_t firstEntry = 0;  // the section's entries are contiguous in _entries
        uint32_t entryCount = 0;
        uint32_t tableSize = 0;     // slots of the table of its entries in _entrySlots
        std::size_t tableBase = 0;  // where that table starts
    };
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    // The section that the last lookup found, tried first by the next one: a load reads the
    // keys of one section in a row. Any index is safe, since it is checked before it is used;
    // a copy starts without one.
    struct LastFound {
        LastFound() = default;
        LastFound(const LastFound&) noexcept {}
        LastFound& operator=(const LastFound&) noexcept {
            index.store(kNone, std::memory_order_relaxed);
            return *this;
        }
        mutable std::atomic<uint32_t> index{kNone};
    };

    static constexpr std::size_t kNoUnit = SIZE_MAX;

    // Where parsing stands in a text that is still being decoded.
    struct LineScan {
        std::size_t next = 0;          // the first unit of the first line not parsed yet
        std::size_t scanned = 0;       // how far that line has been searched for its end
        std::size_t equals = kNoUnit;  // its first "=" and first NUL found so far
        std::size_t nul = kNoUnit;
        bool previousNameless = false;  // the section's last entry has an empty name
    };

    // The text is bytes while every byte of a UTF-8 file is ASCII (half the room of UTF-16 for
    // most files, and no decoding), else UTF-16; the functions below take either.
    // Parses the lines that text[0, length) holds whole, from where scan stands, and at the end
    // the last one.
    template <class Unit>
    void ParseLines(const Unit* text, std::size_t length, bool atEnd, LineScan& scan);
    template <class Unit>
    void IndexEntries(const Unit* text);
    template <class Unit>
    void IndexSections(const Unit* text);
    template <class Unit>
    uint32_t FindSection(const Unit* text, std::u16string_view name) const noexcept;
    template <class Unit>
    uint32_t FindEntry(const Unit* text, uint32_t section, std::u16string_view name) const noexcept;
    template <class Unit>
    uint32_t ReadText(const Unit* text, const char16_t* section, const char16_t* key,
                      const char16_t* defaultValue, char16_t* buffer, uint32_t size) const noexcept;
    template <class Unit>
    uint32_t SectionNames(const Unit* text, char16_t* buffer, uint32_t size) const noexcept;
    template <class Unit>
    uint32_t KeyNames(const Unit* text, std::u16string_view section, char16_t* buffer,
                      uint32_t size) const noexcept;

    std::unique_ptr<char[]> _narrow;    // the text while it is ASCII
    std::unique_ptr<char16_t[]> _wide;  // or else
    std::size_t _length = 0;            // units of the text
    std::vector<Section> _sections;
    std::vector<Entry> _entries;
    // Open-addressing hash tables of index + 1 (0: free slot), sized to a power of two: the first
    // section of each name, and for each section the first entry of each name in it.
    std::vector<uint32_t> _sectionSlots;
    std::vector<uint32_t> _entrySlots;
    LastFound _lastSection;
};

// Makes a document of a file's bytes as they are read, a piece at a time, so that the file is
// never held whole beside its text: each piece is decoded into the text as it comes, and the
// lines it completes are parsed while they are still in the processor's caches. The pieces may
// cut a character or a line anywhere; the document is the one that Parse makes of all of them
// at once.
class IniDocument::Builder {
public:
    // sizeHint: the file's size as far as it is known (room for its text is made once for
    // that many bytes); more or fewer may come.
    explicit Builder(std::size_t sizeHint);
    // The next bytes of the file; what comes after the first kMaxBytes is ignored.
    void Append(std::string_view bytes);
    bool Full() const noexcept { return _taken == kMaxBytes; }
    IniDocument Finish();

private:
    enum class Form : uint8_t { kUnknown, kUtf8, kUtf16Le, kUtf16Be };
    std::size_t Decode(std::string_view bytes, bool atEnd);
    void MakeRoom(std::size_t bytes);
    void Widen();
    void ParseDecoded(bool atEnd);

    std::size_t _sizeHint;
    std::unique_ptr<char[]> _narrow;    // while every byte of a UTF-8 file is ASCII
    std::unique_ptr<char16_t[]> _wide;  // from the first one that is not
    std::size_t _room = 0;              // units of the text's room
    std::size_t _length = 0;            // units decoded
    std::size_t _taken = 0;             // bytes appended
    Form _form = Form::kUnknown;
    IniDocument _document;  // its lines and sections so far; the text comes at the end
    LineScan _scan;
    // The bytes of a character cut by the end of the last piece (or of a byte-order mark
    // not yet told apart), decoded with the start of the next.
    char _carry[3] = {};
    uint8_t _carried = 0;
};

}  // namespace ks::platform
