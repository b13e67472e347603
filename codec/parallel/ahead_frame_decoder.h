// The decoder a worker uses for decode-ahead: one frame decoded from a copy of its bytes in
// memory, by a frame decoder from the same factory and stream traits as the decompressor's own
// and with the same output maps, and the verdict whether the result can stand in for that
// path's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/entropy/stream_reader.h"
#include "codec/format/frame_table.h"
#include "codec/format/stream_traits.h"
#include "codec/frames/frame_decoder.h"

class WorkerPool;

// What a worker needs to decode one frame; filled on the driving thread.
struct AheadFrame {
    int frame = 0;
    std::vector<uint8_t> bytes;  // stream bytes from a word boundary up to past the frame's end
    uint32_t frameStart = 0;     // where the frame begins in `bytes`
    int64_t end = -1;            // where it must end in `bytes` to stand in (-1: anywhere)
    FrameExtent extent;          // its blocks, its length in the file, the bit it starts at
    bool wide = false;           // 24-bit frames with the wide arithmetic
};

// One per slot, used by one thread at a time.
class AheadFrameDecoder final {
public:
    explicit AheadFrameDecoder(const StreamTraits& traits) : traits_(traits) {}
    // The frame's PCM (blocks x block align bytes, output maps applied) into `pcm`. True only
    // when the frame decoded cleanly.
    bool Decode(const AheadFrame& frame, uint8_t* pcm);
    // The pool whose jobs call Decode (see FrameDecoder::UseWorkers).
    void UseWorkers(WorkerPool* pool, bool spare) {
        pool_ = pool;
        spare_ = spare;
    }

private:
    // A read-only CIO over the frame's bytes.
    class SpanIO final : public CIO {
    public:
        void Set(const uint8_t* data, size_t size) {
            data_ = data;
            size_ = size;
            position_ = 0;
        }
        int Open(const WCHAR*, bool) override { return -1; }
        int Close() override { return -1; }
        int Read(void* buffer, unsigned int bytes, unsigned int* bytesRead) override;
        int Write(const void*, unsigned int, unsigned int* written) override {
            *written = 0;
            return -1;
        }
        int Seek(int distance, unsigned int moveMode) override;
        int Create(const WCHAR*) override { return -1; }
        int Delete() override { return -1; }
        int SetEOF() override { return -1; }
        int GetPosition() override { return int(position_); }
        int GetSize() override { return int(size_); }
        int GetName(WCHAR*) override { return -1; }

    private:
        const uint8_t* data_ = nullptr;
        size_t size_ = 0, position_ = 0;
    };

    bool Prepare(bool wide);

    const StreamTraits traits_;
    SpanIO io_;
    StreamReader reader_{&io_, 0, 0};
    std::unique_ptr<FrameDecoder> decoder_;
    bool wide_ = false;  // the arithmetic decoder_ was made for
    WorkerPool* pool_ = nullptr;
    bool spare_ = false;
};
