// How `info` and `tag --list` show a file's tags: every APE tag item (text by its values,
// binary items by size and kind, the cover's kind and size), the text frames of an ID3v2 tag
// at the start, the ID3v1 tag; as lines or as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "host/tag_reader.h"

namespace apehost {

// The tags as lines, indented by two spaces, to standard output.
void PrintTags(const hostkit::FileTags& tags);
// "ape_tag" (the common fields), "ape_items" (every item: key, and value or binary_bytes
// and type), "id3v1_tag" and "id3v2_tag" (version, frames) added to `j` (null where absent).
void AddTagsJson(const hostkit::FileTags& tags, nlohmann::ordered_json* j);

}  // namespace apehost
