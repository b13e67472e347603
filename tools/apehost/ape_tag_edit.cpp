// APE tag 2.0 items, bytes and the replacement of a file's tag.
#include "tools/apehost/ape_tag_edit.h"

#include <cstring>

#include "tools/apehost/file_system.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// Makes APE tags and puts them into files. Items come from TextItem, FileItem or an existing tag,
// pass through ApplyEdits and are laid out as bytes by BuildApeTag. AppendApeTag adds those bytes
// at a file's end, while ReplaceApeTag copies the parts around the old tag into a new output and
// commits it last. Binary items share one layout, a file name, a zero byte and the data, which
// FileItem writes and the two BinaryItem functions take apart. Failures leave as ToolError.
constexpr uint32_t kVersion = 2000;
constexpr uint32_t kHasHeader = 0x80000000u, kIsHeader = 0x20000000u;
// Bits 1 and 2 of an item's flags hold its kind; the value 1 there means binary.
constexpr uint32_t kBinary = 1u << 1;

// Low byte first whatever the machine's own order, as the tag format wants it: 2000 is written as
// D0 07 00 00.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Changes A to Z only and ignores the locale, so keys compare the same on every system.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Writes exactly 32 bytes: 8 of signature, four 32-bit numbers and 8 reserved zeros. BuildApeTag's
// size sum counts on that.
void HeaderOrFooter(std::vector<uint8_t>* out, uint32_t size, uint32_t count, bool header) {
    out->insert(out->end(), {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'});
    Put32(out, kVersion);
    Put32(out, size);
    Put32(out, count);
    // Both blocks say that the tag has a header, and only the header says that it is one:
    // 0xA0000000 against 0x80000000.
    Put32(out, kHasHeader | (header ? kIsHeader : 0));
    out->insert(out->end(), 8, 0);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
    FILE* f = OpenFile(path, "rb");
    if (!f) throw ToolError(path + ": " + LastErrorText());
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        data.insert(data.end(), buffer, buffer + n);
        // Checked after each piece, so an endless or huge input stops at most one buffer past the
        // limit. A file of exactly 16 MiB passes here but not in BuildApeTag, where its key and
        // name add to the size.
        if (data.size() > (16u << 20)) {
            std::fclose(f);
            throw ToolError(path + ": more than the 16 MiB an APE tag holds");
        }
    }
    // fread returns 0 at the end and on an error alike; the stream must be asked which it was
    // before it is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw ToolError(path + ": read error");
    return data;
}

// Copies `bytes` bytes from `in` at its position to `out`. Throws naming `name`.
void CopyBytes(FILE* in, FILE* out, uint64_t bytes, const std::string& source, const std::string& name) {
    std::vector<uint8_t> buffer(1 << 16);
    while (bytes > 0) {
        const size_t want = bytes < buffer.size() ? static_cast<size_t>(bytes) : buffer.size();
        const size_t n = std::fread(buffer.data(), 1, want, in);
        // A short read only makes another round, but none at all before the count is reached means
        // the source ended early or failed, and the copy would be incomplete.
        if (n == 0) throw ToolError(source + ": read error");
        WriteAll(out, buffer.data(), n, name);
        bytes -= n;
    }
}

}  // namespace

std::string TagKeyProblem(const std::string& key) {
    if (key.size() < 2 || key.size() > 255) return "a key has 2 to 255 characters";
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    for (char c : key)
        if (c < 0x20 || c > 0x7E) return "a key is printable ASCII";
    const std::string lower = Lower(key);
    if (lower == "id3" || lower == "tag" || lower == "oggs" || lower == "mp+")
        return "'" + key + "' is reserved";
    return std::string();
}

void SplitTagArgument(const std::string& option, const std::string& text, std::string* key,
                      std::string* value) {
    // Later '=' signs belong to the value: "Comment=a=b" gives the key "Comment" and the value
    // "a=b". "Title=" gives an empty value and is accepted.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) throw ToolError(option + ": '" + text + "' is not KEY=VALUE", kExitUsage);
    *key = text.substr(0, eq);
    *value = text.substr(eq + 1);
    const std::string problem = TagKeyProblem(*key);
    if (!problem.empty()) throw ToolError(option + ": '" + *key + "' is no tag key: " + problem, kExitUsage);
}

hostkit::TagItem TextItem(const std::string& key, const std::string& value) {
    hostkit::TagItem item;
    item.key = key;
    item.value.assign(value.begin(), value.end());
    return item;
}

hostkit::TagItem FileItem(const std::string& key, const std::string& path) {
    hostkit::TagItem item;
    item.key = key;
    item.flags = kBinary;
    // Only the last component is stored, with either slash as separator on every system:
    // "art/front.jpg" becomes "front.jpg".
    std::string base =
        path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    item.value.assign(base.begin(), base.end());
    item.value.push_back(0);
    const std::vector<uint8_t> data = ReadWhole(path);
    item.value.insert(item.value.end(), data.begin(), data.end());
    return item;
}

std::vector<hostkit::TagItem> ApplyEdits(std::vector<hostkit::TagItem> items, const TagEdits& edits) {
    // Removes every item of the key, duplicates included, and keeps the others in their order.
    auto drop = [&](const std::string& key) {
        const std::string lower = Lower(key);
        std::vector<hostkit::TagItem> kept;
        for (hostkit::TagItem& i : items)
            if (Lower(i.key) != lower) kept.push_back(std::move(i));
        items.swap(kept);
    };
    // Removals go first, so a key both removed and set ends up set. A replaced item moves to the
    // end, and of two settings of one key the later stays: Title, Artist with a new "title"
    // becomes Artist, title.
    for (const std::string& key : edits.remove) drop(key);
    for (const hostkit::TagItem& item : edits.set) {
        drop(item.key);
        items.push_back(item);
    }
    return items;
}

std::vector<uint8_t> BuildApeTag(const std::vector<hostkit::TagItem>& items) {
    // No items give no bytes, not an empty tag. AppendApeTag then leaves the file alone, and
    // ReplaceApeTag writes it without a tag.
    if (items.empty()) return {};
    std::vector<uint8_t> body;
    for (const hostkit::TagItem& i : items) {
        Put32(&body, static_cast<uint32_t>(i.value.size()));
        Put32(&body, i.flags);
        body.insert(body.end(), i.key.begin(), i.key.end());
        body.push_back(0);
        body.insert(body.end(), i.value.begin(), i.value.end());
    }
    // Checked before the size is narrowed to 32 bits, so the sum below always fits.
    if (body.size() > (16u << 20)) throw ToolError("the tag is larger than the 16 MiB an APE tag holds");
    // The size field covers the items and the footer but not the header. One item "Title" with the
    // value "Abc" takes 4 + 4 + 5 + 1 + 3 = 17 bytes, so the field says 49 and the whole tag is 81
    // bytes long.
    const uint32_t size = static_cast<uint32_t>(body.size() + 32);
    std::vector<uint8_t> tag;
    HeaderOrFooter(&tag, size, static_cast<uint32_t>(items.size()), true);
    tag.insert(tag.end(), body.begin(), body.end());
    HeaderOrFooter(&tag, size, static_cast<uint32_t>(items.size()), false);
    return tag;
}

void AppendApeTag(const std::string& path, const std::string& name,
                  const std::vector<hostkit::TagItem>& items) {
    const std::vector<uint8_t> tag = BuildApeTag(items);
    if (tag.empty()) return;
    FILE* f = OpenFile(path, "ab");
    if (!f) throw ToolError(name + ": cannot add the tag: " + LastErrorText());
    try {
        WriteAll(f, tag.data(), tag.size(), name);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    // Buffered bytes may reach the disk only now, so a failed close is a failed write.
    if (std::fclose(f) != 0) throw ToolError(name + ": write error: " + LastErrorText());
}

void ReplaceApeTag(const std::string& path, const hostkit::FileTags& tags,
                   const std::vector<hostkit::TagItem>& items) {
    const int64_t size = FileSizeOf(path);
    if (size < 0) throw ToolError(path + ": " + LastErrorText());
    // The offsets in tags must describe the file as it is now. In 10000 bytes with an APE tag at
    // 9000 and an ID3v1 tag, 9000 bytes are kept and the tail starts at 9872. Without the APE tag
    // both values are 9872, and the new tag goes between audio and ID3v1.
    const uint64_t keep =
        tags.hasApe ? tags.apeStart : static_cast<uint64_t>(size) - (tags.hasId3v1 ? 128 : 0);
    const uint64_t tailStart =
        tags.hasId3v1 ? static_cast<uint64_t>(size) - 128 : static_cast<uint64_t>(size);
    FILE* in = OpenFile(path, "rb");
    if (!in) throw ToolError(path + ": " + LastErrorText());
    try {
        OutputFile output(path, true, {}, OutputFile::Access::Stream);
        FILE* out = output.Stream();
        CopyBytes(in, out, keep, path, path);
        const std::vector<uint8_t> tag = BuildApeTag(items);
        WriteAll(out, tag.data(), tag.size(), path);
        // Skips the old tag. Without an ID3v1 tag this is the file's end, and the copy after it
        // moves nothing.
        if (!FileSeekTo(in, static_cast<int64_t>(tailStart))) throw ToolError(path + ": " + LastErrorText());
        CopyBytes(in, out, static_cast<uint64_t>(size) - tailStart, path, path);
        // Closed before the new file takes its place: Windows renames over no open file.
        std::fclose(in);
        in = nullptr;
        // Done before Commit, so the new file has the old one's permissions when it takes its
        // name.
        if (!output.workPath().empty() && !CopyPermissions(path, output.workPath()))
            throw ToolError(path + ": cannot keep its permissions: " + LastErrorText());
        output.Commit();
    } catch (...) {
        // Null once the copying is done, so a failure in the last steps does not close the file
        // twice.
        if (in) std::fclose(in);
        throw;
    }
}

std::string BinaryItemType(const hostkit::TagItem& item) {
    // The first zero byte ends the name; later ones belong to the data. Without a zero the whole
    // value is taken as data.
    const uint8_t* nameEnd =
        static_cast<const uint8_t*>(std::memchr(item.value.data(), 0, item.value.size()));
    const uint8_t* p = nameEnd ? nameEnd + 1 : item.value.data();
    // May be 0, so each test below checks the length before it reads.
    const size_t n = item.value.data() + item.value.size() - p;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return "image/jpeg";
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) return "image/gif";
    // RIFF alone also starts WAV files; the name at offset 8 decides.
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) return "image/webp";
    if (n >= 2 && p[0] == 'B' && p[1] == 'M') return "image/bmp";
    return std::string();
}

size_t BinaryItemDataBytes(const hostkit::TagItem& item) {
    const uint8_t* nameEnd =
        static_cast<const uint8_t*>(std::memchr(item.value.data(), 0, item.value.size()));
    // The name and its zero byte are taken off: "a.jpg", a zero and 100 bytes of data make 106 - 5
    // - 1 = 100.
    return nameEnd ? item.value.size() - (nameEnd - item.value.data()) - 1 : item.value.size();
}

}  // namespace apehost
