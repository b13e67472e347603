// The reference vectors: where they are and what their manifests say about each file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One row of a MANIFEST.tsv. Columns a manifest lacks stay empty / zero.
struct VectorEntry {
    std::string file;  // file name
    std::string path;  // full path
    int level = 0, bits = 0, channels = 0, rate = 0;
    int64_t total_blocks = 0;
    int file_version = 0;
    std::string pcm_md5, source_md5;
    bool ffmpeg_ok = false;
    std::string encoder, signal;
    int header_level = 0, format_flags = 0;
    int64_t blocks_per_frame = 0, total_frames = 0, final_frame_blocks = 0, seek_table_entries = 0;
    int wav_header_bytes_stored = 0;
    std::string file_md5;
    bool ref_verify_ok = false, jmac_decode_ok = false, reencode_identical = false;
    int64_t bytes = 0;
    // Every column by name, for manifests with columns of their own (legacy/, modern/).
    std::vector<std::pair<std::string, std::string>> columns;
    std::string Column(const std::string& name) const;
};

// The vectors folder given to the build (APE_VECTORS_DIR), optionally a subfolder of it.
std::string VectorsDir(const std::string& subdir = "");
// True when the folder and its MANIFEST.tsv exist.
bool HaveVectors(const std::string& subdir = "");
// The rows of <VectorsDir(subdir)>/MANIFEST.tsv; empty when absent.
std::vector<VectorEntry> LoadManifest(const std::string& subdir = "");

// Whole-file helpers.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace testsupport

// Skips the current test (reported as skipped, never as passed) when the vectors are absent.
#define REQUIRE_VECTORS(subdir)                                                         \
    do {                                                                                \
        if (!::testsupport::HaveVectors(subdir))                                        \
            GTEST_SKIP() << "reference vectors not found at " << ::testsupport::VectorsDir(subdir); \
    } while (0)
