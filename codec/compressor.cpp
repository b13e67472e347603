// The compressor object and its factory (see compressor.h).
#include "codec/compressor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/base/alloc.h"
#include "codec/base/byte_order.h"
#include "codec/format/descriptor.h"

namespace {
constexpr int kVersion = 3990;
constexpr uint32_t kDescriptorBytes = ApeDescriptor::kBytes;
constexpr uint32_t kHeaderBytes = 24;
// Frames of the three fast levels; extra high has four times, insane sixteen times as many.
constexpr int kBaseBlocksPerFrame = 73728;
}  // namespace

IAPECompress* CreateIAPECompress(int* error, int threads) {
    IAPECompress* compressor = apealloc::New<CAPECompress>(threads);
    if (error != nullptr) *error = compressor != nullptr ? 0 : ERROR_INSUFFICIENT_MEMORY;
    return compressor;
}

int CAPECompress::BlocksPerFrame(int level) {
    switch (level) {
        case COMPRESSION_LEVEL_FAST:
        case COMPRESSION_LEVEL_NORMAL:
        case COMPRESSION_LEVEL_HIGH:
            return kBaseBlocksPerFrame;
        case COMPRESSION_LEVEL_EXTRA_HIGH:
            return kBaseBlocksPerFrame * 4;
        case COMPRESSION_LEVEL_INSANE:
            return kBaseBlocksPerFrame * 16;
        default:
            return 0;
    }
}

int CAPECompress::Fail(int error) {
    state_ = State::kFailed;
    error_ = error;
    return error;
}

int CAPECompress::NotStartedError() const {
    switch (state_) {
        case State::kNew:
            return ERROR_INSUFFICIENT_MEMORY;  // the interface's code for "not started"
        case State::kFinished:
            return ERROR_UNDEFINED;
        case State::kFailed:
            return error_;
        case State::kStarted:
            break;
    }
    return 0;
}

int CAPECompress::WriteAll(const void* data, unsigned int bytes) {
    unsigned int written = 0;
    const int rc = io_->Write(data, bytes, &written);
    if (rc != 0) return rc;
    return written == bytes ? 0 : ERROR_IO_WRITE;
}

// ---- StartEx -----------------------------------------------------------------------------

int CAPECompress::SetMaxAudioBlocks(int64_t blocks) {
    if (state_ != State::kNew) return ERROR_UNDEFINED;
    if (blocks < 0 || blocks > INT32_MAX) return ERROR_BAD_PARAMETER;
    maxAudioBlocks_ = blocks;
    return 0;
}

int CAPECompress::StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level,
                          const void* headerData, int headerBytes) {
    try {
        return Start(output, format, maxAudioBytes, level, headerData, headerBytes);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_INSUFFICIENT_MEMORY);
    } catch (...) {
        return Fail(ERROR_UNDEFINED);
    }
}

int CAPECompress::Start(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level,
                        const void* headerData, int headerBytes) {
    if (state_ != State::kNew) return ERROR_UNDEFINED;
    if (output == nullptr || format == nullptr) return ERROR_BAD_PARAMETER;
    const int channels = format->nChannels;
    const int bits = format->wBitsPerSample;
    const bool floating = IsFloatSource(*format);
    if (const int refused = CheckEncodableShape(channels, bits, floating)) return refused;
    // A rate that no decoder opens would make a file nobody can read.
    if (format->nSamplesPerSec < APE_MIN_SAMPLE_RATE || format->nSamplesPerSec > APE_MAX_SAMPLE_RATE)
        return ERROR_BAD_PARAMETER;
    const int blocksPerFrame = BlocksPerFrame(level);
    if (blocksPerFrame == 0) return ERROR_BAD_PARAMETER;
    // Frame sizes and the seek capacity come from the block align; one that disagrees with
    // the width and channels would make frames the decoder cannot split.
    const int blockAlign = format->nBlockAlign;
    if (blockAlign != channels * (bits / 8)) return ERROR_BAD_PARAMETER;
    if (headerBytes < CREATE_WAV_HEADER_ON_DECOMPRESSION) return ERROR_BAD_PARAMETER;
    if (headerBytes > 0 && headerData == nullptr) return ERROR_BAD_PARAMETER;

    // Room for every frame the announced amount of audio can fill: the blocks given before
    // (at least one frame's entry), else StartEx's bytes. An unknown amount is 2^31 - 1 bytes
    // for the shapes of the classic frames (their streamed files stay as they always were) and
    // 2^32 - 1 blocks for the newer ones, as current releases reserve: with up to 128 bytes a
    // block, 2 GiB of input would be only minutes of audio.
    int64_t maxBlocks = int64_t(4294967295);
    const bool streamedClassic =
        maxAudioBlocks_ < 0 && maxAudioBytes < 0 && IsClassicShape(channels, bits, floating);
    if (maxAudioBlocks_ >= 0)
        maxBlocks = maxAudioBlocks_ > 0 ? maxAudioBlocks_ : 1;
    else if (maxAudioBytes >= 0)
        maxBlocks = int64_t(maxAudioBytes) / blockAlign;
    else if (streamedClassic)
        maxBlocks = int64_t(2147483647) / blockAlign;
    const int64_t capacity = (maxBlocks + blocksPerFrame - 1) / blocksPerFrame;
    if (capacity <= 0) return ERROR_BAD_PARAMETER;
    // The input taken: every frame the table has room for, except that a streamed file of the
    // classic shapes stops at the 2^31 - 1 bytes its table was sized for (whole blocks), which
    // is as much PCM as the header's readers take; and never 2^31 blocks or more, which no
    // reader's 32-bit block counts reach.
    const uint64_t roomBytes = streamedClassic
                                   ? uint64_t(maxBlocks) * uint64_t(blockAlign)
                                   : uint64_t(capacity) * uint64_t(blocksPerFrame) * uint64_t(blockAlign);
    const uint64_t maxBytes = std::min(roomBytes, uint64_t(INT32_MAX) * uint64_t(blockAlign));

    if (!apealloc::Assign(&seekTable_, size_t(capacity), 0u)) return ERROR_INSUFFICIENT_MEMORY;
    level_ = level;
    channels_ = channels;
    bits_ = bits;
    floating_ = floating;
    // Frames coded on the workers when several threads are asked for (and can be had),
    // else on this thread.
    const FrameCoderFactory coders{level, channels, bits, floating};
    std::unique_ptr<CompressPipeline> pipeline = CompressPipeline::Create(
        WorkerPool::ResolveThreads(threads_), blocksPerFrame, blockAlign, int(capacity), coders);
    if (!pipeline) return ERROR_INSUFFICIENT_MEMORY;

    output_.Attach(output);
    io_ = &output_;
    maxBytes_ = maxBytes;
    sampleRate_ = int(format->nSamplesPerSec);
    blockAlign_ = blockAlign;
    blocksPerFrame_ = blocksPerFrame;
    synthesiseHeader_ = headerBytes == CREATE_WAV_HEADER_ON_DECOMPRESSION;
    headerDataBytes_ = synthesiseHeader_ ? 0u : uint32_t(headerBytes);
    pipeline_ = std::move(pipeline);
    if (pipeline_->Pool() != nullptr) digest_.UseWorkers(pipeline_->Pool());
    frameData_.reset(apealloc::New<FrameDataWriter>(io_, &digest_));
    if (!frameData_) return Fail(ERROR_INSUFFICIENT_MEMORY);

    // Placeholders that Finish rewrites: zero lengths and MD5, no frames, an empty table.
    uint8_t descriptor[kDescriptorBytes];
    const uint8_t noDigest[16] = {};
    BuildDescriptor(descriptor, 0, 0, noDigest);
    uint8_t header[kHeaderBytes];
    BuildHeader(header);
    std::vector<uint8_t> table;
    BuildSeekTable(&table);

    int rc = WriteAll(descriptor, kDescriptorBytes);
    if (rc == 0) rc = WriteAll(header, kHeaderBytes);
    if (rc == 0) rc = WriteAll(table.data(), unsigned(table.size()));
    if (rc == 0 && headerData != nullptr && headerBytes > 0) {
        rc = WriteAll(headerData, unsigned(headerBytes));
        if (rc == 0) digest_.Update(headerData, size_t(headerBytes));
    }
    if (rc != 0) return Fail(rc);
    state_ = State::kStarted;
    return 0;
}

void CAPECompress::BuildDescriptor(uint8_t out[52], uint64_t frameDataBytes, uint32_t terminatingBytes,
                                   const uint8_t md5[16]) const {
    ApeDescriptor descriptor;
    descriptor.version = kVersion;
    descriptor.descriptorBytes = kDescriptorBytes;
    descriptor.headerBytes = kHeaderBytes;
    descriptor.seekTableBytes = uint32_t(seekTable_.size() * 4);
    descriptor.headerDataBytes = headerDataBytes_;
    descriptor.frameDataBytes = uint32_t(frameDataBytes);
    descriptor.frameDataBytesHigh = uint32_t(frameDataBytes >> 32);
    descriptor.terminatingBytes = terminatingBytes;
    std::memcpy(descriptor.md5, md5, 16);
    descriptor.floating = floating_;
    descriptor.Write(out);
}

// The header as it stands: before the first frame (and until Finish) final frame blocks
// and total frames are 0; once finished, the last frame's blocks (a whole frame when none
// was written) and the frame count.
void CAPECompress::BuildHeader(uint8_t out[24]) const {
    const bool finished = state_ == State::kFinished;
    const uint32_t finalBlocks = !finished ? 0u : (framesWritten_ > 0 ? lastFrameBlocks_ : blocksPerFrame_);
    StoreLe16(out + 0, uint32_t(level_));
    StoreLe16(out + 2, (synthesiseHeader_ ? MAC_FORMAT_FLAG_CREATE_WAV_HEADER : 0) |
                           (floating_ ? MAC_FORMAT_FLAG_FLOATING_POINT : 0));
    StoreLe32(out + 4, uint32_t(blocksPerFrame_));
    StoreLe32(out + 8, finalBlocks);
    StoreLe32(out + 12, finished ? uint32_t(framesWritten_) : 0u);
    StoreLe16(out + 16, uint32_t(bits_));
    StoreLe16(out + 18, uint32_t(channels_));
    StoreLe32(out + 20, uint32_t(sampleRate_));
}

void CAPECompress::BuildSeekTable(std::vector<uint8_t>* out) const {
    out->assign(seekTable_.size() * 4, 0);
    for (size_t i = 0; i < seekTable_.size(); ++i) StoreLe32(out->data() + 4 * i, seekTable_[i]);
}

// ---- AddData -----------------------------------------------------------------------------

int CAPECompress::AddData(unsigned char* data, int bytes) {
    try {
        return Add(data, bytes);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_INSUFFICIENT_MEMORY);
    } catch (...) {
        return Fail(ERROR_UNDEFINED);
    }
}

int CAPECompress::Add(const unsigned char* data, int bytes) {
    if (const int error = NotStartedError()) return error;
    // Once the input went past the seek table's frames nothing more is taken.
    if (overflowed_) return ERROR_UNDEFINED;
    if (bytes < 0 || (bytes > 0 && data == nullptr)) return ERROR_BAD_PARAMETER;
    output_.MayHaveMoved();
    // What the seek table has no frames for is refused; what fits is still taken.
    const uint64_t room = maxBytes_ - takenBytes_;
    const size_t take = room < uint64_t(bytes) ? size_t(room) : size_t(bytes);
    takenBytes_ += take;
    const int rc = PipelineError(pipeline_->Add(data, take, writeFrame_));
    if (rc != 0 || take == size_t(bytes)) return rc;
    overflowed_ = true;
    return ERROR_APE_COMPRESS_TOO_MUCH_DATA;
}

int CAPECompress::PipelineError(int error) {
    if (error == 0 || state_ == State::kFailed) return error;
    // A frame past the seek table refuses more data but is no failure.
    if (error == ERROR_APE_COMPRESS_TOO_MUCH_DATA) {
        overflowed_ = true;
        return error;
    }
    return Fail(error);
}

int CAPECompress::WriteFrame(const uint8_t* bytes, size_t count, int blocks) {
    // The pipeline codes no more frames than the table holds; the entry is checked all the same.
    if (size_t(framesWritten_) >= seekTable_.size()) return ERROR_APE_COMPRESS_TOO_MUCH_DATA;
    int64_t start = 0;
    if (const int rc = frameData_->WriteFrame(bytes, count, &start)) return Fail(rc);
    // Past 4 GiB the entry keeps the offset's low 32 bits (it wraps, as current releases write it).
    seekTable_[size_t(framesWritten_)] = uint32_t(uint64_t(start));
    ++framesWritten_;
    lastFrameBlocks_ = blocks;
    return 0;
}

// ---- Finish ------------------------------------------------------------------------------

int CAPECompress::Finish(unsigned char* terminatingData, int terminatingBytes, int wavTerminatingBytes) {
    try {
        return Complete(terminatingData, terminatingBytes, wavTerminatingBytes);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_INSUFFICIENT_MEMORY);
    } catch (...) {
        return Fail(ERROR_UNDEFINED);
    }
}

int CAPECompress::Complete(const unsigned char* terminatingData, int terminatingBytes,
                           int wavTerminatingBytes) {
    if (const int error = NotStartedError()) return error;
    // The WAV part of the terminating bytes must be among the bytes given.
    const int given = terminatingData != nullptr && terminatingBytes > 0 ? terminatingBytes : 0;
    if (terminatingBytes < 0 || wavTerminatingBytes < 0 || wavTerminatingBytes > given)
        return ERROR_BAD_PARAMETER;
    output_.MayHaveMoved();

    // The last frame: the whole blocks held (trailing bytes that make no whole block are not
    // audio; no input past the seek table's frames was taken, so whatever is held fits).
    if (const int rc = PipelineError(pipeline_->Finish(writeFrame_))) return rc;
    if (const int rc = frameData_->Finish()) return Fail(rc);
    const int64_t tail = io_->GetPosition64();
    if (tail < 0) return Fail(ERROR_IO_WRITE);

    if (given > 0) {
        digest_.Update(terminatingData, size_t(wavTerminatingBytes));
        if (WriteAll(terminatingData, unsigned(given)) != 0) return Fail(ERROR_IO_WRITE);
    }

    // The start of the file must read back (a stream that cannot be read cannot be finished);
    // the rewritten parts are then built from the final values.
    uint8_t descriptor[kDescriptorBytes];
    uint8_t header[kHeaderBytes];
    unsigned int got = 0;
    if (io_->Seek64(0, CIO_SEEK_BEGIN) != 0) return Fail(ERROR_IO_READ);
    if (CIOReadFully(io_, descriptor, kDescriptorBytes, &got) != 0 || got != kDescriptorBytes)
        return Fail(ERROR_IO_READ);
    if (CIOReadFully(io_, header, kHeaderBytes, &got) != 0 || got != kHeaderBytes) return Fail(ERROR_IO_READ);

    state_ = State::kFinished;
    BuildHeader(header);
    std::vector<uint8_t> table;
    BuildSeekTable(&table);
    digest_.Update(header, kHeaderBytes);
    digest_.Update(table.data(), table.size());
    digest_.Drain();
    uint8_t digest[16];
    md5_.Final(digest);
    const uint32_t before = kDescriptorBytes + kHeaderBytes + uint32_t(table.size()) + headerDataBytes_;
    BuildDescriptor(descriptor, uint64_t(tail) - before, uint32_t(wavTerminatingBytes), digest);

    if (io_->Seek64(0, CIO_SEEK_BEGIN) != 0 || WriteAll(descriptor, kDescriptorBytes) != 0 ||
        WriteAll(header, kHeaderBytes) != 0 || WriteAll(table.data(), unsigned(table.size())) != 0)
        return Fail(ERROR_IO_WRITE);
    // A complete file of the frames that fit; the input beyond them is lost.
    return overflowed_ ? ERROR_APE_COMPRESS_TOO_MUCH_DATA : 0;
}
