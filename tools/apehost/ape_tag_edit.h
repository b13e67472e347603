// Writing APE tags (version 2.0): the items a user gives on the command line (KEY=VALUE text,
// KEY=PATH file contents, a front cover), the tag's bytes, and a file's tag replaced without
// touching its audio: the file is written anew beside itself and renamed over the old one, so
// that a failure leaves it as it was.
#pragma once

#include <string>
#include <vector>

#include "host/tag_reader.h"

namespace apehost {

// The edits of one command: items to set (replacing any of the same key, in any case) and
// keys to remove.
struct TagEdits {
    std::vector<hostkit::TagItem> set;
    std::vector<std::string> remove;
    bool empty() const { return set.empty() && remove.empty(); }
};

// Why a key cannot be an APE tag key (2 to 255 printable ASCII characters, not ID3, TAG, OggS
// or MP+); empty when it can.
std::string TagKeyProblem(const std::string& key);
// "KEY=VALUE" split at the first '='. Throws ToolError (usage) naming `option` when there is
// no '=' or the key cannot be one.
void SplitTagArgument(const std::string& option, const std::string& text, std::string* key,
                      std::string* value);
// A text item; a binary item holding the file at `path` ("NAME\0" and its bytes, as the
// format's binary items carry their file name). The file is read here: ToolError when it
// cannot be.
hostkit::TagItem TextItem(const std::string& key, const std::string& value);
hostkit::TagItem FileItem(const std::string& key, const std::string& path);

// `items` with the edits applied.
std::vector<hostkit::TagItem> ApplyEdits(std::vector<hostkit::TagItem> items, const TagEdits& edits);
// The tag's bytes: header, items, footer (APE tag 2.0). Empty for no items.
std::vector<uint8_t> BuildApeTag(const std::vector<hostkit::TagItem>& items);
// Appends `items` as an APE tag to the file at `path` (one without a tag, being written).
// Throws ToolError naming `name`.
void AppendApeTag(const std::string& path, const std::string& name,
                  const std::vector<hostkit::TagItem>& items);
// Replaces the APE tag of the file at `path` by `items` (no items: the tag removed), keeping
// everything before it and an ID3v1 tag after it. Atomic: a new file beside it, with its
// permissions, renamed over it. Throws ToolError.
void ReplaceApeTag(const std::string& path, const hostkit::FileTags& tags,
                   const std::vector<hostkit::TagItem>& items);

// The kind of a binary item's data by its first bytes: "image/jpeg", "image/png", ...; empty
// when not known. `value` holds "NAME\0" before the data.
std::string BinaryItemType(const hostkit::TagItem& item);
// The bytes of a binary item after its file name.
size_t BinaryItemDataBytes(const hostkit::TagItem& item);

}  // namespace apehost
