// Reading the tags at the end of a file as a player's core reads them for its library: the
// APE tag (version 1 or 2, with or without a header, before or without an ID3v1 tag) and the
// ID3v1 tag (1.0 and 1.1 with its track number), and the text frames of an ID3v2 tag at the
// start. The common fields are picked out, the cover picture by its presence and size; every
// APE tag item is kept as stored. Reads through the host's IStream, so that any stream a
// player hands the add-in works.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace hostkit {

struct TagFields {
    std::string title, artist, album, year, track, genre, comment;  // UTF-8; empty when absent
    bool hasPicture = false;
    uint64_t pictureBytes = 0;  // the front cover's image data, without its file name
};

// One item of an APE tag, as stored: its key (case kept), flags (bits 1-2: 0 text in UTF-8,
// 1 binary, 2 a link) and value bytes (text: several values separated by zero bytes).
struct TagItem {
    std::string key;
    uint32_t flags = 0;
    std::vector<uint8_t> value;
    bool binary() const { return ((flags >> 1) & 3) == 1; }
};

// A text frame of an ID3v2 tag at the start of the file ("TIT2", "TPE1" ...), as UTF-8.
struct Id3v2Frame {
    std::string id;
    std::string text;
};

struct FileTags {
    bool hasApe = false;
    int apeVersion = 0;  // 1000 or 2000
    TagFields ape;
    std::vector<TagItem> apeItems;  // every item, in file order
    // Where the APE tag starts (its header, when it has one) and where it ends (before an
    // ID3v1 tag, or at the end of the file).
    uint64_t apeStart = 0, apeEnd = 0;
    bool hasId3v1 = false;
    TagFields id3v1;
    bool hasId3v2 = false;
    int id3v2Version = 0;  // 2, 3 or 4 (ID3v2.x)
    std::vector<Id3v2Frame> id3v2Frames;
};

// Reads the tags of `stream` (positioned anywhere; left where the reading ended). A damaged
// tag counts as none: reading never fails on a file's content, only on the stream (a failure
// code then).
HRESULT ReadFileTags(IStream* stream, FileTags* tags);

// The name of an ID3v1 genre number ("Rock" for 17); empty for 255 and unknown numbers.
std::string Id3v1GenreName(int genre);

}  // namespace hostkit
