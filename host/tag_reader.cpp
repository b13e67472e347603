// APE tag and ID3v1 tag parsing over an IStream.
#include "host/tag_reader.h"

#include <cstring>
#include <vector>

namespace hostkit {
namespace {

// The APE tag is read whole; anything larger than this is not a tag a player would load.
constexpr uint32_t kMaxApeTagBytes = 64u << 20;

// Reads a little-endian number on any machine: the bytes D0 07 00 00 give 2000. Each byte is
// widened before its shift, since a byte of 0x80 or more shifted by 24 would overflow a signed
// int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A failed seek or read is returned as an error, but a short read is S_OK with *complete false, so
// callers must check both. *complete is not written on failure, and there is no second Read to
// fetch the rest.
HRESULT ReadAt(IStream* stream, uint64_t position, void* buffer, ULONG bytes, bool* complete) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    HRESULT hr = stream->Seek(to, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    ULONG got = 0;
    hr = stream->Read(buffer, bytes, &got);
    if (FAILED(hr)) return hr;
    *complete = got == bytes;
    return S_OK;
}

// Changes only ASCII letters, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// ID3v1 text: Latin-1, padded with zeros or spaces.
std::string Latin1Field(const uint8_t* p, size_t n) {
    // The text ends at the first zero or at the full width, and only then are trailing spaces cut.
    // A field of nothing but spaces becomes empty; leading spaces stay.
    size_t end = 0;
    while (end < n && p[end]) ++end;
    while (end > 0 && p[end - 1] == ' ') --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        if (p[i] < 0x80) {
            out.push_back(static_cast<char>(p[i]));
        } else {
            // Latin-1 from 0x80 up takes two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
            out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
        }
    }
    return out;
}

// Needs all 128 bytes of the tag. The fields lie back to back after the 3-byte mark: 3 + 30 = 33,
// 63, 93, then 4 bytes of year up to 97.
void ParseId3v1(const uint8_t* t, TagFields* f) {
    f->title = Latin1Field(t + 3, 30);
    f->artist = Latin1Field(t + 33, 30);
    f->album = Latin1Field(t + 63, 30);
    f->year = Latin1Field(t + 93, 4);
    // 1.1: a zero before the last comment byte makes that byte the track number.
    if (t[125] == 0 && t[126] != 0) {
        // 28 bytes from 97 end at byte 124, which keeps the zero and the track number out of the
        // comment.
        f->comment = Latin1Field(t + 97, 28);
        f->track = std::to_string(t[126]);
    } else {
        // Also taken when both bytes are zero, so a track number of 0 counts as none and the field
        // stays empty.
        f->comment = Latin1Field(t + 97, 30);
    }
    f->genre = Id3v1GenreName(t[127]);
}

// The items of an APE tag (`body`: the items, without header and footer).
void ParseApeItems(const std::vector<uint8_t>& body, uint32_t count, int version, TagFields* f) {
    // An item is a 4-byte value size, 4 bytes of flags, the key, a zero and the value. For the key
    // Title with a 5-byte value at 0, the key starts at 8, its zero is at 13, the value starts at
    // 14 and the next item at 19.
    size_t at = 0;
    // The count comes from the file, so the data limits the loop too: 9 bytes are the 8 fixed ones
    // and at least the zero that ends the key.
    for (uint32_t i = 0; i < count && at + 9 <= body.size(); ++i) {
        const uint32_t size = Le32(&body[at]);
        const uint32_t flags = Le32(&body[at + 4]);
        at += 8;
        size_t keyEnd = at;
        while (keyEnd < body.size() && body[keyEnd]) ++keyEnd;
        // The order matters: once keyEnd is known to lie inside the body, the subtraction cannot
        // wrap. Comparing with what is left also avoids a sum that a huge size could overflow.
        // Items read before the damage are kept.
        if (keyEnd >= body.size() || size > body.size() - keyEnd - 1) return;  // damaged: stop here
        // Keys are compared without regard to case, so Title and TITLE both match below.
        const std::string key = Lower(std::string(body.begin() + at, body.begin() + keyEnd));
        const uint8_t* value = &body[keyEnd + 1];
        // Moved on before the value is looked at, so the continue statements below land on the
        // next item.
        at = keyEnd + 1 + size;
        // Bits 1 and 2 of the flags give the kind of value, and 1 means binary: flags of 2 give (2
        // >> 1) & 3 = 1. Before version 2000 the flags are not consulted and each value is taken
        // as text.
        const bool binary = version >= 2000 && ((flags >> 1) & 3) == 1;
        if (key == "cover art (front)" && binary) {
            const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(value, 0, size));
            f->hasPicture = true;
            // The value is a file name, a zero and the picture. With cover.jpg and a size of 1010
            // that leaves 1010 - 9 - 1 = 1000 bytes; without a zero the whole value counts as
            // picture.
            f->pictureBytes = nameEnd ? size - static_cast<uint32_t>(nameEnd - value) - 1 : size;
            continue;
        }
        if (binary) continue;
        // Several values are separated by zeros; the first is what a library shows.
        std::string text(reinterpret_cast<const char*>(value), size);
        // Without a zero, find gives npos and the whole text stays.
        text = text.substr(0, text.find('\0'));
        // Unknown keys are passed over, and when a key occurs twice the later value replaces the
        // earlier one.
        if (key == "title")
            f->title = text;
        else if (key == "artist")
            f->artist = text;
        else if (key == "album")
            f->album = text;
        else if (key == "year")
            f->year = text;
        else if (key == "track")
            f->track = text;
        else if (key == "genre")
            f->genre = text;
        else if (key == "comment")
            f->comment = text;
    }
}

}  // namespace

// The genre number is the index into this table, so the order is part of the ID3v1 format and
// entries must not be moved or sorted.
std::string Id3v1GenreName(int genre) {
    static const char* const kNames[] = {"Blues",
                                         "Classic Rock",
                                         "Country",
                                         "Dance",
                                         "Disco",
                                         "Funk",
                                         "Grunge",
                                         "Hip-Hop",
                                         "Jazz",
                                         "Metal",
                                         "New Age",
                                         "Oldies",
                                         "Other",
                                         "Pop",
                                         "R&B",
                                         "Rap",
                                         "Reggae",
                                         "Rock",
                                         "Techno",
                                         "Industrial",
                                         "Alternative",
                                         "Ska",
                                         "Death Metal",
                                         "Pranks",
                                         "Soundtrack",
                                         "Euro-Techno",
                                         "Ambient",
                                         "Trip-Hop",
                                         "Vocal",
                                         "Jazz+Funk",
                                         "Fusion",
                                         "Trance",
                                         "Classical",
                                         "Instrumental",
                                         "Acid",
                                         "House",
                                         "Game",
                                         "Sound Clip",
                                         "Gospel",
                                         "Noise",
                                         "AlternRock",
                                         "Bass",
                                         "Soul",
                                         "Punk",
                                         "Space",
                                         "Meditative",
                                         "Instrumental Pop",
                                         "Instrumental Rock",
                                         "Ethnic",
                                         "Gothic",
                                         "Darkwave",
                                         "Techno-Industrial",
                                         "Electronic",
                                         "Pop-Folk",
                                         "Eurodance",
                                         "Dream",
                                         "Southern Rock",
                                         "Comedy",
                                         "Cult",
                                         "Gangsta",
                                         "Top 40",
                                         "Christian Rap",
                                         "Pop/Funk",
                                         "Jungle",
                                         "Native American",
                                         "Cabaret",
                                         "New Wave",
                                         "Psychadelic",
                                         "Rave",
                                         "Showtunes",
                                         "Trailer",
                                         "Lo-Fi",
                                         "Tribal",
                                         "Acid Punk",
                                         "Acid Jazz",
                                         "Polka",
                                         "Retro",
                                         "Musical",
                                         "Rock & Roll",
                                         "Hard Rock"};
    // The 80 names cover 0 to 79: 79 is Hard Rock, while 80 or 255 gives an empty string.
    if (genre < 0 || genre >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return std::string();
    return kNames[genre];
}

// Works backwards from the end of the stream: first an ID3v1 tag in the last 128 bytes, then an
// APE tag that ends right before it, or at the end if there is none. Missing or malformed tags are
// S_OK with their flags false; only a failed stream call is an error, and it can leave an ID3v1
// result already filled in. The stream's position is not restored.
HRESULT ReadFileTags(IStream* stream, FileTags* tags) {
    *tags = FileTags();
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER end;
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    uint64_t tagEnd = end.QuadPart;
    bool complete = false;
    if (tagEnd >= 128) {
        uint8_t t[128];
        hr = ReadAt(stream, tagEnd - 128, t, 128, &complete);
        if (FAILED(hr)) return hr;
        if (complete && std::memcmp(t, "TAG", 3) == 0) {
            tags->hasId3v1 = true;
            ParseId3v1(t, &tags->id3v1);
            // With 1000 bytes and an ID3v1 tag, the APE tag must end at 872, so its footer is
            // looked for at 840.
            tagEnd -= 128;
        }
    }
    // Keeps the subtraction below from wrapping on a very short stream.
    if (tagEnd < 32) return S_OK;
    uint8_t footer[32];
    hr = ReadAt(stream, tagEnd - 32, footer, 32, &complete);
    if (FAILED(hr)) return hr;
    if (!complete || std::memcmp(footer, "APETAGEX", 8) != 0) return S_OK;
    const uint32_t version = Le32(footer + 8), size = Le32(footer + 12), count = Le32(footer + 16);
    // The size counts the items and the footer, not the optional header.
    if (size < 32 || size > kMaxApeTagBytes || size > tagEnd) return S_OK;
    // The size is at least 32 here, so this cannot wrap; exactly 32 means a tag without items,
    // which still counts as present.
    std::vector<uint8_t> body(size - 32);
    if (!body.empty()) {
        // The items start where the sized part starts: with tagEnd 872 and a size of 232, the 200
        // bytes from 640 to 840 are read.
        hr = ReadAt(stream, tagEnd - size, body.data(), static_cast<ULONG>(body.size()), &complete);
        if (FAILED(hr)) return hr;
        if (!complete) return S_OK;
    }
    // Set once the body has been read whole. Damaged items do not take it back; the fields then
    // hold what was parsed before the damage.
    tags->hasApe = true;
    tags->apeVersion = static_cast<int>(version);
    ParseApeItems(body, count, static_cast<int>(version), &tags->ape);
    return S_OK;
}

}  // namespace hostkit
