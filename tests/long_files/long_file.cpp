// The virtual long file (see long_file.h).
#include "tests/long_files/long_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codec/base/byte_order.h"
#include "codec/base/md5.h"
#include "codec/format/descriptor.h"
#include "codec_io/memory_io.h"

namespace longfile {

// Each byte is the top eight bits of a 32-bit linear congruential step, since the low bits of such
// a generator repeat quickly. The state depends on the seed alone, so equal seeds give equal bytes
// and a shorter request is a prefix of a longer one.
std::vector<uint8_t> Noise(const Shape& shape, int blocks, uint32_t seed) {
    std::vector<uint8_t> pcm(size_t(blocks) * shape.BlockAlign());
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : pcm) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return pcm;
}

// Compresses the PCM into an in-memory file and cuts frame 0 out of it. A failure returns a
// template with empty `bytes` and zero `blocks`, which callers can test.
FrameTemplate MakeFrame(const Shape& shape, const std::vector<uint8_t>& pcm, bool last,
                        std::vector<uint8_t>* header) {
    FrameTemplate out;
    out.pcm = pcm;
    out.blocks = int(pcm.size() / shape.BlockAlign());
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, shape.rate, shape.bits, shape.channels);
    // A whole frame is followed by a frame of one block, whose seek entry is where it ends.
    std::vector<uint8_t> input = pcm;
    // The extra silent block makes a second frame only if `pcm` fills the first completely;
    // otherwise it joins frame 0, the count below is 1 and the result is empty.
    if (!last) input.resize(input.size() + size_t(shape.BlockAlign()), 0);
    CMemoryIO io;
    std::unique_ptr<IAPECompress> compressor(CreateIAPECompress());
    if (compressor->SetMaxAudioBlocks(int64_t(input.size() / shape.BlockAlign())) != 0 ||
        compressor->StartEx(&io, &format, MAX_AUDIO_BYTES_UNKNOWN, shape.level, nullptr,
                            CREATE_WAV_HEADER_ON_DECOMPRESSION) != 0 ||
        compressor->AddData(input.data(), int(input.size())) != 0 || compressor->Finish(nullptr, 0, 0) != 0)
        return FrameTemplate();
    const std::vector<uint8_t>& file = io.Data();
    const uint32_t frames = LoadLe32(file.data() + 52 + 12);
    const uint32_t start = LoadLe32(file.data() + 76);  // after the descriptor, header and table
    // The last frame's length includes any padding up to the end of the file; a whole frame's is
    // the difference of the first two seek entries.
    const size_t length = last ? file.size() - start : LoadLe32(file.data() + 80) - start;
    // Whole groups of four are required because the loop below reads up to three bytes ahead of k
    // within a group.
    if (frames != (last ? 1u : 2u) || (file.size() - start) % 4 != 0) return FrameTemplate();
    // Stream order: each group of four file bytes from frame 0's first byte, reversed.
    out.bytes.resize(length);
    // For example, k = 0 takes file byte start + 3, and k = 5 takes start + 4 + 3 - 1 = start + 6.
    for (size_t k = 0; k < length; ++k) out.bytes[k] = file[start + (k & ~size_t(3)) + 3 - (k & 3)];
    if (header) header->assign(file.begin() + 52, file.begin() + 76);
    return out;
}

// `fill.blocks` is the divisor for the frame count, so it must not be zero, and `header` must hold
// 24 bytes. The count rounds up: 100 blocks in frames of 40 give 139 / 40 = 3 frames.
LongFile::LongFile(const Shape& shape, int64_t totalBlocks, FrameTemplate fill, FrameTemplate tail,
                   FrameTemplate final, std::vector<uint8_t> header)
    : shape_(shape),
      totalBlocks_(totalBlocks),
      blocksPerFrame_(fill.blocks),
      frames_(int((totalBlocks + fill.blocks - 1) / fill.blocks)),
      fill_(std::move(fill)),
      tail_(std::move(tail)),
      final_(std::move(final)) {
    const uint64_t dataStart = 76 + 4ull * uint64_t(frames_);
    head_.assign(size_t(dataStart), 0);
    // FrameOffset needs only the frame count and the fill and tail templates, all set by now. With
    // three frames of 10, 9 and 6 bytes the data is 25 bytes, padded to 28, and starts at 76 + 12
    // = 88, so the size is 116.
    size_ = dataStart + ((FrameOffset(frames_ - 1) - dataStart + final_.bytes.size() + 3) & ~uint64_t(3));
    // Only the last frame's block count and the frame count differ from the compressor's header;
    // the other fields stay as it wrote them.
    StoreLe32(header.data() + 8, uint32_t(final_.blocks));
    StoreLe32(header.data() + 12, uint32_t(frames_));
    std::memcpy(head_.data() + 52, header.data(), 24);
    ApeDescriptor d;
    d.version = 3990;
    d.descriptorBytes = 52;
    d.headerBytes = 24;
    d.seekTableBytes = uint32_t(4 * frames_);
    const uint64_t frameData = size_ - dataStart;
    d.frameDataBytes = uint32_t(frameData);
    d.frameDataBytesHigh = uint32_t(frameData >> 32);
    d.Write(head_.data());
    // Each entry holds its offset's low 32 bits, as files past 4 GiB store them.
    for (int i = 0; i < frames_; ++i) StoreLe32(head_.data() + 76 + 4 * i, uint32_t(FrameOffset(i)));
}

// Counts in stream order, so an offset need not be a multiple of four. With frames of 10, 9 and 6
// bytes after an 88-byte head, the offsets are 88, 98 and 107.
uint64_t LongFile::FrameOffset(int frame) const {
    const uint64_t dataStart = 76 + 4ull * uint64_t(frames_);
    const uint64_t fillFrames = uint64_t(frames_ - 2);
    if (frame <= frames_ - 2) return dataStart + uint64_t(frame) * fill_.bytes.size();
    return dataStart + fillFrames * fill_.bytes.size() + tail_.bytes.size();
}

const FrameTemplate& LongFile::FrameOf(int frame) const {
    return frame == frames_ - 1 ? final_ : frame == frames_ - 2 ? tail_ : fill_;
}

// Stops at the end of the file, so the result can be shorter than asked. With 40-block frames, 10
// blocks from block 35 take 5 from frame 0 and 5 from frame 1.
std::vector<uint8_t> LongFile::Pcm(int64_t block, int blocks) const {
    const size_t align = size_t(shape_.BlockAlign());
    std::vector<uint8_t> out;
    while (blocks > 0 && block < totalBlocks_) {
        const int frame = int(block / blocksPerFrame_);
        const int within = int(block - int64_t(frame) * blocksPerFrame_);
        const FrameTemplate& t = FrameOf(frame);
        const int n = std::min(blocks, t.blocks - within);
        out.insert(out.end(), t.pcm.begin() + ptrdiff_t(within * align),
                   t.pcm.begin() + ptrdiff_t((within + n) * align));
        block += n;
        blocks -= n;
    }
    return out;
}

// `offset` counts from the start of the frame data, not of the file.
void LongFile::StreamBytes(uint64_t offset, uint8_t* out, size_t bytes) const {
    const uint64_t dataStart = head_.size();
    const uint64_t fillEnd = FrameOffset(frames_ - 2) - dataStart;
    while (bytes > 0) {
        // The frame holding `offset`: the fill frames by division, then the last two.
        int frame;
        uint64_t within;
        if (offset < fillEnd) {
            frame = int(offset / fill_.bytes.size());
            within = offset - uint64_t(frame) * fill_.bytes.size();
        } else {
            // An offset beyond all frames also lands on the last one, where `within` exceeds its
            // length and selects the zero padding.
            frame = offset < fillEnd + tail_.bytes.size() ? frames_ - 2 : frames_ - 1;
            within = offset - (FrameOffset(frame) - dataStart);
        }
        const FrameTemplate& t = FrameOf(frame);
        size_t n;
        if (within >= t.bytes.size()) {  // past the last frame: the word's padding
            n = bytes;
            std::memset(out, 0, n);
        } else {
            n = std::min(bytes, size_t(t.bytes.size() - within));
            std::memcpy(out, t.bytes.data() + within, n);
        }
        out += n;
        offset += n;
        bytes -= n;
    }
}

size_t LongFile::ReadAt(uint64_t position, void* out, size_t bytes) const {
    if (position >= size_) return 0;
    // Clipping here keeps the rounded-up group end below within the padded frame data.
    bytes = size_t(std::min<uint64_t>(bytes, size_ - position));
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    if (position < head_.size()) {
        done = std::min(bytes, size_t(head_.size() - position));
        std::memcpy(dst, head_.data() + position, done);
    }
    if (done == bytes) return done;
    // The frame data: whole groups of four stream bytes, each reversed into file order.
    const uint64_t from = position + done - head_.size();
    // Bytes 5 to 10 of the frame data, for example, need the groups from 4 up to 12. The head's
    // length is a multiple of four, so these groups are also aligned in the file.
    const uint64_t first = from & ~uint64_t(3), last = (from + (bytes - done) + 3) & ~uint64_t(3);
    std::vector<uint8_t> stream(size_t(last - first));
    StreamBytes(first, stream.data(), stream.size());
    for (size_t k = 0; k < bytes - done; ++k) {
        const uint64_t r = from + k - first;
        // With `from` 5 and `first` 4, r is 1 and the byte comes from index 2, which is stream
        // byte 6.
        dst[done + k] = stream[size_t((r & ~uint64_t(3)) + 3 - (r & 3))];
    }
    return bytes;
}

bool LongFile::WriteWithMd5(const std::string& path) {
    // The frame data, then the header and the seek table (no stored WAV header, no terminating data).
    Md5 md5;
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t at = head_.size(); at < size_;) {
        const size_t n = ReadAt(at, piece.data(), piece.size());
        md5.Update(piece.data(), n);
        at += n;
    }
    md5.Update(head_.data() + 52, head_.size() - 52);
    // The digest fills the descriptor's last 16 bytes, outside the hashed range, and must be in
    // `head_` before the second pass copies it to disk.
    md5.Final(head_.data() + 36);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = true;
    for (uint64_t at = 0; at < size_ && ok;) {
        const size_t n = ReadAt(at, piece.data(), piece.size());
        ok = std::fwrite(piece.data(), 1, n, out) == n;
        at += n;
    }
    // fclose runs first so the file is closed even after a failed write, and so that an error in
    // flushing counts too.
    return std::fclose(out) == 0 && ok;
}

// A read at or past the end succeeds with a count of 0.
int LongFileIO::Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) {
    const size_t n = file_->ReadAt(position_, buffer, bytes);
    position_ += n;
    *bytesRead = unsigned(n);
    return 0;
}

int LongFileIO::Write(const void*, unsigned int, unsigned int* written) {
    *written = 0;
    return -1;
}

int LongFileIO::GetName(WCHAR* buffer) {
    if (buffer) buffer[0] = 0;
    return 0;
}

// Positions past the end are accepted, and reads there return nothing; a refused seek leaves the
// position alone.
int LongFileIO::Seek64(int64_t distance, unsigned int moveMode) {
    const int64_t base = moveMode == CIO_SEEK_BEGIN     ? 0
                         : moveMode == CIO_SEEK_CURRENT ? int64_t(position_)
                                                        : int64_t(file_->Size());
    if (moveMode > CIO_SEEK_END || base + distance < 0) return -1;
    position_ = uint64_t(base + distance);
    return 0;
}

HRESULT LongFileStream::Read(void* buffer, ULONG bytes, ULONG* bytesRead) {
    const size_t n = file_->ReadAt(position_, buffer, bytes);
    position_ += n;
    if (bytesRead) *bytesRead = ULONG(n);
    // A short read is S_FALSE with the count still set; asking for 0 bytes gives S_OK even at the
    // end.
    return n < bytes ? S_FALSE : S_OK;
}

HRESULT LongFileStream::Write(const void*, ULONG, ULONG* written) {
    if (written) *written = 0;
    return STG_E_WRITEFAULT;
}

HRESULT LongFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    const int64_t base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? int64_t(position_)
                                                     : int64_t(file_->Size());
    // Both checks come before the position changes, so a failed seek leaves it and `newPosition`
    // untouched.
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    if (base + move.QuadPart < 0) return STG_E_SEEKERROR;
    position_ = uint64_t(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
}

HRESULT LongFileStream::SetSize(ULARGE_INTEGER) {
    return STG_E_WRITEFAULT;
}

HRESULT LongFileStream::Stat(STATSTG* stat, DWORD) {
    if (!stat) return E_POINTER;
    *stat = STATSTG();
    // The structure was cleared first, so the name pointer is null whatever the flags ask for.
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = file_->Size();
    return S_OK;
}

}  // namespace longfile
