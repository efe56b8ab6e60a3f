// The profile reader of the Linux build, written to give, byte for byte, what the Windows
// reader gives for the same file and the same calls, small buffers included. Where a detail
// looks odd (a quoted value that fits the buffer exactly loses one more unit, a nameless key
// ends the key list early) it is what the Windows reader does, measured; the tests in
// tests/config compare the two.
#include "platform/ini_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace ks::platform {

namespace {

constexpr char16_t kReplacement = kReplacementCharacter;

bool IsBlank(char16_t unit) noexcept {
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r') || unit == 0x1A;
}

bool IsLineEnd(char16_t unit) noexcept {
    return unit == u'\r' || unit == u'\n';
}

// A unit of the text or of a name looked up: bytes of the text are ASCII.
constexpr char16_t Unit16(char unit) noexcept {
    return static_cast<char16_t>(static_cast<unsigned char>(unit));
}
constexpr char16_t Unit16(char16_t unit) noexcept {
    return unit;
}

// Copies units of the text as UTF-16; returns the end of what it wrote.
template <class Unit>
char16_t* PutUnits(std::basic_string_view<Unit> units, char16_t* out) noexcept {
    return std::transform(units.begin(), units.end(), out, [](Unit unit) { return Unit16(unit); });
}

template <class A, class B>
bool SameName(std::basic_string_view<A> a, std::basic_string_view<B> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Names looked up are mostly spelled as in the file: fold only where units differ.
        const char16_t x = Unit16(a[i]);
        const char16_t y = Unit16(b[i]);
        if (x != y && ProfileNameUnit(x) != ProfileNameUnit(y)) {
            return false;
        }
    }
    return true;
}

template <class Unit>
uint64_t HashName(std::basic_string_view<Unit> name, uint64_t seed) noexcept {
    uint64_t hash = 0xCBF29CE484222325ull ^ seed;  // FNV-1a over the folded units
    for (const Unit unit : name) {
        hash = (hash ^ ProfileNameUnit(Unit16(unit))) * 0x100000001B3ull;
    }
    hash ^= hash >> 33;  // spread the bits over the low ones that pick the slot
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

std::size_t TableSize(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) {
        size *= 2;
    }
    return size;
}

// The slot of a table of size slots (a power of two) that holds an index for which
// matches(index) is true, or else the free slot where such an index belongs.
template <class Matches>
std::size_t Probe(const uint32_t* slots, std::size_t size, uint64_t hash, Matches matches) noexcept {
    const std::size_t mask = size - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        if (slots[slot] == 0 || matches(slots[slot] - 1)) {
            return slot;
        }
    }
}

// ---- text -------------------------------------------------------------------------------

// The decoders write into room for the whole text (a unit for each byte of UTF-8, whose
// sequences give at most one unit a byte, or for each pair of bytes of UTF-16), advance out
// past what they wrote and return the bytes they used. A character cut by the end of bytes is
// left for the next piece unless atEnd says that no more will come. UTF-8 decodes by the
// profile reader's rule (DecodeUtf8ByLead, the Windows converter's under Wine).

std::size_t DecodeUtf16(std::string_view bytes, bool bigEndian, bool atEnd, char16_t*& out) noexcept {
    char16_t* put = out;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(bytes[i]);
        const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
        *put++ = static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    if (i < bytes.size() && atEnd) {
        *put++ = kReplacement;  // an odd last byte
        ++i;
    }
    out = put;
    return i;
}

// ---- queries and results ----------------------------------------------------------------

std::u16string_view Trimmed(std::u16string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::u16string_view TextOf(const char16_t* text) noexcept {
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

// The default of a value loses its trailing spaces, though never its first unit; that of a
// list of keys keeps them.
std::u16string_view ValueDefault(const char16_t* defaultValue) noexcept {
    std::u16string_view text = TextOf(defaultValue);
    while (text.size() > 1 && text.back() == u' ') {
        text.remove_suffix(1);
    }
    return text;
}

// Copies a value or a default into buffer (size at least 1), dropping enclosing quotes.
// Quoted text keeps its closing quote through the cut to size - 1 units, and then loses its
// last unit whenever the text without the opening quote is no longer than size: the closing
// quote when the whole value fitted, a unit of the value when it fitted exactly.
template <class Unit>
uint32_t CopyValue(std::basic_string_view<Unit> value, char16_t* buffer, uint32_t size) noexcept {
    bool quoted = false;
    if (value.size() >= 2 && (value.front() == Unit('"') || value.front() == Unit('\'')) &&
        value.back() == value.front()) {
        quoted = true;
        value.remove_prefix(1);
    }
    std::size_t count = std::min<std::size_t>(value.size(), size - 1);
    PutUnits(value.substr(0, count), buffer);
    buffer[count] = u'\0';
    if (quoted && size >= value.size() && count > 0) {
        buffer[--count] = u'\0';
    }
    return static_cast<uint32_t>(count);
}

// The text of a span of the document's text.
template <class Unit, class Span>
std::basic_string_view<Unit> View(const Unit* text, Span span) noexcept {
    return std::basic_string_view<Unit>(text + span.offset, span.length);
}

}  // namespace

// ---- parsing ----------------------------------------------------------------------------

IniDocument IniDocument::Parse(std::string_view bytes) {
    Builder builder(bytes.size());
    builder.Append(bytes);
    return builder.Finish();
}

IniDocument::Builder::Builder(std::size_t sizeHint) : _sizeHint(std::min(sizeHint, kMaxBytes)) {
    // Room for a line in every 16 bytes, about what a configuration file holds, and for the
    // tables of their keys, so that a large file is not copied over and over as the lists
    // grow; room never used is never touched.
    _document._entries.reserve(_sizeHint / 16);
    _document._entrySlots.reserve(_sizeHint / 4);
    _document._sections.push_back(Section{});  // the unnamed section before the first header
}

// Room for the text of bytes more bytes: a unit for each byte of UTF-8, whose sequences give
// at most one unit a byte, or for each pair of bytes of UTF-16, and one for a last odd byte.
// The first room is made for the size the file was said to have, once.
void IniDocument::Builder::MakeRoom(std::size_t bytes) {
    const std::size_t needed = std::max<std::size_t>({_length + bytes, _sizeHint, 1});
    if (needed <= _room) {
        return;
    }
    // Only a file that grew after its size was taken comes here a second time.
    const std::size_t room = std::max(needed, _room * 2);
    if (_wide == nullptr && (_form == Form::kUtf8 || _form == Form::kUnknown)) {
        auto text = std::make_unique_for_overwrite<char[]>(room);
        std::copy_n(_narrow.get(), _length, text.get());
        _narrow = std::move(text);
    } else {
        auto text = std::make_unique_for_overwrite<char16_t[]>(room);
        std::copy_n(_wide.get(), _length, text.get());
        _wide = std::move(text);
    }
    _room = room;
}

// From the first byte that is not ASCII on, the text is UTF-16.
void IniDocument::Builder::Widen() {
    auto text = std::make_unique_for_overwrite<char16_t[]>(_room);
    PutUnits(std::string_view(_narrow.get(), _length), text.get());
    _wide = std::move(text);
    _narrow.reset();
}

std::size_t IniDocument::Builder::Decode(std::string_view bytes, bool atEnd) {
    std::size_t used = 0;
    if (_form == Form::kUnknown) {
        if (bytes.size() < 3 && !atEnd) {
            return 0;  // too few bytes to tell a byte-order mark yet
        }
        _form = Form::kUtf8;
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            used = 3;
        } else if (bytes.starts_with("\xFF\xFE")) {
            used = 2;
            _form = Form::kUtf16Le;
        } else if (bytes.starts_with("\xFE\xFF")) {
            used = 2;
            _form = Form::kUtf16Be;
        }
        if (_form != Form::kUtf8) {
            _sizeHint /= 2;
        }
        bytes.remove_prefix(used);
    }
    MakeRoom(_form == Form::kUtf8 ? bytes.size() : (bytes.size() + 1) / 2);
    if (_wide == nullptr && _form == Form::kUtf8) {
        const std::size_t ascii =
            CopyAscii<AsciiSet::kAll>(bytes.data(), bytes.size(), _narrow.get() + _length);
        _length += ascii;
        used += ascii;
        if (ascii == bytes.size()) {
            return used;
        }
        Widen();
        bytes.remove_prefix(ascii);
    }
    char16_t* out = _wide.get() + _length;
    used += _form == Form::kUtf8 ? DecodeUtf8ByLead(bytes, atEnd, out)
                                 : DecodeUtf16(bytes, _form == Form::kUtf16Be, atEnd, out);
    _length = static_cast<std::size_t>(out - _wide.get());
    return used;
}

void IniDocument::Builder::Append(std::string_view bytes) {
    bytes = bytes.substr(0, std::min(bytes.size(), kMaxBytes - _taken));
    _taken += bytes.size();
    if (_carried > 0) {
        // What was carried, with enough of these bytes to finish it: a character has at most
        // three bytes after its first, and a byte-order mark three in all.
        char joined[sizeof _carry + 3];
        const std::size_t taken = std::min<std::size_t>(bytes.size(), 3);
        std::copy_n(_carry, _carried, joined);
        std::copy_n(bytes.data(), taken, joined + _carried);
        const std::size_t used = Decode(std::string_view(joined, _carried + taken), false);
        if (used < _carried) {
            // Still cut: these bytes were all taken, and what is left is shorter than a character.
            _carried = static_cast<uint8_t>(_carried + taken - used);
            std::copy_n(joined + used, _carried, _carry);
            return;
        }
        bytes.remove_prefix(used - _carried);
        _carried = 0;
    }
    const std::size_t used = Decode(bytes, false);
    _carried = static_cast<uint8_t>(bytes.size() - used);
    std::copy_n(bytes.data() + used, _carried, _carry);
    ParseDecoded(false);
}

void IniDocument::Builder::ParseDecoded(bool atEnd) {
    if (_wide != nullptr) {
        _document.ParseLines(_wide.get(), _length, atEnd, _scan);
    } else {
        _document.ParseLines(_narrow.get(), _length, atEnd, _scan);
    }
}

IniDocument IniDocument::Builder::Finish() {
    if (_taken == 0) {
        return IniDocument();  // not even the unnamed section: an empty file reads as a missing one
    }
    if (_carried > 0) {
        Decode(std::string_view(_carry, _carried), true);
        _carried = 0;
    }
    ParseDecoded(true);
    _document._length = _length;
    if (_wide != nullptr) {
        _document._wide = std::move(_wide);
        _document.IndexSections(_document._wide.get());
    } else {
        _document._narrow = std::move(_narrow);
        _document.IndexSections(_document._narrow.get());
    }
    return std::move(_document);
}

namespace {

// The entries of a large file's lines are appended to fresh memory that is not in the caches
// yet: the memory at address + offset is fetched for writing ahead of its use. A hint never
// faults, so the address may lie past the end of a block; nothing is read or written.
void PrefetchForWrite(const void* address, std::size_t offset) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(address) + offset), 1);
}

}  // namespace

template <class Unit>
void IniDocument::ParseLines(const Unit* text, std::size_t length, bool atEnd, LineScan& scan) {
    auto trim = [text](std::size_t& begin, std::size_t& end) {
        while (begin < end && IsBlank(text[begin])) {
            ++begin;
        }
        while (end > begin && IsBlank(text[end - 1])) {
            --end;
        }
    };
    // Names and values end at their first NUL; nul is the line's first, or kNoUnit.
    auto span = [text](std::size_t begin, std::size_t end, std::size_t nul) {
        std::size_t stop = end;
        if (nul < begin) {
            stop = static_cast<std::size_t>(std::find(text + begin, text + end, u'\0') - text);
        } else if (nul < end) {
            stop = nul;
        }
        return Span{static_cast<uint32_t>(begin), static_cast<uint32_t>(stop - begin)};
    };

    while (scan.next < length) {
        // One pass over the line finds its end, its first "=" and its first NUL (none of them
        // is a blank, so all stay inside the trimmed line). A line that the text does not yet
        // end is searched on from where this pass stops once more text has come.
        std::size_t at = scan.scanned;
        for (; at < length; ++at) {
            const char16_t unit = Unit16(text[at]);
            if (unit > u'=') {
                continue;  // letters and most other units: none of the four
            }
            if (IsLineEnd(unit)) {
                break;
            }
            if (unit == u'=' && scan.equals == kNoUnit) {
                scan.equals = at;
            } else if (unit == u'\0' && scan.nul == kNoUnit) {
                scan.nul = at;
            }
        }
        if (at == length && !atEnd) {
            scan.scanned = at;
            return;
        }
        std::size_t begin = scan.next;
        std::size_t end = at;
        const std::size_t equals = scan.equals;
        const std::size_t nul = scan.nul;
        scan.next = scan.scanned = at + 1;  // past the line's end: the blank lines between are skipped
        scan.equals = scan.nul = kNoUnit;
        trim(begin, end);
        if (begin == end) {
            continue;
        }

        if (text[begin] == u'[') {
            std::size_t close = end - 1;
            while (close > begin && text[close] != u']') {
                --close;
            }
            if (close > begin) {
                std::size_t nameBegin = begin + 1;
                std::size_t nameEnd = close;
                trim(nameBegin, nameEnd);
                IndexEntries(text);
                Section section;
                section.name = span(nameBegin, nameEnd, nul);
                section.firstEntry = static_cast<uint32_t>(_entries.size());
                _sections.push_back(section);
                scan.previousNameless = false;
                continue;
            }
            // "[" without a "]" after it: an ordinary key line.
        }

        Entry entry;
        std::size_t nameEnd = std::min(equals, end);
        if (nameEnd < end) {
            std::size_t valueBegin = nameEnd + 1;
            trim(begin, nameEnd);
            trim(valueBegin, end);
            entry.value = span(valueBegin, end, nul);
            entry.hasValue = true;
        }
        if (nameEnd == begin && scan.previousNameless) {
            continue;
        }
        entry.name = span(begin, nameEnd, nul);
        scan.previousNameless = entry.name.length == 0;
        _entries.push_back(entry);
        PrefetchForWrite(_entries.data() + _entries.size(), 16 * sizeof(Entry));
        ++_sections.back().entryCount;
    }
    if (atEnd) {
        IndexEntries(text);
    }
}

// Each section has a table of its keys of its own, so that the lookups of one section, which
// come together, stay within a small part of memory. It is built as soon as the section's last
// line is parsed, while its lines are still in the processor's caches. A later spelling of a
// section name gets one too, though it is never looked up: that is known only at the end.
template <class Unit>
void IniDocument::IndexEntries(const Unit* text) {
    Section& section = _sections.back();
    if (section.entryCount == 0) {
        return;
    }
    section.tableBase = _entrySlots.size();
    section.tableSize = static_cast<uint32_t>(TableSize(section.entryCount));
    _entrySlots.resize(section.tableBase + section.tableSize, 0);
    uint32_t* const slots = _entrySlots.data() + section.tableBase;
    const uint64_t seed = _sections.size();  // the section's number + 1
    for (uint32_t e = section.firstEntry; e < section.firstEntry + section.entryCount; ++e) {
        const auto key = View(text, _entries[e].name);
        const std::size_t slot = Probe(slots, section.tableSize, HashName(key, seed), [&](uint32_t other) {
            return SameName(View(text, _entries[other].name), key);
        });
        if (slots[slot] == 0) {
            slots[slot] = e + 1;
        }
    }
}

template <class Unit>
void IniDocument::IndexSections(const Unit* text) {
    _sectionSlots.assign(TableSize(_sections.size()), 0);
    for (uint32_t s = 0; s < _sections.size(); ++s) {
        const auto name = View(text, _sections[s].name);
        const std::size_t slot =
            Probe(_sectionSlots.data(), _sectionSlots.size(), HashName(name, 0),
                  [&](uint32_t other) { return SameName(View(text, _sections[other].name), name); });
        if (_sectionSlots[slot] == 0) {
            _sectionSlots[slot] = s + 1;  // a later spelling of a name seen before is never looked up
        }
    }
}

template <class Unit>
uint32_t IniDocument::FindSection(const Unit* text, std::u16string_view name) const noexcept {
    if (_sectionSlots.empty()) {
        return kNone;
    }
    // Only a first section of its name is ever found, so a match answers for the name.
    const uint32_t last = _lastSection.index.load(std::memory_order_relaxed);
    if (last < _sections.size() && SameName(View(text, _sections[last].name), name)) {
        return last;
    }
    const std::size_t slot = Probe(_sectionSlots.data(), _sectionSlots.size(), HashName(name, 0),
                                   [&](uint32_t s) { return SameName(View(text, _sections[s].name), name); });
    const uint32_t found = _sectionSlots[slot] - 1;  // kNone for a free slot
    if (found != kNone) {
        _lastSection.index.store(found, std::memory_order_relaxed);
    }
    return found;
}

template <class Unit>
uint32_t IniDocument::FindEntry(const Unit* text, uint32_t section, std::u16string_view name) const noexcept {
    const Section& owner = _sections[section];
    if (owner.entryCount == 0) {
        return kNone;
    }
    const uint32_t* const slots = _entrySlots.data() + owner.tableBase;
    const std::size_t slot = Probe(slots, owner.tableSize, HashName(name, section + 1),
                                   [&](uint32_t e) { return SameName(View(text, _entries[e].name), name); });
    return slots[slot] - 1;
}

// ---- reading ----------------------------------------------------------------------------

uint32_t IniDocument::Read(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                           char16_t* buffer, uint32_t size) const noexcept {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    return _wide != nullptr ? ReadText(_wide.get(), section, key, defaultValue, buffer, size)
                            : ReadText(_narrow.get(), section, key, defaultValue, buffer, size);
}

template <class Unit>
uint32_t IniDocument::ReadText(const Unit* text, const char16_t* section, const char16_t* key,
                               const char16_t* defaultValue, char16_t* buffer, uint32_t size) const noexcept {
    if (section == nullptr) {
        return SectionNames(text, buffer, size);
    }
    if (key != nullptr) {
        // Only reads of a value trim the names they are given.
        const uint32_t s = FindSection(text, Trimmed(section));
        const uint32_t e = s == kNone ? kNone : FindEntry(text, s, Trimmed(key));
        if (e != kNone && _entries[e].hasValue) {
            return CopyValue(View(text, _entries[e].value), buffer, size);
        }
        return CopyValue(ValueDefault(defaultValue), buffer, size);
    }
    const uint32_t count = KeyNames(text, section, buffer, size);
    if (buffer[0] == u'\0') {
        // No section, no key, or a nameless first key: the default stands for the list.
        return CopyValue(TextOf(defaultValue), buffer, size);
    }
    return count;
}

uint32_t IniDocument::ReadUnreadable(const char16_t* section, const char16_t* key,
                                     const char16_t* defaultValue, char16_t* buffer, uint32_t size) noexcept {
    if (buffer == nullptr || size == 0 || section == nullptr) {
        return 0;
    }
    if (key == nullptr) {
        return CopyValue(TextOf(defaultValue), buffer, size);
    }
    const std::u16string_view fallback = ValueDefault(defaultValue);
    const std::size_t count = std::min<std::size_t>(fallback.size(), size - 1);
    std::copy_n(fallback.data(), count, buffer);
    buffer[count] = u'\0';
    return static_cast<uint32_t>(count);
}

template <class Unit>
uint32_t IniDocument::SectionNames(const Unit* text, char16_t* buffer, uint32_t size) const noexcept {
    if (size == 1) {
        buffer[0] = u'\0';
        return 0;
    }
    uint32_t left = size - 1;  // units left before the unit kept for the final terminator
    char16_t* out = buffer;
    for (const Section& section : _sections) {
        if (section.name.length == 0) {
            continue;
        }
        const auto name = View(text, section.name);
        const std::size_t needed = name.size() + 1;
        if (needed >= left) {
            out = PutUnits(name.substr(0, left - 1), out);
            *out++ = u'\0';
            *out = u'\0';
            return size - 2;
        }
        out = PutUnits(name, out);
        *out++ = u'\0';
        left -= static_cast<uint32_t>(needed);
    }
    *out = u'\0';
    return static_cast<uint32_t>(out - buffer);
}

namespace {

// The lines of a large file have left the caches by the time a lookup reads them again: the
// bytes from begin on are fetched ahead of their use, at most kPrefetchRangeLimit of them (a
// range much larger than the caches would only push out what it was fetched beside).
constexpr std::size_t kPrefetchRangeLimit = 32 * 1024;
void PrefetchRange(const void* begin, std::size_t bytes) noexcept {
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const std::size_t length = bytes < kPrefetchRangeLimit ? bytes : kPrefetchRangeLimit;
    for (std::size_t at = 0; at < length; at += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(first + at), 0);
    }
}

}  // namespace

template <class Unit>
uint32_t IniDocument::KeyNames(const Unit* text, std::u16string_view section, char16_t* buffer,
                               uint32_t size) const noexcept {
    const uint32_t s = FindSection(text, section);
    if (s == kNone) {
        buffer[0] = u'\0';
        if (size > 1) {
            buffer[1] = u'\0';
        }
        return 0;
    }
    if (size == 1) {
        buffer[0] = u'\0';
        return 0;
    }
    const Section& owner = _sections[s];
    // The lookups of this section's keys come next, and then, in a load, the next section:
    // at 100,000 keys their memory is no longer in the caches (at 1,000 it still is).
    PrefetchRange(_entrySlots.data() + owner.tableBase, owner.tableSize * sizeof(uint32_t));
    if (s + 1 < _sections.size()) {
        const Section& next = _sections[s + 1];
        PrefetchRange(_entries.data() + next.firstEntry, next.entryCount * sizeof(Entry));
        const std::size_t end = s + 2 < _sections.size() ? _sections[s + 2].name.offset : _length;
        PrefetchRange(text + next.name.offset, (end - next.name.offset) * sizeof(Unit));
    }
    uint32_t left = size;  // units of buffer not yet written
    char16_t* out = buffer;
    for (uint32_t e = owner.firstEntry; e < owner.firstEntry + owner.entryCount && left > 2; ++e) {
        const Entry& entry = _entries[e];
        const auto name = View(text, entry.name);
        if (!entry.hasValue || (!name.empty() && name.front() == Unit(';'))) {
            continue;  // lines without "=" and comments
        }
        const std::size_t count = std::min<std::size_t>(name.size(), left - 2);
        out = PutUnits(name.substr(0, count), out);
        *out++ = u'\0';
        left -= static_cast<uint32_t>(count + 1);
        if (left < 2) {
            break;
        }
    }
    *out = u'\0';
    if (left <= 1) {
        return size - 2;  // cut: the name just written is followed by this second terminator
    }
    return size - left;
}

}  // namespace ks::platform
