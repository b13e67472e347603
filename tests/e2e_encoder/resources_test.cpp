// The Windows library's resources as the system's resource loader sees them: the option
// dialog 101 and its initialisation data in English (United States) and Chinese (Simplified,
// PRC), both string tables, and the version information.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_encoder/addin_host.h"

namespace {

// Maps the built add-in as a data file and compares what its resource section holds with expected
// values. The fixture opens the module anew for each test; LoadDialog then walks a packed dialog
// template from front to back and fills a Dialog, whose controls the two dialog tests compare in
// template order. The initialisation, string table and fixed version tests look resources up
// directly in the mapped module. The last test goes by the file's path through the system's
// version API instead.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// Positions and sizes are in dialog units, as the template stores them. classAtom stays 0 when the
// template gives the class as a string instead of an ordinal.
struct Control {
    DWORD style;
    short x, y, cx, cy;
    WORD id;
    WORD classAtom;  // 0x80 button, 0x82 static, 0x85 combo box
    std::u16string text;
};

// font and points keep their empty and 0 defaults when the template lacks DS_SETFONT.
struct Dialog {
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::u16string caption, font;
    WORD points = 0;
    std::vector<Control> controls;
};

// Reads a string-or-ordinal field; ordinals come back as their value in *ordinal.
const WORD* ReadField(const WORD* p, std::u16string* text, WORD* ordinal) {
    // An ordinal takes two words, the 0xFFFF mark and the value: FFFF 0080 yields 0x80, the button
    // class.
    if (*p == 0xFFFF) {
        if (ordinal) *ordinal = p[1];
        return p + 2;
    }
    // An absent field is a single zero word: the loop does not run and the return steps over that
    // word. "OK" takes three words, the two letters and the terminator.
    while (*p) {
        if (text) text->push_back(static_cast<char16_t>(*p));
        ++p;
    }
    return p + 1;
}

bool LoadDialog(HMODULE module, WORD language, Dialog* d) {
    HRSRC r = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(101), language);  // RT_DIALOG
    if (!r) return false;
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    const DLGTEMPLATE* t = reinterpret_cast<const DLGTEMPLATE*>(base);
    d->style = t->style;
    d->cx = t->cx;
    d->cy = t->cy;
    // The fields after the fixed header have no stored offsets: each starts where the one before
    // ended, so they must be read in this order even when the value is dropped.
    const WORD* p = reinterpret_cast<const WORD*>(t + 1);
    p = ReadField(p, nullptr, nullptr);  // menu
    p = ReadField(p, nullptr, nullptr);  // class
    p = ReadField(p, &d->caption, nullptr);
    // Point size and typeface exist only under this flag. Reading them without it would consume
    // the first control's data.
    if (t->style & DS_SETFONT) {
        d->points = *p++;
        p = ReadField(p, &d->font, nullptr);
    }
    for (WORD i = 0; i < t->cdit; ++i) {
        // Each item starts on a four-byte boundary, so the address is rounded up: one ending in
        // 0x12 becomes 0x14, and 0x14 stays. Without this, a text of odd length would shift every
        // field after it.
        const uintptr_t at = (reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3};
        const DLGITEMTEMPLATE* item = reinterpret_cast<const DLGITEMTEMPLATE*>(at);
        Control c = {item->style, item->x, item->y, item->cx, item->cy, item->id, 0, {}};
        p = reinterpret_cast<const WORD*>(item + 1);
        p = ReadField(p, nullptr, &c.classAtom);
        WORD ordinal = 0;
        p = ReadField(p, &c.text, &ordinal);
        // The count of creation data bytes is there even when it is 0, and then only this word is
        // passed over.
        const WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
        d->controls.push_back(c);
    }
    return true;
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        // As a data file the library is mapped without running its DllMain or loading its imports,
        // so only its resources can be used.
        module_ = LoadLibraryExA(e2e::PathIn(e2e::BinDirectory(), e2e::AddInFileName()).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even after the assertion in SetUp has failed, so the handle may be null
        // here.
        if (module_) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

void ExpectControl(const Control& c, WORD classAtom, DWORD kindMask, DWORD kind, WORD id, short x, short y,
                   short cx, short cy, const std::u16string& text) {
    EXPECT_EQ(c.classAtom, classAtom);
    // kindMask keeps only the bits that select the kind of control, so other style bits, such as
    // WS_VISIBLE or WS_TABSTOP, do not affect the comparison.
    EXPECT_EQ(c.style & kindMask, kind);
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.y, y);
    EXPECT_EQ(c.cx, cx);
    EXPECT_EQ(c.cy, cy);
    EXPECT_EQ(c.text, text);
}

constexpr WORD kButton = 0x80, kStatic = 0x82, kCombo = 0x85;
// The id -1 of a control that is never addressed, as a 16-bit value.
constexpr WORD kNoId = 0xFFFF;

TEST_F(Resources, EnglishOptionDialog) {
    Dialog d;
    ASSERT_TRUE(LoadDialog(module_, kEnglishUs, &d));
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // Only these four bits must be set; further style bits are allowed.
    EXPECT_EQ(d.style & frame, frame);
    EXPECT_EQ(d.cx, 190);
    EXPECT_EQ(d.cy, 68);
    EXPECT_EQ(d.caption, u"APE Encoder Option");
    EXPECT_EQ(d.font, u"MS Sans Serif");
    EXPECT_EQ(d.points, 8);
    ASSERT_EQ(d.controls.size(), 5u);
    ExpectControl(d.controls[0], kButton, 0xF, BS_GROUPBOX, kNoId, 7, 6, 176, 34, u"Quality");
    ExpectControl(d.controls[1], kCombo, 0xF, CBS_DROPDOWNLIST, 1000, 76, 18, 102, 98, u"");
    // WS_VSCROLL lies outside the 0xF mask of the line above, so it needs its own check.
    EXPECT_TRUE(d.controls[1].style & WS_VSCROLL);
    // The kind of a static control takes five bits, 0x1F. SS_CENTERIMAGE lies above them and is
    // added to the mask so that it is compared too.
    ExpectControl(d.controls[2], kStatic, 0x1F | SS_CENTERIMAGE, SS_LEFT | SS_CENTERIMAGE, kNoId, 13, 19, 58,
                  9, u"Compress Level:");
    ExpectControl(d.controls[3], kButton, 0xF, BS_DEFPUSHBUTTON, IDOK, 42, 47, 50, 14, u"OK");
    ExpectControl(d.controls[4], kButton, 0xF, BS_PUSHBUTTON, IDCANCEL, 97, 47, 50, 14, u"Cancel");
}

TEST_F(Resources, ChineseOptionDialog) {
    Dialog d;
    ASSERT_TRUE(LoadDialog(module_, kChinesePrc, &d));
    const DWORD frame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    EXPECT_EQ(d.style & frame, frame);
    EXPECT_EQ(d.cx, 200);
    EXPECT_EQ(d.cy, 75);
    EXPECT_EQ(d.caption, u"APE 编码器选项");
    EXPECT_EQ(d.font, u"宋体");
    EXPECT_EQ(d.points, 9);
    ASSERT_EQ(d.controls.size(), 5u);
    // This template lists the buttons first and the group box third, so the indices differ from
    // those of the English dialog.
    ExpectControl(d.controls[0], kButton, 0xF, BS_DEFPUSHBUTTON, IDOK, 47, 54, 50, 14, u"确定");
    ExpectControl(d.controls[1], kButton, 0xF, BS_PUSHBUTTON, IDCANCEL, 102, 54, 50, 14, u"取消");
    ExpectControl(d.controls[2], kButton, 0xF, BS_GROUPBOX, kNoId, 7, 7, 186, 40, u"质量");
    ExpectControl(d.controls[3], kCombo, 0xF, CBS_DROPDOWNLIST, 1000, 52, 23, 134, 98, u"");
    EXPECT_TRUE(d.controls[3].style & WS_VSCROLL);
    ExpectControl(d.controls[4], kStatic, 0x1F | SS_CENTERIMAGE, SS_LEFT | SS_CENTERIMAGE, kNoId, 13, 23, 37,
                  12, u"编码级别:");
}

TEST_F(Resources, DialogInitialisationAddsOneEmptyStringToTheComboBox) {
    // Control 1000, message 0x0403, four-byte length 1, the one byte of an empty string, end.
    const BYTE expected[] = {0xE8, 0x03, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (WORD language : {kEnglishUs, kChinesePrc}) {
        HRSRC r = FindResourceExW(module_, MAKEINTRESOURCEW(240), MAKEINTRESOURCEW(101), language);
        ASSERT_NE(r, nullptr) << language;
        // The size must match before the comparison, or memcmp could read past a shorter resource.
        // Eleven bytes: id 2, message 2, length 4, string 1, end 2.
        ASSERT_EQ(SizeofResource(module_, r), sizeof expected);
        EXPECT_EQ(std::memcmp(LockResource(LoadResource(module_, r)), expected, sizeof expected), 0);
    }
}

// For the string tables only the presence of block 2001 is checked, not the text of the strings.
TEST_F(Resources, StringTablesAndVersionInformation) {
    // Strings 32000 and 32001 live in block 32000 / 16 + 1 in both languages.
    for (WORD language : {kEnglishUs, kChinesePrc})
        EXPECT_NE(FindResourceExW(module_, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(32000 / 16 + 1), language),
                  nullptr)
            << language;
    HRSRC v = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    ASSERT_NE(v, nullptr);
    const BYTE* block = static_cast<const BYTE*>(LockResource(LoadResource(module_, v)));
    // Three words of header take 6 bytes and the key VS_VERSION_INFO with its terminator 32. That
    // makes 38, padded to 40 for four-byte alignment.
    const VS_FIXEDFILEINFO* fixed = reinterpret_cast<const VS_FIXEDFILEINFO*>(block + 40);  // after the key
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // The major number is in the high word and the minor in the low one, so this is 1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
}

// What the file's properties show, read as the shell reads them: the system's version API on
// the shipped (stripped) file.
TEST_F(Resources, VersionInformationAsTheFilePropertiesShowIt) {
    const std::wstring path = [] {
        const std::string narrow = e2e::PathIn(e2e::BinDirectory(), e2e::AddInFileName());
        return std::wstring(narrow.begin(), narrow.end());
    }();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointer returned points into block, so it is valid only while block lives and is not
    // freed on its own.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileDescription", L"Monkey's Audio (APE) sound add-in"},
        {L"FileVersion", L"1.0.0.0"},
        {L"ProductName", L"APE sound add-in"},
        {L"ProductVersion", L"1.0.0.0"},
        {L"OriginalFilename", L"ape_addin.dll"},
    };
    for (const auto& [name, expected] : strings) {
        // The key names the string table by language 0409, English (United States), and code page
        // 04B0, which is 1200, Unicode.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
            << std::string(name, name + wcslen(name));
        EXPECT_EQ(std::wstring(value), expected) << std::string(name, name + wcslen(name));
    }
}

}  // namespace
#endif
