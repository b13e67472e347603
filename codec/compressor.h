// The compressor behind IAPECompress: container writing in StartEx, frame buffering in
// AddData, and the final frame, seek table, MD5 and header rewrite in Finish.
//
// Streams of every shape CheckEncodableShape accepts (frame_coder.h); float sources get the
// "MACF" magic and the floating-point flag.
//
// Output goes through the caller's CIO only, with these calls: StartEx writes descriptor,
// header, an empty seek table and the stored WAV header at the current position (taken to
// be offset 0). Each frame takes one GetPosition64 for its seek entry; frame data leaves in
// whole words (frame_data_writer.h). Finish writes the rest of the frame data, the
// terminating bytes, then seeks to 0, reads the first 76 bytes back and rewrites them with
// the seek table. The caller may move the CIO between calls: the first operation of each
// AddData and Finish checks the position and puts it back where the compressor left it
// (placed_output.h).
//
// The input is taken up to as many whole frames as the seek table holds (a streamed file of
// one or two channels of up to 24 bits: up to 2^31 - 1 bytes, the last frame short); the AddData that
// goes past them keeps what fits and answers ERROR_APE_COMPRESS_TOO_MUCH_DATA, later ones
// take nothing, and Finish completes the file with those frames and answers the same code.
//
// At most 2^31 - 1 blocks (the interface's counts): AddData refuses what goes beyond, as it
// refuses input past the seek table's frames.
//
// States: new -> started (StartEx succeeded) -> finished; a failed frame or write makes the
// object refuse everything afterwards. Driven by one thread at a time; owns no CIO.
//
// Frames are coded into memory by the frame pipeline (compress_pipeline.h): on the worker pool
// with more than one thread, on the calling thread with one. Either way they are written by the
// thread that calls AddData and Finish, in order, with the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/ape_sdk.h"
#include "codec/parallel/compress_pipeline.h"
#include "codec/entropy/frame_data_writer.h"
#include "codec/frames/frame_coder.h"
#include "codec/base/md5.h"
#include "codec/placed_output.h"
#include "codec/threads/stream_digest.h"

class CAPECompress final : public IAPECompress {
public:
    // `threads` as CreateIAPECompress takes it.
    explicit CAPECompress(int threads = 1) : threads_(threads) {}
    ~CAPECompress() override = default;

    int SetMaxAudioBlocks(int64_t blocks) override;
    int StartEx(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level, const void* headerData,
                int headerBytes) override;
    int AddData(unsigned char* data, int bytes) override;
    int Finish(unsigned char* terminatingData, int terminatingBytes, int wavTerminatingBytes) override;

    // Blocks per frame of a compression level (0 for an unknown level).
    static int BlocksPerFrame(int level);

private:
    enum class State { kNew, kStarted, kFinished, kFailed };

    int Start(CIO* output, const WAVEFORMATEX* format, int maxAudioBytes, int level, const void* headerData,
              int headerBytes);
    int Add(const unsigned char* data, int bytes);
    int Complete(const unsigned char* terminatingData, int terminatingBytes, int wavTerminatingBytes);
    // The next frame's stream bytes and its seek entry (the pipeline's FrameWriter).
    int WriteFrame(const uint8_t* bytes, size_t count, int blocks);
    // What a failed pipeline call answers.
    int PipelineError(int error);
    int WriteAll(const void* data, unsigned int bytes);
    void BuildDescriptor(uint8_t out[52], uint64_t frameDataBytes, uint32_t terminatingBytes,
                         const uint8_t md5[16]) const;
    void BuildHeader(uint8_t out[24]) const;
    void BuildSeekTable(std::vector<uint8_t>* out) const;
    // Fails the object with `error` and returns it.
    int Fail(int error);
    // 0 while started; otherwise what AddData and Finish answer in the current state.
    int NotStartedError() const;

    State state_ = State::kNew;
    int error_ = 0;        // what made the object fail
    PlacedOutput output_;  // over the caller's CIO
    CIO* io_ = nullptr;    // &output_ once started

    int64_t maxAudioBlocks_ = -1;  // SetMaxAudioBlocks' value; -1: StartEx's maxAudioBytes decides
    int level_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    int sampleRate_ = 0;
    int blockAlign_ = 0;
    int blocksPerFrame_ = 0;
    bool floating_ = false;  // 32-bit IEEE float samples
    bool synthesiseHeader_ = false;
    uint32_t headerDataBytes_ = 0;

    std::vector<uint32_t> seekTable_;  // one entry per frame the file has room for
    int framesWritten_ = 0;
    int lastFrameBlocks_ = 0;
    uint64_t maxBytes_ = 0;    // input the seek table has frames for
    uint64_t takenBytes_ = 0;  // input taken so far
    bool overflowed_ = false;  // input went past maxBytes_ (or a frame past the seek table)

    Md5 md5_;
    // The frames' bytes into the file, through output_ and digest_.
    std::unique_ptr<FrameDataWriter> frameData_;
    const int threads_;
    // What the pipeline hands its frames to, in order.
    const FrameWriter writeFrame_ = [this](const uint8_t* bytes, size_t count, int blocks) {
        return WriteFrame(bytes, count, blocks);
    };
    // Near the end, so that it goes early: its frames in flight are taken back before
    // anything they use.
    std::unique_ptr<CompressPipeline> pipeline_;
    // Every digest of md5_ goes through here (behind this thread when the pipeline's pool can
    // take it). Last, so that it goes first: its job is done before the pool is left.
    StreamDigest digest_{&md5_};
};
