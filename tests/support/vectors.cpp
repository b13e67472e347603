// Reading the reference-vector manifests.
#include "tests/support/vectors.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {
// Turns a tab-separated manifest into rows and moves whole files in and out of memory.
// LoadManifest takes the column names from the first line, pairs them by position with the cells
// of each later line, and then fills the typed fields by looking those names up through Column.
// HaveVectors lets a test find out beforehand whether the manifest can be opened, since
// LoadManifest returns the same empty list for a missing file and for one without rows.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    // No tab follows the last cell, so it is added here. "a", tab, tab, "b" gives three cells with
    // an empty one in the middle, and an empty line gives one empty cell.
    out.push_back(cur);
    return out;
}
// strtoll stops at the first character that is not part of a number, so "12x" gives 12 and "n/a"
// gives 0, the same as an empty cell.
int64_t ToInt(const std::string& s) { return s.empty() ? 0 : std::strtoll(s.c_str(), nullptr, 10); }
}  // namespace

std::string VectorEntry::Column(const std::string& name) const {
    // The first match wins if a header repeats a name.
    for (const auto& kv : columns)
        if (kv.first == name) return kv.second;
    return std::string();
}

std::string VectorsDir(const std::string& subdir) {
    std::string dir = APE_VECTORS_DIR;
    if (!subdir.empty()) dir += "/" + subdir;
    return dir;
}

bool HaveVectors(const std::string& subdir) {
    std::ifstream f(VectorsDir(subdir) + "/MANIFEST.tsv");
    return f.good();
}

std::vector<VectorEntry> LoadManifest(const std::string& subdir) {
    std::vector<VectorEntry> rows;
    const std::string dir = VectorsDir(subdir);
    std::ifstream f(dir + "/MANIFEST.tsv");
    if (!f) return rows;
    std::string line;
    // The first line is taken as the header whatever it holds; lines starting with '#' are skipped
    // only after it.
    if (!std::getline(f, line)) return rows;
    const std::vector<std::string> head = SplitTabs(line);
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> cells = SplitTabs(line);
        VectorEntry e;
        // The shorter side sets the limit: with five names and three cells the last two columns
        // are left out, and cells beyond the header are dropped. This has to run before the
        // lookups below, which read e.columns.
        for (size_t i = 0; i < head.size() && i < cells.size(); ++i) e.columns.emplace_back(head[i], cells[i]);
        e.file = e.Column("file");
        e.path = dir + "/" + e.file;
        e.level = static_cast<int>(ToInt(e.Column("level")));
        e.bits = static_cast<int>(ToInt(e.Column("bits")));
        e.channels = static_cast<int>(ToInt(e.Column("channels")));
        e.rate = static_cast<int>(ToInt(e.Column("rate")));
        e.total_blocks = ToInt(e.Column("total_blocks"));
        e.file_version = static_cast<int>(ToInt(e.Column("file_version")));
        e.pcm_md5 = e.Column("pcm_md5");
        e.source_md5 = e.Column("source_md5");
        // Just the exact text "yes" counts as true, here and for the other flags.
        e.ffmpeg_ok = e.Column("ffmpeg_ok") == "yes";
        e.encoder = e.Column("encoder");
        e.signal = e.Column("signal");
        e.header_level = static_cast<int>(ToInt(e.Column("header_level")));
        e.format_flags = static_cast<int>(ToInt(e.Column("format_flags")));
        e.blocks_per_frame = ToInt(e.Column("blocks_per_frame"));
        e.total_frames = ToInt(e.Column("total_frames"));
        e.final_frame_blocks = ToInt(e.Column("final_frame_blocks"));
        e.seek_table_entries = ToInt(e.Column("seek_table_entries"));
        e.wav_header_bytes_stored = static_cast<int>(ToInt(e.Column("wav_header_bytes_stored")));
        e.file_md5 = e.Column("file_md5");
        e.ref_verify_ok = e.Column("ref_verify_ok") == "yes";
        e.jmac_decode_ok = e.Column("jmac_decode_ok") == "yes";
        e.reencode_identical = e.Column("reencode_identical") == "yes";
        e.bytes = ToInt(e.Column("bytes"));
        rows.push_back(std::move(e));
    }
    return rows;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only after the open succeeds, so a file that cannot be opened leaves the caller's
    // data alone. A later read error leaves the part read so far.
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end and on an error. ferror tells them apart and must be asked
    // before the file is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace testsupport
