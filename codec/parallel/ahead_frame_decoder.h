// The decoder a worker uses for decode-ahead: one frame decoded from a copy of its bytes in
// memory, by a frame decoder from the same factory and stream traits as the decompressor's own
// and with the same output maps, and the verdict whether the result can stand in for that
// path's.
#pragma once

#include <memory>

#include "codec/parallel/decode_ahead.h"
#include "codec/frames/frame_decoder.h"
#include "codec/entropy/stream_reader.h"
#include "codec/format/stream_traits.h"

class AheadFrameDecoder final : public AheadDecoder {
public:
    explicit AheadFrameDecoder(const StreamTraits& traits) : traits_(traits) {}
    bool Decode(const AheadFrame& frame, uint8_t* pcm) override;
    void UseWorkers(WorkerPool* pool) override { pool_ = pool; }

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
};
