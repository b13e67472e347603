// Tags as `info` and `tag --list` show them.
#include "tools/apehost/tag_report.h"

#include <cstdio>

#include "tools/apehost/ape_tag_edit.h"
#include "tools/apehost/console.h"

namespace apehost {
namespace {

// Shows the same tags in two forms, as indented lines through PrintTags and as JSON through
// AddTagsJson. This table pairs each common field's label with a pointer to its member, and both
// PrintTag and TagJson loop over it, so a row added here appears in both outputs and in this
// order. APE items are handled one by one instead: ItemSummary describes them for the lines, while
// the JSON keeps text values raw and gives size and type for binary ones.
const std::pair<const char*, std::string hostkit::TagFields::*> kTagFields[] = {
    {"title", &hostkit::TagFields::title},    {"artist", &hostkit::TagFields::artist},
    {"album", &hostkit::TagFields::album},    {"year", &hostkit::TagFields::year},
    {"track", &hostkit::TagFields::track},    {"genre", &hostkit::TagFields::genre},
    {"comment", &hostkit::TagFields::comment}};

nlohmann::ordered_json TagJson(const hostkit::TagFields& f) {
    nlohmann::ordered_json j;
    // Empty fields are left out, so a reader of the JSON must expect missing keys; "picture" is
    // there in every case.
    for (const auto& field : kTagFields)
        if (!(f.*field.second).empty()) j[field.first] = f.*field.second;
    j["picture"] = f.hasPicture;
    if (f.hasPicture) j["picture_bytes"] = f.pictureBytes;
    return j;
}

void PrintTag(const char* title, const hostkit::TagFields& f) {
    PrintText("  %s\n", title);
    for (const auto& field : kTagFields)
        if (!(f.*field.second).empty()) PrintText("    %-10s %s\n", field.first, (f.*field.second).c_str());
    if (f.hasPicture)
        PrintText("    %-10s front cover, %llu bytes\n", "picture",
                  static_cast<unsigned long long>(f.pictureBytes));
}

// A text item's values, separated by zero bytes in the file, joined by "; ".
std::string ItemText(const hostkit::TagItem& item) {
    std::string out;
    // A zero byte becomes a separator wherever it stands, so "A", zero, "B" gives "A; B", and a
    // zero at the end leaves a trailing "; ".
    for (uint8_t c : item.value) {
        if (c == 0)
            out += "; ";
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// "image/jpeg, 1234 bytes (cover.jpg)", "binary, 20 bytes", "link: http://...".
std::string ItemSummary(const hostkit::TagItem& item) {
    // The item's kind sits in bits 1 and 2 of the flags, and kind 2 is a link: flags of 4 or 5
    // both give (flags >> 1) & 3 == 2. Bit 0 plays no part.
    if (!item.binary()) return ((item.flags >> 1) & 3) == 2 ? "link: " + ItemText(item) : ItemText(item);
    const std::string type = BinaryItemType(item);
    const size_t bytes = BinaryItemDataBytes(item);
    // What is not data is the name in front of it with one closing byte. For "cover.jpg" that is
    // 10 bytes, of which the last is dropped. This relies on the data size never exceeding the
    // value's size, as the subtraction is unsigned.
    const size_t nameBytes = item.value.size() - bytes;
    const std::string name =
        nameBytes > 1 ? std::string(item.value.begin(), item.value.begin() + nameBytes - 1) : "";
    return (type.empty() ? std::string("binary") : type) + ", " + std::to_string(bytes) + " byte" +
           (bytes == 1 ? "" : "s") + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

void PrintTags(const hostkit::FileTags& tags) {
    if (tags.hasApe) {
        PrintText("  APE tag (%s)\n", tags.apeVersion >= 2000 ? "2.0" : "1.0");
        for (const hostkit::TagItem& item : tags.apeItems)
            PrintText("    %-20s %s\n", item.key.c_str(), ItemSummary(item).c_str());
    }
    if (tags.hasId3v2) {
        PrintText("  ID3v2.%d tag (before the audio)\n", tags.id3v2Version);
        for (const hostkit::Id3v2Frame& frame : tags.id3v2Frames)
            PrintText("    %-20s %s\n", frame.id.c_str(), frame.text.c_str());
    }
    if (tags.hasId3v1) PrintTag("ID3v1 tag", tags.id3v1);
}

void AddTagsJson(const hostkit::FileTags& tags, nlohmann::ordered_json* j) {
    (*j)["ape_tag"] = tags.hasApe ? TagJson(tags.ape) : nlohmann::ordered_json();
    // Added only after the assignment above, which replaces the whole "ape_tag" value. A
    // default-constructed JSON value is null, and that is what stands for an absent tag.
    if (tags.hasApe) {
        (*j)["ape_tag"]["version"] = tags.apeVersion;
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const hostkit::TagItem& item : tags.apeItems) {
            nlohmann::ordered_json i;
            i["key"] = item.key;
            if (item.binary()) {
                i["binary_bytes"] = BinaryItemDataBytes(item);
                const std::string type = BinaryItemType(item);
                // An unknown type is written as null, not as an empty string, so the key is
                // present for every binary item.
                i["type"] = type.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(type);
            } else {
                // Unlike ItemText, this keeps the zero bytes between values, so a reader can still
                // split them.
                i["value"] = std::string(item.value.begin(), item.value.end());
            }
            items.push_back(i);
        }
        (*j)["ape_items"] = items;
    } else {
        (*j)["ape_items"] = nlohmann::ordered_json();
    }
    (*j)["id3v1_tag"] = tags.hasId3v1 ? TagJson(tags.id3v1) : nlohmann::ordered_json();
    if (tags.hasId3v2) {
        nlohmann::ordered_json frames = nlohmann::ordered_json::array();
        // The JSON library reads a braced list of pairs that each begin with a string as an
        // object, so each frame becomes {"id": ..., "text": ...} and not nested arrays.
        for (const hostkit::Id3v2Frame& frame : tags.id3v2Frames)
            frames.push_back({{"id", frame.id}, {"text", frame.text}});
        (*j)["id3v2_tag"] = {{"version", tags.id3v2Version}, {"frames", frames}};
    } else {
        (*j)["id3v2_tag"] = nlohmann::ordered_json();
    }
}

}  // namespace apehost
