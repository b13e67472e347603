// A long APE file that is never stored: frames are independent, so a file of N copies of a
// frame, with a header and seek table that fit, is a valid file of any length. The frames lie
// back to back in the stream as the format lays them out (the stream is the file's bytes with
// every aligned group of four reversed, counted from frame 0's first byte, so a frame reads the
// same wherever it starts); the copies are served from one template each, through a CIO for
// the codec and an IStream for the loaded add-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/ape_sdk.h"
#include "host/stream_base.h"

namespace longfile {

// One frame as the compressor wrote it, and the PCM it decodes to.
struct FrameTemplate {
    std::vector<uint8_t> bytes;  // the frame in stream order, exactly its length
    std::vector<uint8_t> pcm;
    int blocks = 0;
};

// The stream format of the templates.
struct Shape {
    int rate = 44100, bits = 16, channels = 2;
    int level = COMPRESSION_LEVEL_NORMAL;
    int BlockAlign() const { return bits / 8 * channels; }
};

// The frame of the blocks of `pcm` (blocks x block align bytes): a whole frame is measured by
// the start of the one the compressor writes after it; the `last` frame of a file runs to the
// end of the data. Its file's 24-byte header is kept in *header (before its counts are set).
FrameTemplate MakeFrame(const Shape& shape, const std::vector<uint8_t>& pcm, bool last,
                        std::vector<uint8_t>* header);
// Deterministic noise (compresses hardly at all) and silence.
std::vector<uint8_t> Noise(const Shape& shape, int blocks, uint32_t seed);

class LongFile {
public:
    // `totalBlocks` blocks in frames of the level's length: every frame but the last two is
    // `fill` (whole frames), the second-to-last `tail` (a whole frame), the last one
    // `final` (the rest, 1 ... frame length blocks). At least three frames.
    LongFile(const Shape& shape, int64_t totalBlocks, FrameTemplate fill, FrameTemplate tail,
             FrameTemplate final, std::vector<uint8_t> header);

    uint64_t Size() const { return size_; }
    int64_t TotalBlocks() const { return totalBlocks_; }
    int Frames() const { return frames_; }
    int BlocksPerFrame() const { return blocksPerFrame_; }
    uint64_t FrameOffset(int frame) const;
    // The decoded PCM of block `block` onwards, `blocks` blocks (within one frame's template
    // or several), as the file must decode.
    std::vector<uint8_t> Pcm(int64_t block, int blocks) const;
    // Copies up to `bytes` from `position`; returns how many.
    size_t ReadAt(uint64_t position, void* out, size_t bytes) const;
    // Stores the MD5 of the contents in the descriptor, as an encoder does (it reads every
    // byte: for files of a few megabytes), and writes the file to `path`. False on a failure.
    bool WriteWithMd5(const std::string& path);

private:
    const FrameTemplate& FrameOf(int frame) const;
    // Stream bytes [offset, offset + bytes) of the frame data (zeros past the last frame).
    void StreamBytes(uint64_t offset, uint8_t* out, size_t bytes) const;

    Shape shape_;
    int64_t totalBlocks_;
    int blocksPerFrame_, frames_;
    FrameTemplate fill_, tail_, final_;
    std::vector<uint8_t> head_;  // descriptor, header, seek table
    uint64_t size_ = 0;
};

// The codec's CIO over a LongFile (read-only, 64-bit positions).
class LongFileIO : public CIO {
public:
    explicit LongFileIO(const LongFile* file) : file_(file) {}
    int Open(const WCHAR*, bool) override { return 0; }
    int Close() override { return 0; }
    int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
    int Write(const void*, unsigned int, unsigned int* written) override;
    int Seek(int distance, unsigned int moveMode) override { return Seek64(distance, moveMode); }
    int Create(const WCHAR*) override { return -1; }
    int Delete() override { return -1; }
    int SetEOF() override { return -1; }
    int GetPosition() override { return position_ > 0x7FFFFFFF ? -1 : int(position_); }
    int GetSize() override { return int(uint32_t(file_->Size())); }
    int GetName(WCHAR* buffer) override;
    int Seek64(int64_t distance, unsigned int moveMode) override;
    int64_t GetPosition64() override { return int64_t(position_); }
    int64_t GetSize64() override { return int64_t(file_->Size()); }

private:
    const LongFile* file_;
    uint64_t position_ = 0;
};

// A host stream over a LongFile: readable and seekable, not writable, Stat without a name.
class LongFileStream final : public hostkit::StreamBase {
public:
    static LongFileStream* Create(const LongFile* file) { return new LongFileStream(file); }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* bytesRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;

private:
    explicit LongFileStream(const LongFile* file) : file_(file) {}
    const LongFile* file_;
    uint64_t position_ = 0;
};

}  // namespace longfile
