// APE tag and ID3v1 tag parsing over an IStream.
#include "host/tag_reader.h"

#include <cstring>
#include <vector>

namespace hostkit {
namespace {

// The APE tag is read whole; anything larger than this is not a tag a player would load.
constexpr uint32_t kMaxApeTagBytes = 64u << 20;

// Building the value byte by byte gives the same result on a host of either byte order, and p
// needs no alignment. The casts come before the shifts so that a top byte of 0x80 or more doesn't
// shift into the sign bit of an int. The bytes D0 07 00 00 give 2000.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Keeps two outcomes apart: a failure code means the stream failed, while S_OK with *complete
// false means that fewer bytes came than asked for, which callers take as "no such tag". *complete
// is left unwritten on failure, so test the result first.
HRESULT ReadAt(IStream* stream, uint64_t position, void* buffer, ULONG bytes, bool* complete) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    HRESULT hr = stream->Seek(to, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    // Starts at zero so that a stream which succeeds without reporting a count is taken as a short
    // read.
    ULONG got = 0;
    hr = stream->Read(buffer, bytes, &got);
    if (FAILED(hr)) return hr;
    *complete = got == bytes;
    return S_OK;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8 characters in
// a key pass through unchanged.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// ID3v1 text: Latin-1, padded with zeros or spaces.
std::string Latin1Field(const uint8_t* p, size_t n) {
    // The first zero ends the text even when other bytes follow it, and the spaces before it are
    // trimmed afterwards. A field without a zero uses all n bytes.
    size_t end = 0;
    while (end < n && p[end]) ++end;
    while (end > 0 && p[end - 1] == ' ') --end;
    std::string out;
    for (size_t i = 0; i < end; ++i) {
        if (p[i] < 0x80) {
            out.push_back(static_cast<char>(p[i]));
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are
            // enough: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
            out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
        }
    }
    return out;
}

// t must hold the whole 128-byte block, with "TAG" already checked by the caller. The fields have
// fixed places: 3 + 30 = 33 starts the artist, 63 the album, 93 the four-digit year, 97 the
// comment, and 127 is the genre byte.
void ParseId3v1(const uint8_t* t, TagFields* f) {
    f->title = Latin1Field(t + 3, 30);
    f->artist = Latin1Field(t + 33, 30);
    f->album = Latin1Field(t + 63, 30);
    f->year = Latin1Field(t + 93, 4);
    // 1.1: a zero before the last comment byte makes that byte the track number.
    if (t[125] == 0 && t[126] != 0) {
        // The comment gives up its last two bytes here: 97 + 28 = 125 is the zero marker and 126
        // the track number.
        f->comment = Latin1Field(t + 97, 28);
        f->track = std::to_string(t[126]);
    } else {
        f->comment = Latin1Field(t + 97, 30);
    }
    f->genre = Id3v1GenreName(t[127]);
}

// The items of an APE tag (`body`: the items, without header and footer).
void ParseApeItems(const std::vector<uint8_t>& body, uint32_t count, int version, TagFields* f,
                   std::vector<TagItem>* items) {
    size_t at = 0;
    // An item needs at least 9 bytes: size, flags and the zero that ends its key. The loop
    // therefore ends at the footer's count or at the end of the body, whichever comes first.
    for (uint32_t i = 0; i < count && at + 9 <= body.size(); ++i) {
        const uint32_t size = Le32(&body[at]);
        const uint32_t flags = Le32(&body[at + 4]);
        at += 8;
        size_t keyEnd = at;
        while (keyEnd < body.size() && body[keyEnd]) ++keyEnd;
        // The key's terminator has to be found before the subtraction, which then can't wrap.
        // Comparing size with the bytes left, instead of adding it to an offset, avoids overflow
        // for a huge size. Items stored before this point are kept.
        if (keyEnd >= body.size() || size > body.size() - keyEnd - 1) return;  // damaged: stop here
        TagItem item;
        item.key.assign(body.begin() + at, body.begin() + keyEnd);
        // Version 1 items get flags of 0, so TagItem::binary() reports them as text.
        item.flags = version >= 2000 ? flags : 0;
        item.value.assign(body.begin() + keyEnd + 1, body.begin() + keyEnd + 1 + size);
        items->push_back(item);
        // Fields are matched without regard to case, while the stored item keeps its key as
        // written.
        const std::string key = Lower(item.key);
        const uint8_t* value = &body[keyEnd + 1];
        at = keyEnd + 1 + size;
        // The type is in bits 1-2: flags of 2 give 1, binary, and flags of 4 give 2, a link, which
        // is handled like text below.
        const bool binary = version >= 2000 && ((flags >> 1) & 3) == 1;
        if (key == "cover art (front)" && binary) {
            // A picture value begins with a file name and a zero. With a 9-character name in a
            // value of 1000 bytes, 1000 - 9 - 1 = 990 bytes are image data. Without a zero the
            // whole value counts as the image.
            const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(value, 0, size));
            f->hasPicture = true;
            f->pictureBytes = nameEnd ? size - static_cast<uint32_t>(nameEnd - value) - 1 : size;
            continue;
        }
        // Other binary items stay in `items` but must not reach the text fields.
        if (binary) continue;
        // Several values are separated by zeros; the first is what a library shows.
        std::string text(reinterpret_cast<const char*>(value), size);
        // With no zero present, find returns npos and substr keeps the whole text.
        text = text.substr(0, text.find('\0'));
        // When a key occurs twice, the later item replaces the field, though both remain in
        // `items`.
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

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
// ID3v2 sizes carry seven bits per byte, so that a size can't look like an audio sync pattern. The
// bytes 00 00 02 01 give 2 * 128 + 1 = 257, where Be32 would give 513.
uint32_t SyncSafe(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14) |
           (static_cast<uint32_t>(p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}

// Picks the length from the code point's range: U+20AC takes three bytes, E2 82 AC, and U+1F600
// takes four, F0 9F 98 80.
void PutUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// An ID3v2 text frame's body: an encoding byte (0 Latin-1, 1 UTF-16 with a byte order mark,
// 2 UTF-16 big-endian, 3 UTF-8), then the text; several values separated by zeros are joined
// with " / ".
std::string Id3v2Text(const uint8_t* p, size_t n) {
    if (n == 0) return std::string();
    const uint8_t encoding = p[0];
    ++p;
    --n;
    std::string out;
    if (encoding == 1 || encoding == 2) {
        bool big = encoding == 2;
        size_t i = 0;
        // Advances by whole 16-bit units; an odd last byte is ignored.
        for (; i + 1 < n; i += 2) {
            uint32_t u = big ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
            if (u == 0xFEFF && encoding == 1) continue;
            // Encoding 1 starts out as little-endian, so a big-endian mark, FE FF, reads as 0xFFFE
            // and switches the order. Marks are accepted at any position because each of several
            // values can carry its own.
            if (u == 0xFFFE && encoding == 1) {
                big = !big;
                continue;
            }
            // Joins a surrogate pair when both halves are present: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = U+1F600. The extra step of 2 keeps the low half from being read
            // again as a character.
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
                const uint32_t low = big ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
                if (low >= 0xDC00 && low < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            // A terminating zero adds a separator just as one between values does, which is why
            // trailing separators are stripped before the return.
            if (u == 0)
                out += " / ";
            else
                PutUtf8(u, &out);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == 0)
                out += " / ";
            else if (encoding == 3)
                out.push_back(static_cast<char>(p[i]));
            else
                PutUtf8(p[i], &out);
        }
    }
    while (out.size() >= 3 && out.compare(out.size() - 3, 3, " / ") == 0) out.resize(out.size() - 3);
    return out;
}

// The text frames of an ID3v2 tag at the start of the stream (2.2, 2.3 and 2.4; a tag written
// with unsynchronisation or extended headers of 2.3 is taken as it comes).
HRESULT ReadId3v2(IStream* stream, FileTags* tags) {
    uint8_t h[10];
    bool complete = false;
    HRESULT hr = ReadAt(stream, 0, h, 10, &complete);
    // hr is S_OK unless the read failed, so a short stream, a missing "ID3" or another major
    // version returns success with hasId3v2 still false.
    if (FAILED(hr) || !complete || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4) return hr;
    // This size leaves out the 10-byte header, so the body is read from position 10.
    const uint32_t size = SyncSafe(h + 6);
    // The limit is checked before the buffer is allocated, since the size field can describe up to
    // 256 MiB.
    if (size > kMaxApeTagBytes) return S_OK;
    std::vector<uint8_t> body(size);
    if (size > 0) {
        hr = ReadAt(stream, 10, body.data(), size, &complete);
        // A tag cut off by the end of the file leaves hasId3v2 false, as the fields are set after
        // this check.
        if (FAILED(hr) || !complete) return hr;
    }
    tags->hasId3v2 = true;
    tags->id3v2Version = h[3];
    const bool v22 = h[3] == 2;
    size_t at = 0;
    // In 2.4 the extended header's size is sync-safe and includes its own four bytes; in 2.3 it is
    // a plain number that excludes them, hence the added 4 in the next case.
    if (h[3] == 4 && (h[5] & 0x40) && body.size() >= 4) at = SyncSafe(body.data());  // extended header
    if (h[3] == 3 && (h[5] & 0x40) && body.size() >= 4) at = 4 + Be32(body.data());  // extended header
    // A 2.2 frame header is a 3-byte id and a 3-byte size; later versions use 4 + 4 bytes and two
    // flag bytes.
    const size_t header = v22 ? 6 : 10;
    // A zero where an id should begin marks the start of the padding.
    while (at + header <= body.size() && body[at] != 0) {
        const std::string id(body.begin() + at, body.begin() + at + (v22 ? 3 : 4));
        const uint32_t frameSize = v22         ? (body[at + 3] << 16 | body[at + 4] << 8 | body[at + 5])
                                   : h[3] == 4 ? SyncSafe(&body[at + 4])
                                               : Be32(&body[at + 4]);
        at += header;
        // The loop condition keeps `at` within the body after the header is skipped, so this
        // subtraction can't wrap.
        if (frameSize > body.size() - at) break;  // damaged: stop here
        // User-defined text frames are left out because their body holds a description as well as
        // the value.
        if (id[0] == 'T' && id != "TXXX" && id != "TXX")
            tags->id3v2Frames.push_back({id, Id3v2Text(&body[at], frameSize)});
        at += frameSize;
    }
    return S_OK;
}

}  // namespace

std::string Id3v1GenreName(int genre) {
    // The position in the table is the genre number, so entries can't be reordered or inserted in
    // the middle.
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
    // The bound comes from the table itself, so names appended at its end are accepted without a
    // change here.
    if (genre < 0 || genre >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return std::string();
    return kNames[genre];
}

// Reads the start of the file first, then works back from its end: ID3v1, then the APE tag before
// it. On a failure code, `tags` may already hold what was read before the failure.
HRESULT ReadFileTags(IStream* stream, FileTags* tags) {
    *tags = FileTags();
    HRESULT id3 = ReadId3v2(stream, tags);
    if (FAILED(id3)) return id3;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER end;
    // Seeking to the end with a zero distance yields the stream's length, from which the end tags
    // are located.
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    uint64_t tagEnd = end.QuadPart;
    bool complete = false;
    // Shorter streams can't hold an ID3v1 block, and tagEnd - 128 would wrap.
    if (tagEnd >= 128) {
        uint8_t t[128];
        hr = ReadAt(stream, tagEnd - 128, t, 128, &complete);
        if (FAILED(hr)) return hr;
        if (complete && std::memcmp(t, "TAG", 3) == 0) {
            tags->hasId3v1 = true;
            ParseId3v1(t, &tags->id3v1);
            // From here tagEnd is where an APE tag would end. In a 1000-byte file with an ID3v1
            // tag it is 872, and the APE footer is sought at 840.
            tagEnd -= 128;
        }
    }
    if (tagEnd < 32) return S_OK;
    uint8_t footer[32];
    hr = ReadAt(stream, tagEnd - 32, footer, 32, &complete);
    if (FAILED(hr)) return hr;
    if (!complete || std::memcmp(footer, "APETAGEX", 8) != 0) return S_OK;
    const uint32_t version = Le32(footer + 8), size = Le32(footer + 12), count = Le32(footer + 16);
    // The size counts the items and the footer, not the optional header.
    if (size < 32 || size > kMaxApeTagBytes || size > tagEnd) return S_OK;
    // size is at least 32 by now, so the subtraction can't wrap; a tag of just a footer gives an
    // empty body and needs no read.
    std::vector<uint8_t> body(size - 32);
    if (!body.empty()) {
        // With tagEnd 872 and size 232, the items are the 200 bytes from position 640.
        hr = ReadAt(stream, tagEnd - size, body.data(), static_cast<ULONG>(body.size()), &complete);
        if (FAILED(hr)) return hr;
        if (!complete) return S_OK;
    }
    tags->hasApe = true;
    tags->apeVersion = static_cast<int>(version);
    tags->apeEnd = tagEnd;
    tags->apeStart = tagEnd - size;
    // A header before the items (flag bit 31), when it is there.
    const uint32_t flags = Le32(footer + 20);
    // The flag alone doesn't move apeStart: the 32 bytes before the items must exist and begin
    // with the signature. In the example above, apeStart then goes from 640 to 608.
    if ((flags & 0x80000000u) && tags->apeStart >= 32) {
        uint8_t header[8];
        hr = ReadAt(stream, tags->apeStart - 32, header, 8, &complete);
        if (FAILED(hr)) return hr;
        if (complete && std::memcmp(header, "APETAGEX", 8) == 0) tags->apeStart -= 32;
    }
    // hasApe is already set, so an item list that breaks off midway still counts as a tag, with
    // the items before the break.
    ParseApeItems(body, count, static_cast<int>(version), &tags->ape, &tags->apeItems);
    return S_OK;
}

}  // namespace hostkit
