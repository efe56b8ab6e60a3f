/*
 * Builds the bytes of INI files from UTF-16 text, puts them on disk for a test, and pairs many
 * such files with the pairs a load should store. The encoders yield plain byte strings, which go
 * either into a row of the table or straight to a reader or a temporary file. On the other side a
 * loaded configuration is flattened into the same sorted map type that the rows hold, so the two
 * compare directly. Nothing here parses INI text: each expected map is written by hand.
 */
#include "ini_fixtures.h"

namespace ks::test {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Puts a mark in front even when the text already begins with U+FEFF. The SecondMarkIsText row
// relies on this to get a file with two marks.
std::string Utf8WithBom(std::u16string_view text) {
    return "\xEF\xBB\xBF" + Utf8(text);
}

// Copies units one by one without pairing surrogates or stopping at zero, so a lone 0xD800 or an
// embedded NUL reaches the file as it is. The result has 2 + 2n bytes for n units, which lets the
// Utf16LeWithoutBom row drop the mark with substr(2).
std::string Utf16LeWithBom(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        // The low byte goes first: U+4E2D becomes 2D 4E.
        bytes += static_cast<char>(unit & 0xFF);
        // Appended even when it is zero, so "[" becomes 5B 00; leaving it out would shift every
        // later unit by a byte.
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Differs from the little-endian form in the mark and in the order of each pair: U+4E2D becomes 4E
// 2D.
std::string Utf16BeWithBom(std::u16string_view text) {
    std::string bytes = "\xFE\xFF";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// The map owns copies of the text, so the result may outlive the configuration, and it sorts them,
// so the order of Entries has no effect on a comparison. Keys compare exactly: "Sec1.key1" and
// "Sec1.Key1" stay two entries.
Store Contents(const HostConfig& store) {
    Store contents;
    for (const HostConfig::Entry& entry : store.Entries()) {
        // emplace leaves an existing key alone, so the first value would stand if a key came
        // twice.
        contents.emplace(entry.key(), entry.value());
    }
    return contents;
}

// Members are initialised in the order the class declares them: the folder, then the file path
// inside it, then its UTF-16 form. Each needs the one before, so the declarations must keep that
// order.
IniFile::IniFile(const std::string& bytes) : _file(_dir.path() / "kshost.ini"), _path(_file.u16string()) {
    WriteFile(_file, bytes);
}

namespace {

// Non-ASCII names and values, written in each encoding the reader knows.
constexpr char16_t kInternational[] =
    u"[\u00C4rger]\r\nk=1\r\n"
    u"[\u00E4rger]\r\nk=2\r\n"  // non-ASCII letters are compared exactly: another section
    u"[\u4E2D\u6587]\r\n\u540D=\u5024 \U0001F600\r\n"
    u"[i]\r\nk=3\r\n"
    u"[I]\r\nk=4\r\n";  // ASCII letters are not: [I] is the section [i] once more

// The last section of the text adds no entry: [I] repeats [i], whose first k wins, so "i.k" is 3
// and 4 appears nowhere. This map is filled during static initialisation, and MakeCases copies it,
// so the table must not be asked for before then.
const Store kInternationalStore = {
    {u"\u00C4rger.k", u"1"},
    {u"\u00E4rger.k", u"2"},
    {u"\u4E2D\u6587.\u540D", u"\u5024 \U0001F600"},
    {u"i.k", u"3"},
};

// Expected keys are section and key joined by a dot, which lets different sections collide: z in
// [x.y] and y.z in [x] both give "x.y.z", and the one loaded later stands. In
// DuplicateSectionsAndKeys, Key1 is stored under its own spelling but with v1, because looking it
// up finds key1 first.
std::vector<IniCase> MakeCases() {
    // A row with NUL bytes needs the s or sv suffix, or its text would end at the first NUL.
    // Literals are split after some hex escapes, as in "i=\xF0" "A", because the escape would
    // otherwise take the A as another digit.
    return {
        {"Plain",
         "[Alpha]\r\none=1\r\ntwo=2\r\n[Beta]\r\nthree=3\r\n",
         {{u"Alpha.one", u"1"}, {u"Alpha.two", u"2"}, {u"Beta.three", u"3"}}},

        {"KeyLines",
         "top=before any section\r\n"  // in the unnamed section, which is never listed
         "[S]\r\n"
         "  spaced key  =  spaced value  \r\n"
         "tab\t=\tv\t\r\n"
         "a=b=c\r\n"
         "empty=\r\n"
         "semi=a ; b\r\n"
         ";comment=hidden\r\n"
         "  ;indented=hidden\r\n"
         "#hash=1\r\n"
         "key;x=4\r\n"
         "noeq\r\n"
         "[nobracket\r\n"
         "[\r\n"
         "last=1",
         {{u"S.spaced key", u"spaced value"},
          {u"S.tab", u"v"},
          {u"S.a", u"b=c"},
          {u"S.empty", u""},
          {u"S.semi", u"a ; b"},
          {u"S.#hash", u"1"},
          {u"S.key;x", u"4"},
          {u"S.last", u"1"}}},

        {"Quotes",
         "[Q]\r\n"
         "double=\"q v\"\r\n"
         "single='s v'\r\n"
         "inner=\"  kept  \"\r\n"
         "unbalanced=\"abc\r\n"
         "mixed=\"abc'\r\n"
         "emptyquotes=\"\"\r\n"
         "lone=\"\r\n"
         "middle=\"a\"b\"\r\n"
         "notfirst=a\"b\"\r\n",
         {{u"Q.double", u"q v"},
          {u"Q.single", u"s v"},
          {u"Q.inner", u"  kept  "},
          {u"Q.unbalanced", u"\"abc"},
          {u"Q.mixed", u"\"abc'"},
          {u"Q.emptyquotes", u""},
          {u"Q.lone", u"\""},
          {u"Q.middle", u"a\"b"},
          {u"Q.notfirst", u"a\"b\""}}},

        {"SectionHeaders",
         "[ Spaced ]\r\nx=1\r\n"
         "\t[\tTabbed\t]\t\r\ny=2\r\n"
         "[a]b]\r\nz=3\r\n"
         "[Trail] junk\r\nt=4\r\n"
         "[]\r\nhidden=1\r\n"  // a nameless section is never listed
         "[   ]\r\nhidden=2\r\n",
         {{u"Spaced.x", u"1"}, {u"Tabbed.y", u"2"}, {u"a]b.z", u"3"}, {u"Trail.t", u"4"}}},

        {"DuplicateSectionsAndKeys",
         "[Sec1]\r\nkey1=v1\r\nKey1=second spelling\r\nonly=first\r\n"
         "[Other]\r\no=1\r\n"
         "[sec1]\r\nkey1=later\r\nextra=x\r\n"
         "[SEC1]\r\n"
         "[Other]\r\no=2\r\n",
         {{u"Sec1.key1", u"v1"}, {u"Sec1.Key1", u"v1"}, {u"Sec1.only", u"first"}, {u"Other.o", u"1"}}},

        // A section is stored under the spelling of its first header only.
        {"ComposedKeysKeepCase", "[Dump]\r\nMode=2\r\n[dump]\r\nmode=3\r\n", {{u"Dump.Mode", u"2"}}},

        {"SameComposedKeySectionFirst",
         "[x.y]\r\nz=from x.y\r\n[x]\r\ny.z=from x\r\n",
         {{u"x.y.z", u"from x"}}},

        {"SameComposedKeyKeyFirst",
         "[x]\r\ny.z=from x\r\n[x.y]\r\nz=from x.y\r\n",
         {{u"x.y.z", u"from x.y"}}},

        // The repeated header loads its section's pairs once more, after [x]'s.
        {"SameComposedKeyRepeatedHeader",
         "[x.y]\r\nz=from x.y\r\n[x]\r\ny.z=from x\r\n[x.y]\r\n",
         {{u"x.y.z", u"from x.y"}}},

        // Another spelling of it is no repeat: it loads nothing.
        {"SameComposedKeyOtherSpelling",
         "[x.y]\r\nz=from x.y\r\n[x]\r\ny.z=from x\r\n[X.Y]\r\n",
         {{u"x.y.z", u"from x"}}},

        // A nameless key ends the list of keys; first in its section, it hides them all.
        {"NamelessKeys",
         "[First]\r\n=v\r\nk=1\r\n"
         "[Later]\r\nk=1\r\n=v\r\n=w\r\nm=2\r\n",
         {{u"Later.k", u"1"}}},

        {"NulBytes",
         "[L]\ra=1\rb=2\n\n\r\nc=3\n\r d = 4 \0 tail\ne=x\0y\n[N\0M]\nf=1\n\0g=1\n"s,
         {{u"L.a", u"1"}, {u"L.b", u"2"}, {u"L.c", u"3"}, {u"L.d", u"4 "}, {u"L.e", u"x"}, {u"N.f", u"1"}}},

        {"LineEnds", "[S]\rk=1\r\rm=2\n\n[T]\r\nj=3", {{u"S.k", u"1"}, {u"S.m", u"2"}, {u"T.j", u"3"}}},

        {"Blanks",
         Utf8WithBom(u"[W]\n"
                     u"\vvt\v=\vv\v\n"
                     u"\fff\f=\fv\f\n"
                     u"\x1Asub\x1A=\x1Av\x1A\n"
                     u"\u00A0nb\u00A0=\u00A0v\u00A0\n"
                     u"\u3000id\u3000=\u3000v\u3000\n"),
         {{u"W.vt", u"v"},
          {u"W.ff", u"v"},
          {u"W.sub", u"v"},
          {u"W.\u00A0nb\u00A0", u"\u00A0v\u00A0"},
          {u"W.\u3000id\u3000", u"\u3000v\u3000"}}},

        {"Utf8WithBom", Utf8WithBom(kInternational), kInternationalStore},
        {"Utf16Le", Utf16LeWithBom(kInternational), kInternationalStore},
        {"Utf16Be", Utf16BeWithBom(kInternational), kInternationalStore},

        {"Utf16LeUnits",
         Utf16LeWithBom(u"[U]\r\na=x\u0000y\r\nb=\xD800z\r\nc=\xFEFFq\r\n"sv),
         {{u"U.a", u"x"}, {u"U.b", u"\xD800z"}, {u"U.c", u"\xFEFFq"}}},

        {"Utf16LeWithoutBom", Utf16LeWithBom(u"[O]\r\nk=v\r\n").substr(2), {}},

        {"IllFormedUtf8",
         "\xEF\xBB\xBF[B]\n"
         "a=\xFF\xFE\n"
         "b=\xE2\x82\n"
         "c=\xC0\xAF\n"
         "d=\xED\xA0\x80\n"
         "e=\xF4\x90\x80\x80\n"
         "f=\xF0\x9F\x98\x80\n"
         "g=\x80\x80x\n"
         "h=\xE0\x80\x80\n"
         "i=\xF0"
         "A\n"
         "j=\xF8\x88\x80\x80\x80\n"
         "end=\xE2"
         "A",
         {{u"B.a", u"\uFFFD\uFFFD"},
          {u"B.b", u"\uFFFD"},
          {u"B.c", u"\uFFFD\uFFFD"},
          {u"B.d", u"\uFFFD\uFFFD"},
          {u"B.e", u"\uFFFD\uFFFD\uFFFD"},
          {u"B.f", u"\U0001F600"},
          {u"B.g", u"\uFFFD\uFFFDx"},
          {u"B.h", u"\uFFFD\uFFFD"},
          {u"B.i", u"\uFFFDA"},
          {u"B.j", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
          {u"B.end", u"\uFFFD"}}},  // a sequence cut by the end of the file takes the rest

        {"MarksInsideText",
         Utf8WithBom(u"[S]\n\xFEFFk=1\n\xFEFF[T]\nj=2\n"),
         {{u"S.\xFEFFk", u"1"}, {u"S.j", u"2"}}},

        {"SecondMarkIsText", Utf8WithBom(u"\xFEFF[S]\nk=1\n"), {}},
        {"Empty", "", {}},
        {"MarkOnly", "\xEF\xBB\xBF", {}},
        {"NothingToStore", "[a]\r\n[b]\r\n;c=1\r\nnoeq\r\n\r\n", {}},
    };
}

}  // namespace

// Hands out one shared table that lives until the program ends, so callers may keep references to
// its rows.
const std::vector<IniCase>& IniCases() {
    // Built on the first call and reused by later ones, however many tests walk the rows.
    static const std::vector<IniCase> cases = MakeCases();
    return cases;
}

}  // namespace ks::test
