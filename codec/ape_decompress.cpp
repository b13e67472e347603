// The decompressor behind IAPEDecompress: header analysis at creation, lazy set-up on the
// first GetData or Seek, frame-by-frame decoding through a fixed read window, corrupt frames
// replaced by silence, sample-exact seeking, and the information fields.
//
// Memory: a frame is decoded into one buffer when its PCM fits kMaxBufferBytes, so that a
// damaged frame can be replaced whole by silence before any of it is delivered. Frames larger
// than that (the insane level's 1179648-block frames of 16-bit stereo and wider) are decoded
// in chunks of kChunkBlocks; damage then silences the frame from the chunk in which it shows
// (a mismatching checksum, known only at the frame's end, silences the last chunk and is
// reported by the call that reaches it). Every call delivers either good blocks only or
// starts with the damaged ones and reports the damage, after a Seek as from the start.
//
// With more than one thread, the frames after the current one are decoded ahead by the worker
// pool (decode_ahead.h) from copies of their bytes that this object reads; a frame a worker
// could not decode cleanly is decoded here as without workers.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/parallel/ahead_frame_decoder.h"
#include "codec/format/ape_layout.h"
#include "codec/format/frame_offsets.h"
#include "codec/base/alloc.h"
#include "codec/parallel/decode_ahead.h"
#include "codec/frames/frame_decoder.h"
#include "codec/format/modern_format.h"
#include "codec/entropy/stream_reader.h"
#include "codec/format/stream_traits.h"
#include "codec/format/wav_header.h"

namespace {

constexpr size_t kMaxBufferBytes = 3u << 20;
// 24-bit frames may need a second decode with the wide arithmetic, which only works before any
// of the frame is delivered: such files buffer whole frames up to this size.
constexpr size_t kMaxRetryBufferBytes = 8u << 20;
constexpr int kChunkBlocks = 16384;
// Bytes copied past a frame's end for decode-ahead (a sound frame reads a few at most).
constexpr uint32_t kAheadSlackBytes = 4096;

// A 64-bit count as GetInfo's pointer-sized result: whole in 64-bit builds, held at the
// largest value in 32-bit ones.
intptr_t Saturated(int64_t value) {
    return value > int64_t(INTPTR_MAX) ? INTPTR_MAX : intptr_t(value);
}

class CAPEDecompress final : public IAPEDecompress, private DecodeAheadOwner {
public:
    CAPEDecompress(CIO* io, int threads) : io_(io), threads_(threads) {}

    int Open();
    int GetData(char* buffer, int blocks, int* retrieved) override;
    int Seek(int block) override;
    intptr_t GetInfo(APE_DECOMPRESS_FIELDS field, intptr_t param1, intptr_t param2) override;

private:
    int Initialize();
    int StartFrame(int frame);
    int FillBuffer();
    int FrameBlocks(int frame) const {
        return frame == info_.nTotalFrames - 1 ? info_.nFinalFrameBlocks : info_.nBlocksPerFrame;
    }
    int64_t FrameBytes(int frame) const;
    // Where a frame starts in the file.
    uint64_t SeekByte(int frame) const {
        return !offsets_.Known(frame) ? 0 : layout_.firstFrame + offsets_.TableStart(frame);
    }
    int ReadTerminatingData(unsigned char* out, int maxBytes);
    FrameExtent Extent(int frame) const {
        return {FrameBlocks(frame), uint32_t(FrameBytes(frame)),
                info_.spSeekBitTable != nullptr ? int(info_.spSeekBitTable[frame]) : 0};
    }
    bool RetryWide();
    bool MayRetryWide() const { return traits_.mayUseWideArithmetic && !wide_; }
    // DecodeAheadOwner: the workers' decoders and the copies of frames they decode from.
    std::unique_ptr<AheadDecoder> MakeDecoder() override;
    bool ReadFrame(int frame, AheadFrame* out) override;
    // Delivers a frame a worker decoded.
    void TakeAheadFrame(const uint8_t* pcm);

    CIO* io_;
    APE_FILE_INFO info_;
    ApeLayout layout_;
    StreamTraits traits_;   // what the header means, worked out once in Open
    FrameOffsets offsets_;  // where each frame starts: back to back, the seek table for seeking
    int tagBytes_ = 0;
    uint32_t terminatingBytes_ = 0;  // corrected when the descriptor over-states it
    bool md5Invalid_ = false;

    bool initialized_ = false;
    std::unique_ptr<StreamReader> reader_;
    std::unique_ptr<FrameDecoder> decoder_;  // the file's one frame decoder
    bool wide_ = false;     // 24-bit frames use the wide arithmetic (for the rest of the file)
    uint64_t dataEnd_ = 0;  // absolute offset where the readable frame data ends
    std::vector<uint8_t> buffer_;
    int bufferCapacity_ = 0;  // blocks

    int frame_ = -1;           // frame being decoded
    uint64_t frameStart_ = 0;  // its stream offset
    bool frameActive_ = false;
    int nextFrame_ = 0;
    int frameBlocks_ = 0, frameDone_ = 0;
    bool frameCorrupt_ = false, frameReported_ = false;
    int frameError_ = 0;
    int seekError_ = 0;     // damage met while seeking: the next GetData reports it
    int pendingError_ = 0;  // damage in the buffer that a GetData left for the next one
    int bufferBlocks_ = 0, bufferPos_ = 0;
    int64_t position_ = 0;  // block the next GetData starts at

    const int threads_;
    const uint8_t* delivering_ = nullptr;  // PCM GetData copies from: buffer_, or a frame decoded ahead
    // Last, so that it goes first: the workers' jobs are taken back before anything else.
    std::unique_ptr<DecodeAhead> ahead_;
};

int CAPEDecompress::Open() {
    int rc = AnalyzeApeStream(io_, &info_, &layout_);
    if (rc != 0)
        return rc == ERROR_INSUFFICIENT_MEMORY || rc == ERROR_UNSUPPORTED_FILE_LENGTH
                   ? rc
                   : ERROR_INVALID_INPUT_FILE;
    traits_ = TraitsOf(info_.nVersion, info_.nCompressionLevel, info_.nChannels, info_.nBitsPerSample,
                       info_.nFormatFlags);
    if (!offsets_.Reset(info_.spSeekByteTable, layout_.seekEntries, info_.nTotalFrames,
                        traits_.framesBackToBack))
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
    return 0;
}

int CAPEDecompress::Initialize() {
    if (initialized_) return 0;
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
    const int align = info_.nBlockAlign;
    const int longest = info_.nTotalFrames > 1 ? info_.nBlocksPerFrame : info_.nFinalFrameBlocks;
    const size_t maxBuffer = MayRetryWide() ? kMaxRetryBufferBytes : kMaxBufferBytes;
    bufferCapacity_ = size_t(longest) * align <= maxBuffer ? longest : kChunkBlocks;
    if (bufferCapacity_ < 1) bufferCapacity_ = 1;
    std::vector<uint8_t> buffer;
    if (!apealloc::Resize(&buffer, size_t(bufferCapacity_) * align)) return ERROR_INSUFFICIENT_MEMORY;
    buffer_.swap(buffer);
    delivering_ = buffer_.data();
    if (info_.nTotalFrames > 0 && reader_->SeekTo(0) != 0) return ERROR_IO_READ;
    // Decode-ahead when there are threads for it, even for a file of one frame (a worker
    // decodes it with its channels side by side); without it (memory short, no thread
    // started) every frame is decoded here.
    const int threads = WorkerPool::ResolveThreads(threads_);
    if (threads > 1 && info_.nTotalFrames > 0)
        ahead_ = DecodeAhead::Create(threads, info_.nTotalFrames, longest, align, this);
    initialized_ = true;
    return 0;
}

int64_t CAPEDecompress::FrameBytes(int frame) const {
    if (!offsets_.Known(frame)) return 0;
    if (frame + 1 < info_.nTotalFrames)
        return offsets_.Known(frame + 1)
                   ? int64_t(offsets_.TableStart(frame + 1) - offsets_.TableStart(frame))
                   : 0;
    return int64_t(layout_.fileSize) - tagBytes_ - terminatingBytes_ - int64_t(SeekByte(frame));
}

// Positions the decoder at the start of `frame` and reads its header. A CIO failure makes
// the frame silent and is returned.
int CAPEDecompress::StartFrame(int frame) {
    frame_ = frame;
    frameActive_ = true;
    frameBlocks_ = FrameBlocks(frame);
    frameDone_ = 0;
    frameCorrupt_ = false;
    frameReported_ = false;
    frameError_ = 0;
    // A frame that cannot be located (the ones before it damaged, no seek entry) is damaged.
    if (!offsets_.Start(frame, &frameStart_)) {
        frameCorrupt_ = true;
        frameError_ = ERROR_INVALID_CHECKSUM;
        return 0;
    }
    if (reader_->Offset() != frameStart_ && reader_->SeekTo(frameStart_) != 0) {
        frameCorrupt_ = true;
        frameError_ = ERROR_IO_READ;
        return ERROR_IO_READ;
    }
    decoder_->Begin(Extent(frame));
    return 0;
}

// Decodes the next piece of the current frame (starting the next frame when needed) into
// the buffer. Returns the error to report for it: 0, ERROR_INVALID_CHECKSUM or ERROR_IO_READ.
int CAPEDecompress::FillBuffer() {
    // A frame copied ahead by the seek table stands in only where decoding reaches it.
    if (!frameActive_ && ahead_ && offsets_.StartsAtTable(nextFrame_)) {
        if (const uint8_t* pcm = ahead_->Take(nextFrame_)) {
            TakeAheadFrame(pcm);
            return 0;
        }
    }
    delivering_ = buffer_.data();
    if (!frameActive_) StartFrame(nextFrame_);
    const int n = frameBlocks_ - frameDone_ < bufferCapacity_ ? frameBlocks_ - frameDone_ : bufferCapacity_;
    const bool wholeFrame = frameDone_ == 0 && n == frameBlocks_;
    if (!frameCorrupt_ && !decoder_->Decode(buffer_.data(), n)) {
        frameCorrupt_ = true;
        // Memory that ran out is no damage: it is what the caller hears of.
        if (decoder_->OutOfMemory() && frameError_ == 0) frameError_ = ERROR_INSUFFICIENT_MEMORY;
    }
    frameDone_ += n;
    if (frameDone_ == frameBlocks_) {
        // Only a checksum mismatch of a frame read whole from the data can come from the other
        // arithmetic: damage the range decoder sees, or a frame cut short, fail either way.
        const bool mismatch = !frameCorrupt_ && !decoder_->End();
        const bool inData = layout_.firstFrame + reader_->Offset() <= dataEnd_;
        if (mismatch) frameCorrupt_ = true;
        // A frame delivered in chunks stays corrupt (most of it is out), but its retry still
        // tells which arithmetic the following frames need.
        if (mismatch && inData && frameError_ == 0 && !reader_->Failed() && MayRetryWide() && RetryWide() &&
            wholeFrame)
            frameCorrupt_ = false;
        frameActive_ = false;
        nextFrame_ = frame_ + 1;
        // The next frame follows this one, or, after damage, starts where the table says.
        if (frameCorrupt_)
            offsets_.Broken();
        else
            offsets_.Ended(frame_, reader_->Offset());
    }
    if (frameCorrupt_) FillDamagedFrameSilence(buffer_.data(), n, info_.nChannels, info_.nBitsPerSample);
    if (HasOutputMaps(info_.nFormatFlags, info_.nBitsPerSample))
        ApplyOutputMaps(buffer_.data(), size_t(n), info_.nChannels, info_.nBitsPerSample, info_.nFormatFlags,
                        !frameCorrupt_);
    bufferBlocks_ = n;
    bufferPos_ = 0;
    if (frameCorrupt_ && !frameReported_) {
        frameReported_ = true;
        if (frameError_ == 0) frameError_ = reader_->Failed() ? ERROR_IO_READ : ERROR_INVALID_CHECKSUM;
        return frameError_;
    }
    return 0;
}

// A 24-bit frame that failed under the 3.99 arithmetic, decoded again (into the buffer, chunk
// after chunk) with the wide one from its start. When that succeeds the file is one of the
// encoders that used it: the wide decoder takes over for the rest of the file (seeks included).
// When it fails too, the frame is damaged and nothing is learnt, so the arithmetic stays.
bool CAPEDecompress::RetryWide() {
    int error = 0;
    std::unique_ptr<FrameDecoder> wide = CreateFrameDecoder(reader_.get(), traits_, true, &error);
    if (!wide) {
        frameError_ = error;
        return false;
    }
    if (reader_->SeekTo(frameStart_) != 0) return false;
    wide->Begin(Extent(frame_));
    for (int done = 0; done < frameBlocks_;) {
        const int n = frameBlocks_ - done < bufferCapacity_ ? frameBlocks_ - done : bufferCapacity_;
        if (!wide->Decode(buffer_.data(), n)) return false;
        done += n;
    }
    if (!wide->End()) return false;
    decoder_ = std::move(wide);  // the decoder of the rest of the file
    wide_ = true;
    if (ahead_) ahead_->Invalidate();  // frames ahead were decoded with the other arithmetic
    return true;
}

void CAPEDecompress::TakeAheadFrame(const uint8_t* pcm) {
    frame_ = nextFrame_;
    frameActive_ = false;
    nextFrame_ = frame_ + 1;
    frameBlocks_ = frameDone_ = FrameBlocks(frame_);
    frameCorrupt_ = frameReported_ = false;
    frameError_ = 0;
    // A worker's frame ended where the table says the next one starts (its verdict checks that).
    if (frame_ + 1 < info_.nTotalFrames) offsets_.Ended(frame_, offsets_.TableStart(frame_ + 1));
    delivering_ = pcm;
    bufferBlocks_ = frameBlocks_;
    bufferPos_ = 0;
}

std::unique_ptr<AheadDecoder> CAPEDecompress::MakeDecoder() {
    return std::unique_ptr<AheadDecoder>(apealloc::New<AheadFrameDecoder>(traits_));
}

// Copies the frame's bytes, from the word its first byte is in up to a little past its end
// (never past the readable data), so that the worker reads exactly what the reader here would.
bool CAPEDecompress::ReadFrame(int frame, AheadFrame* out) {
    // Only a frame the table locates, and whose end it gives (the last ends with the data).
    const bool last = frame == info_.nTotalFrames - 1;
    if (!offsets_.Known(frame) || (!last && !offsets_.Known(frame + 1))) return false;
    const int64_t bytes = FrameBytes(frame);
    const int blocks = FrameBlocks(frame);
    // A seek table that claims more than any real frame needs: left to the reader here.
    if (bytes <= 0 || blocks <= 0 || bytes > 2 * int64_t(blocks) * info_.nBlockAlign + 65536) return false;
    const uint64_t offset = offsets_.TableStart(frame);
    const uint64_t from = layout_.firstFrame + (offset & ~uint64_t(3));
    uint64_t to = layout_.firstFrame + offset + uint64_t(bytes) + kAheadSlackBytes;
    if (to > dataEnd_) to = dataEnd_;
    if (to <= from || to > uint64_t(INT64_MAX)) return false;
    if (!apealloc::Resize(&out->bytes, size_t(to - from))) return false;
    unsigned int got = 0;
    if (io_->Seek64(int64_t(from), CIO_SEEK_BEGIN) != 0 ||
        CIOReadFully(io_, out->bytes.data(), unsigned(to - from), &got) != 0 || got != to - from)
        return false;
    out->frameStart = uint32_t(offset & 3u);
    // Where it must end for sequential decoding to read the next frame where the table says.
    out->end = last || !traits_.framesBackToBack ? -1 : int64_t(out->frameStart) + bytes;
    out->extent = Extent(frame);
    out->wide = wide_;
    return true;
}

int CAPEDecompress::GetData(char* buffer, int blocks, int* retrieved) {
    if (retrieved) *retrieved = 0;
    if (blocks <= 0) return 0;
    if (buffer == nullptr) return ERROR_BAD_PARAMETER;
    int rc = Initialize();
    if (rc != 0) return rc;
    const int align = info_.nBlockAlign;
    int result = seekError_ != 0 ? seekError_ : pendingError_, done = 0;
    seekError_ = pendingError_ = 0;
    while (done < blocks && position_ < info_.nTotalBlocks) {
        if (bufferPos_ == bufferBlocks_) {
            const int error = FillBuffer();
            // The good blocks already in this call go out on their own: the damaged piece just
            // decoded, and its error, are the next call's.
            if (error != 0 && done > 0) {
                pendingError_ = error;
                break;
            }
            if (error != 0 && result == 0) result = error;
        }
        int take = bufferBlocks_ - bufferPos_;
        if (take > blocks - done) take = blocks - done;
        std::memcpy(buffer + size_t(done) * align, delivering_ + size_t(bufferPos_) * align,
                    size_t(take) * align);
        bufferPos_ += take;
        done += take;
        position_ += take;
    }
    if (retrieved) *retrieved = done;
    return result;
}

int CAPEDecompress::Seek(int block) {
    int rc = Initialize();
    if (rc != 0) return rc;
    if (block >= info_.nTotalBlocks) block = info_.nTotalBlocks - 1;
    if (block < 0) block = 0;
    if (info_.nTotalBlocks == 0) {
        position_ = 0;
        return 0;
    }
    // A frame the table has no entry for is reached by decoding from the last one it has.
    const int frame = offsets_.SeekStart(block / info_.nBlocksPerFrame);
    int skip = block - frame * info_.nBlocksPerFrame;
    offsets_.Broken();
    bufferBlocks_ = bufferPos_ = 0;
    seekError_ = pendingError_ = 0;
    position_ = int64_t(frame) * info_.nBlocksPerFrame;
    if (ahead_) ahead_->Restart(frame + 1);
    if (StartFrame(frame) != 0) return ERROR_IO_READ;
    // Decode from the frame start and drop what precedes the target. Damage met here (a
    // checksum mismatch, a read failure, memory that ran out) is reported by the next GetData,
    // whose blocks are the silence that stands in for the damaged frame, as in decoding from
    // the start.
    while (skip > 0) {
        const int error = FillBuffer();
        if (error != 0 && seekError_ == 0) seekError_ = error;
        if (bufferBlocks_ == 0) return ERROR_UNDEFINED;
        const int drop = skip < bufferBlocks_ ? skip : bufferBlocks_;
        bufferPos_ = drop;
        skip -= drop;
        position_ += drop;
    }
    return seekError_;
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
            return Saturated(int64_t(SeekByte(int(param1))));
        case APE_INFO_SEEK_BIT: {
            const int frame = int(param1);
            if (info_.spSeekBitTable == nullptr || frame < 0 || frame >= info_.nTotalFrames) return 0;
            return info_.spSeekBitTable[frame];
        }
        case APE_INFO_FRAME_BYTES:
            return intptr_t(FrameBytes(int(param1)));
        case APE_INFO_FRAME_BLOCKS: {
            const int frame = int(param1);
            return (frame < 0 || frame >= info_.nTotalFrames) ? -1 : FrameBlocks(frame);
        }
        case APE_INFO_FRAME_BITRATE:
        case APE_DECOMPRESS_CURRENT_BITRATE: {
            int frame = int(param1);
            if (field == APE_DECOMPRESS_CURRENT_BITRATE)
                frame = info_.nBlocksPerFrame > 0 ? int(position_ / info_.nBlocksPerFrame) : 0;
            if (frame < 0 || frame >= info_.nTotalFrames) return 0;
            const int64_t ms = int64_t(FrameBlocks(frame)) * 1000 / info_.nSampleRate;
            return ms <= 0 ? 0 : intptr_t(FrameBytes(frame) * 8 / ms);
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
