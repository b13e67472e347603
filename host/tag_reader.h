// Reading the tags at the end of a file as a player's core reads them for its library: the
// APE tag (version 1 or 2, with or without a header, before or without an ID3v1 tag) and the
// ID3v1 tag (1.0 and 1.1 with its track number). Only the common fields are kept; the cover
// picture is reported by its presence and size. Reads through the host's IStream, so that
// any stream a player hands the add-in works.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace hostkit {

struct TagFields {
    std::string title, artist, album, year, track, genre, comment;  // UTF-8; empty when absent
    bool hasPicture = false;
    uint64_t pictureBytes = 0;  // the front cover's image data, without its file name
};

struct FileTags {
    bool hasApe = false;
    int apeVersion = 0;  // 1000 or 2000
    TagFields ape;
    bool hasId3v1 = false;
    TagFields id3v1;
};

// Reads the tags of `stream` (positioned anywhere; left where the reading ended). A damaged
// tag counts as none: reading never fails on a file's content, only on the stream (a failure
// code then).
HRESULT ReadFileTags(IStream* stream, FileTags* tags);

// The name of an ID3v1 genre number ("Rock" for 17); empty for 255 and unknown numbers.
std::string Id3v1GenreName(int genre);

}  // namespace hostkit
