// The decompressor behind IAPEDecompress: header analysis at creation, lazy set-up on the
// first GetData or Seek, frame-by-frame decoding through a fixed read window, damaged frames
// replaced by silence, sample-exact seeking, and the information fields.
//
// The frame is the unit of delivery: a frame is decoded whole, and its checksum checked,
// before any of its blocks goes out, so that a damaged frame is replaced whole by silence.
// Every call delivers either good blocks only or starts with a damaged frame's silence and
// reports the damage, wherever the reading started: what reaches the caller of a damaged
// file is exactly the blocks before the damaged frame, then the damage.
//
// With more than one thread, the frames after the current one are decoded ahead by the worker
// pool (decode_ahead.h) from copies of their bytes read through this object's stream reader;
// a frame a worker could not decode cleanly is decoded here as without workers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/base/alloc.h"
#include "codec/entropy/stream_reader.h"
#include "codec/format/ape_layout.h"
#include "codec/format/frame_offsets.h"
#include "codec/format/frame_table.h"
#include "codec/format/modern_format.h"
#include "codec/format/stream_traits.h"
#include "codec/format/wav_header.h"
#include "codec/frames/frame_decoder.h"
#include "codec/parallel/decode_ahead.h"

namespace {

// A 64-bit count as GetInfo's pointer-sized result: whole in 64-bit builds, held at the
// largest value in 32-bit ones.
intptr_t Saturated(int64_t value) {
    return value > int64_t(INTPTR_MAX) ? INTPTR_MAX : intptr_t(value);
}

class CAPEDecompress final : public IAPEDecompress {
public:
    CAPEDecompress(CIO* io, int threads) : io_(io), threads_(threads) {}
    // The workers' jobs are taken back before anything they read from goes.
    ~CAPEDecompress() override { ahead_.reset(); }

    int Open();
    int GetData(char* buffer, int blocks, int* retrieved) override;
    int Seek(int block) override;
    intptr_t GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1, intptr_t param2) override;

private:
    // What the decompressor holds, as one state. SetUp leaves kNotSetUp; Load enters the
    // three states of a loaded frame; GetData reports a damaged one; Seek drops a frame it
    // leaves (or one not decoded cleanly, which it decodes again).
    enum class Stage {
        kNotSetUp,  // opened: nothing made for decoding yet
        kNoFrame,   // no frame loaded: the next GetData loads the one at position_
        kGood,      // buffer_ holds frame_'s PCM, decoded cleanly
        kDamaged,   // buffer_ holds frame_'s silence; its damage, frameError_, not yet reported
        kReported,  // the same, its damage reported
    };

    int SetUp();
    void Load(int frame, int through);
    int DecodeHere(int frame);
    bool RetryWide(int frame, uint64_t start, int* error);
    bool MayRetryWide() const { return traits_.mayUseWideArithmetic && !wide_; }
    int ReadTerminatingData(unsigned char* out, int maxBytes);

    CIO* io_;
    APE_FILE_INFO info_;
    ApeLayout layout_;
    StreamTraits traits_;   // what the header means, worked out once in Open
    FrameOffsets offsets_;  // where each frame starts: back to back, the seek table for seeking
    FrameTable frames_;     // where each frame lies by the table, from Open on
    int tagBytes_ = 0;
    uint32_t terminatingBytes_ = 0;  // corrected when the descriptor over-states it
    bool md5Invalid_ = false;

    std::unique_ptr<StreamReader> reader_;
    std::unique_ptr<FrameDecoder> decoder_;  // the file's one frame decoder
    bool wide_ = false;            // 24-bit frames use the wide arithmetic (for the rest of the file)
    uint64_t dataEnd_ = 0;         // absolute offset where the readable frame data ends
    std::vector<uint8_t> buffer_;  // the loaded frame's PCM: room for the longest frame

    Stage stage_ = Stage::kNotSetUp;
    int frame_ = -1;        // the frame loaded
    int frameError_ = 0;    // its damage: ERROR_INVALID_CHECKSUM, ERROR_IO_READ or ERROR_INSUFFICIENT_MEMORY
    int64_t position_ = 0;  // block the next GetData starts at

    const int threads_;
    std::unique_ptr<DecodeAhead> ahead_;
};

int CAPEDecompress::Open() {
    int rc = AnalyzeApeStream(io_, &info_, &layout_);
    if (rc != 0)
        return rc == ERROR_INSUFFICIENT_MEMORY || rc == ERROR_UNSUPPORTED_FILE_LENGTH ? rc : ERROR_INVALID_INPUT_FILE;
    traits_ = TraitsOf(info_.nVersion, info_.nCompressionLevel, info_.nChannels, info_.nBitsPerSample,
                       info_.nFormatFlags);
    if (!offsets_.Reset(info_.spSeekByteTable, layout_.seekEntries, info_.nTotalFrames, traits_.framesBackToBack))
        return ERROR_INSUFFICIENT_MEMORY;
    // 3.90 ... 3.92 frames without CRC cannot be read by any decoder of those versions.
    if (traits_.unreadable) return ERROR_UNSUPPORTED_FILE_VERSION;
    // A file newer than 3.99 decodes only when it asks for nothing 3.99 lacks
    // (the contents of current encoders come with version 3990 only).
    rc = CheckFileFeatures(info_, layout_.oldHeader);
    if (rc != 0) return rc;
    tagBytes_ = ProbeTagBytes(io_);
    // Frame data that happens to end like a tag is no tag: the descriptor says where the
    // frames end, and a tag comes after them.
    if (!layout_.oldHeader && tagBytes_ > 0) {
        const int64_t framesEnd = int64_t(info_.nJunkHeaderBytes) + layout_.descriptorBytes +
                                  layout_.headerBytes + layout_.seekTableBytes + layout_.headerDataBytes +
                                  (int64_t(layout_.frameDataBytesHigh) << 32) + layout_.frameDataBytes;
        if (int64_t(layout_.fileSize) - tagBytes_ < framesEnd) tagBytes_ = 0;
    }
    terminatingBytes_ = layout_.terminatingBytes;
    if (!layout_.oldHeader && terminatingBytes_ > 0) {
        // Files of an old encoder counted a tag as terminating data: trust what is there.
        const int64_t available = int64_t(layout_.fileSize) - tagBytes_ - layout_.descriptorBytes -
                                  layout_.headerBytes - layout_.seekTableBytes - layout_.headerDataBytes -
                                  layout_.frameDataBytes;
        if (available < int64_t(terminatingBytes_)) {
            terminatingBytes_ = available > 0 ? uint32_t(available) : 0;
            md5Invalid_ = true;
        }
    }
    if (int64_t(terminatingBytes_) + tagBytes_ > int64_t(layout_.fileSize)) terminatingBytes_ = 0;
    frames_ = FrameTable(info_, &offsets_, int64_t(layout_.fileSize) - tagBytes_ - terminatingBytes_);
    return 0;
}

// Makes what decoding needs: the read window, the frame decoder, the room of the longest
// frame's PCM and, with threads, the decode-ahead. Reads nothing: the first frame is read
// when it is loaded.
int CAPEDecompress::SetUp() {
    if (stage_ != Stage::kNotSetUp) return 0;
    const int64_t size = io_->GetSize64();
    uint64_t limit = UINT64_MAX;
    if (size > 0) {
        const int64_t end = int64_t(size) - terminatingBytes_ - tagBytes_;
        limit = end > 0 ? uint64_t(end) : 0;
    }
    dataEnd_ = limit;
    reader_.reset(apealloc::New<StreamReader>(io_, layout_.firstFrame, limit));
    if (!reader_) return ERROR_INSUFFICIENT_MEMORY;
    int error = 0;
    decoder_ = CreateFrameDecoder(reader_.get(), traits_, false, &error);
    if (!decoder_) return error;
    wide_ = false;
    const size_t longest = size_t(std::max(frames_.LongestBlocks(), 1));
    if (!apealloc::Resize(&buffer_, longest * size_t(info_.nBlockAlign))) return ERROR_INSUFFICIENT_MEMORY;
    // Decode-ahead when there are threads for it, even for a file of one frame (a worker
    // decodes it with its channels side by side); without it (memory short, no thread
    // started, frames too large for its budget) every frame is decoded here.
    const int threads = WorkerPool::ResolveThreads(threads_);
    if (threads > 1 && frames_.Count() > 0)
        ahead_ = DecodeAhead::Create(threads, frames_, reader_.get(), traits_);
    stage_ = Stage::kNoFrame;
    return 0;
}

// Loads `frame` into buffer_ (the caller's frames go up to `through`): from a worker when
// one decoded it cleanly, else decoded here. A frame a seek reaches that the seek table does
// not locate is reached by decoding from the last frame it gives (which learns where each
// next one starts); in sequence, a frame not located is damaged.
void CAPEDecompress::Load(int frame, int through) {
    uint64_t start = 0;
    if (stage_ == Stage::kNoFrame && !offsets_.Start(frame, &start))
        for (int f = offsets_.SeekStart(frame); f >= 0 && f < frame; ++f) DecodeHere(f);
    frame_ = frame;
    // A frame copied ahead by the table stands in only where decoding reaches it.
    if (ahead_ && offsets_.StartsAtTable(frame) && ahead_->Take(frame, through, &buffer_)) {
        // A worker's frame ended where the table says the next one starts (its verdict checks that).
        if (frame + 1 < frames_.Count()) offsets_.Ended(frame, offsets_.TableStart(frame + 1));
        stage_ = Stage::kGood;
        return;
    }
    frameError_ = DecodeHere(frame);
    stage_ = frameError_ == 0 ? Stage::kGood : Stage::kDamaged;
}

// Decodes `frame` whole into buffer_ on this thread: its PCM, or the silence that stands in
// for it and the error to report for it (ERROR_INVALID_CHECKSUM, ERROR_IO_READ or
// ERROR_INSUFFICIENT_MEMORY).
int CAPEDecompress::DecodeHere(int frame) {
    const int blocks = frames_.Blocks(frame);
    uint8_t* pcm = buffer_.data();
    int error = 0;
    bool damaged = false;
    uint64_t start = 0;
    if (!offsets_.Start(frame, &start)) {
        // Not located (the frames before it damaged, no seek entry): damaged.
        error = ERROR_INVALID_CHECKSUM;
        damaged = true;
    } else if (reader_->SeekTo(start) != 0) {
        error = ERROR_IO_READ;
        damaged = true;
    } else {
        decoder_->Begin(frames_.Extent(frame));
        if (!decoder_->Decode(pcm, blocks)) {
            damaged = true;
            // Memory that ran out is no damage: it is what the caller hears of.
            if (decoder_->OutOfMemory()) error = ERROR_INSUFFICIENT_MEMORY;
        } else if (!decoder_->End()) {
            // Only a checksum mismatch of a frame read whole from the data can come from the
            // other arithmetic: damage the range decoder sees, or a frame cut short, fail
            // either way.
            const bool inData = layout_.firstFrame + reader_->Offset() <= dataEnd_;
            damaged = !(inData && !reader_->Failed() && MayRetryWide() && RetryWide(frame, start, &error));
        }
    }
    if (damaged && error == 0) error = reader_->Failed() ? ERROR_IO_READ : ERROR_INVALID_CHECKSUM;
    // The next frame follows this one, or, after damage, starts where the table says.
    if (damaged)
        offsets_.Broken();
    else
        offsets_.Ended(frame, reader_->Offset());
    if (error != 0) FillDamagedFrameSilence(pcm, blocks, info_.nChannels, info_.nBitsPerSample);
    if (HasOutputMaps(info_.nFormatFlags, info_.nBitsPerSample))
        ApplyOutputMaps(pcm, size_t(blocks), info_.nChannels, info_.nBitsPerSample, info_.nFormatFlags,
                        error == 0);
    return error;
}

// A 24-bit frame that failed under the 3.99 arithmetic, decoded again into buffer_ with the
// wide one. When that succeeds the file is one of the encoders that used it: the wide decoder
// takes over for the rest of the file (seeks included). When it fails too, the frame is
// damaged and nothing is learnt, so the arithmetic stays. A wide decoder that cannot be made
// leaves its error (memory, or a shape it does not read) in `error`.
bool CAPEDecompress::RetryWide(int frame, uint64_t start, int* error) {
    int made = 0;
    std::unique_ptr<FrameDecoder> wide = CreateFrameDecoder(reader_.get(), traits_, true, &made);
    if (!wide) {
        *error = made;
        return false;
    }
    if (reader_->SeekTo(start) != 0) return false;
    wide->Begin(frames_.Extent(frame));
    if (!wide->Decode(buffer_.data(), frames_.Blocks(frame)) || !wide->End()) return false;
    decoder_ = std::move(wide);  // the decoder of the rest of the file
    wide_ = true;
    if (ahead_) ahead_->UseWide();  // frames ahead were decoded with the other arithmetic
    return true;
}

int CAPEDecompress::GetData(char* buffer, int blocks, int* retrieved) {
    if (retrieved) *retrieved = 0;
    if (blocks <= 0) return 0;
    if (buffer == nullptr) return ERROR_BAD_PARAMETER;
    const int rc = SetUp();
    if (rc != 0) return rc;
    const int align = info_.nBlockAlign;
    const int64_t end = std::min<int64_t>(position_ + blocks, info_.nTotalBlocks);
    const int through = end > position_ ? frames_.FrameOf(end - 1) : 0;
    int result = 0, done = 0;
    while (position_ < end) {
        const int frame = frames_.FrameOf(position_);
        if (stage_ == Stage::kNoFrame || frame_ != frame) Load(frame, through);
        if (stage_ == Stage::kDamaged) {
            // The good blocks already in this call go out on their own: the damaged frame, and
            // its error, are the next call's.
            if (done > 0) break;
            result = frameError_;
            stage_ = Stage::kReported;
        }
        const int at = int(position_ - frames_.FirstBlock(frame));
        const int take = int(std::min<int64_t>(end - position_, frames_.Blocks(frame) - at));
        std::memcpy(buffer + size_t(done) * align, buffer_.data() + size_t(at) * align, size_t(take) * align);
        done += take;
        position_ += take;
    }
    if (ahead_) ahead_->Step();
    if (retrieved) *retrieved = done;
    return result;
}

// Reads nothing: the next GetData loads the frame of `block`. A frame decoded cleanly stays
// loaded for a seek within it (and the frames after it follow it); after a seek elsewhere, or
// into a damaged frame, which is decoded (and reported) again, the frame starts by the table.
int CAPEDecompress::Seek(int block) {
    const int rc = SetUp();
    if (rc != 0) return rc;
    if (block >= info_.nTotalBlocks) block = info_.nTotalBlocks - 1;
    if (block < 0) block = 0;
    position_ = block;
    if (info_.nTotalBlocks > 0 && (stage_ != Stage::kGood || frame_ != frames_.FrameOf(block))) {
        stage_ = Stage::kNoFrame;
        offsets_.Broken();
    }
    return 0;
}

int CAPEDecompress::ReadTerminatingData(unsigned char* out, int maxBytes) {
    if (out == nullptr || maxBytes < int(terminatingBytes_)) return ERROR_BAD_PARAMETER;
    if (terminatingBytes_ == 0) return 0;
    const int64_t position = io_->GetPosition64();
    const int64_t start = int64_t(layout_.fileSize) - tagBytes_ - terminatingBytes_;
    int rc = (start < 0 || io_->Seek64(start, CIO_SEEK_BEGIN) != 0) ? ERROR_IO_READ : 0;
    unsigned int got = 0;
    if (rc == 0 && (CIOReadFully(io_, out, terminatingBytes_, &got) != 0 || got != terminatingBytes_))
        rc = ERROR_IO_READ;
    if (position >= 0) io_->Seek64(position, CIO_SEEK_BEGIN);
    return rc;
}

intptr_t CAPEDecompress::GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1, intptr_t param2) {
    switch (field) {
        case APE_INFO_FILE_VERSION:
            return info_.nVersion;
        case APE_INFO_COMPRESSION_LEVEL:
            return info_.nCompressionLevel;
        case APE_INFO_FORMAT_FLAGS:
            return info_.nFormatFlags;
        case APE_INFO_SAMPLE_RATE:
            return info_.nSampleRate;
        case APE_INFO_BITS_PER_SAMPLE:
            return info_.nBitsPerSample;
        case APE_INFO_BYTES_PER_SAMPLE:
            return info_.nBytesPerSample;
        case APE_INFO_CHANNELS:
            return info_.nChannels;
        case APE_INFO_BLOCK_ALIGN:
            return info_.nBlockAlign;
        case APE_INFO_BLOCKS_PER_FRAME:
            return info_.nBlocksPerFrame;
        case APE_INFO_FINAL_FRAME_BLOCKS:
            return info_.nFinalFrameBlocks;
        case APE_INFO_TOTAL_FRAMES:
            return info_.nTotalFrames;
        case APE_INFO_WAV_HEADER_BYTES:
            return info_.nWAVHeaderBytes;
        case APE_INFO_WAV_TERMINATING_BYTES:
            return terminatingBytes_;
        case APE_INFO_WAV_DATA_BYTES:
            return Saturated(info_.nWAVDataBytes);
        case APE_INFO_WAV_TOTAL_BYTES:
            return Saturated(info_.nWAVTotalBytes);
        case APE_INFO_APE_TOTAL_BYTES:
            return Saturated(info_.nAPETotalBytes);
        case APE_INFO_TOTAL_BLOCKS:
        case APE_DECOMPRESS_TOTAL_BLOCKS:
            return info_.nTotalBlocks;
        case APE_INFO_LENGTH_MS:
        case APE_DECOMPRESS_LENGTH_MS:
            return info_.nLengthMS;
        case APE_INFO_AVERAGE_BITRATE:
        case APE_DECOMPRESS_AVERAGE_BITRATE:
            return info_.nAverageBitrate;
        case APE_INFO_DECOMPRESSED_BITRATE:
            return info_.nDecompressedBitrate;
        case APE_INFO_PEAK_LEVEL:
            return -1;
        case APE_INFO_SEEK_BYTE:
            return Saturated(int64_t(frames_.SeekByte(int(param1))));
        case APE_INFO_SEEK_BIT: {
            const int frame = int(param1);
            if (info_.spSeekBitTable == nullptr || frame < 0 || frame >= info_.nTotalFrames) return 0;
            return info_.spSeekBitTable[frame];
        }
        case APE_INFO_FRAME_BYTES:
            return intptr_t(frames_.Bytes(int(param1)));
        case APE_INFO_FRAME_BLOCKS: {
            const int frame = int(param1);
            return (frame < 0 || frame >= info_.nTotalFrames) ? -1 : frames_.Blocks(frame);
        }
        case APE_INFO_FRAME_BITRATE:
        case APE_DECOMPRESS_CURRENT_BITRATE: {
            int frame = int(param1);
            if (field == APE_DECOMPRESS_CURRENT_BITRATE)
                frame = info_.nBlocksPerFrame > 0 ? int(position_ / info_.nBlocksPerFrame) : 0;
            if (frame < 0 || frame >= info_.nTotalFrames) return 0;
            const int64_t ms = int64_t(frames_.Blocks(frame)) * 1000 / info_.nSampleRate;
            return ms <= 0 ? 0 : intptr_t(frames_.Bytes(frame) * 8 / ms);
        }
        case APE_INFO_WAV_HEADER_DATA: {
            unsigned char* out = reinterpret_cast<unsigned char*>(param1);
            if (out == nullptr || param2 < info_.nWAVHeaderBytes) return -1;
            if (info_.nFormatFlags & MAC_FORMAT_FLAG_CREATE_WAV_HEADER) {
                WAVEFORMATEX format;
                GetInfo(APE_INFO_WAVEFORMATEX, reinterpret_cast<intptr_t>(&format), 0);
                SynthesiseWavHeader(out, info_.nWAVDataBytes, format, terminatingBytes_);
            } else if (info_.nWAVHeaderBytes > 0) {
                std::memcpy(out, info_.spWaveHeaderData, size_t(info_.nWAVHeaderBytes));
            }
            return 0;
        }
        case APE_INFO_WAV_TERMINATING_DATA:
            return ReadTerminatingData(reinterpret_cast<unsigned char*>(param1), int(param2)) == 0 ? 0 : -1;
        case APE_INFO_WAVEFORMATEX: {
            WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(param1);
            if (format == nullptr) return -1;
            FillWaveFormatEx(format, info_.nSampleRate, info_.nBitsPerSample, info_.nChannels);
            if (info_.nFormatFlags & MAC_FORMAT_FLAG_FLOATING_POINT)
                format->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
            return 0;
        }
        case APE_INFO_IO_SOURCE:
            return reinterpret_cast<intptr_t>(io_);
        case APE_DECOMPRESS_CURRENT_BLOCK:
            return intptr_t(position_);
        case APE_DECOMPRESS_CURRENT_MS:
            return intptr_t(double(position_) * 1000.0 / info_.nSampleRate);
        default:
            return -1;
    }
}

}  // namespace

IAPEDecompress* CreateIAPEDecompressEx(CIO* io, int* error, int threads) {
    if (error) *error = 0;
    if (io == nullptr) {
        if (error) *error = ERROR_BAD_PARAMETER;
        return nullptr;
    }
    std::unique_ptr<CAPEDecompress> decoder(apealloc::New<CAPEDecompress>(io, threads));
    if (!decoder) {
        if (error) *error = ERROR_INSUFFICIENT_MEMORY;
        return nullptr;
    }
    const int rc = decoder->Open();
    if (rc != 0) {
        if (error) *error = rc;
        return nullptr;
    }
    return decoder.release();
}
