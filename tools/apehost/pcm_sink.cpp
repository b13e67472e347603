// Writing decoded PCM as WAV or raw bytes, to a file or to standard output.
#include "tools/apehost/pcm_sink.h"

#include "tools/apehost/file_system.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/tool_error.h"
#include "tools/apehost/wav_file.h"

namespace apehost {
namespace {
// PCM held for a pipe before the header is written with "unknown" sizes.
constexpr size_t kHoldLimit = 64u << 20;
}  // namespace

PcmSink::PcmSink(FILE* file, std::string name, bool wav, bool seekable, const WavShape& shape, bool rf64)
    : file_(file),
      name_(std::move(name)),
      wav_(wav),
      seekable_(seekable),
      shape_(shape),
      rf64_(rf64),
      holding_(wav && !seekable) {
    if (wav_ && seekable_) {
        headerPosition_ = FileTell(file_);
        const std::vector<uint8_t> header = MakeWavHeader(shape_, 0, rf64_);
        Put(header.data(), header.size());
    }
}

void PcmSink::Put(const void* data, size_t bytes) {
    WriteAll(file_, data, bytes, name_);
}

void PcmSink::Flush(bool exact) {
    const std::vector<uint8_t> header =
        MakeWavHeader(shape_, exact ? dataBytes_ : ~static_cast<uint64_t>(0), rf64_);
    Put(header.data(), header.size());
    Put(held_.data(), held_.size());
    held_.clear();
    held_.shrink_to_fit();
    holding_ = false;
}

void PcmSink::Write(const uint8_t* data, size_t bytes) {
    if (holding_) {
        if (held_.size() + bytes <= kHoldLimit) {
            held_.insert(held_.end(), data, data + bytes);
            dataBytes_ += bytes;
            return;
        }
        Flush(false);  // too long to hold: stream the rest after an unknown-length header
    }
    Put(data, bytes);
    dataBytes_ += bytes;
}

void PcmSink::Finish() {
    if (holding_) Flush(true);
    if (wav_ && (dataBytes_ & 1)) {
        const uint8_t pad = 0;
        Put(&pad, 1);
    }
    if (wav_ && seekable_) {
        const std::vector<uint8_t> header = MakeWavHeader(shape_, dataBytes_, rf64_);
        if (!FileSeekTo(file_, headerPosition_))
            throw ToolError(name_ + ": cannot complete the WAV header: " + LastErrorText());
        Put(header.data(), header.size());
        FileSeekTo(file_,
                   headerPosition_ + static_cast<int64_t>(header.size() + dataBytes_ + (dataBytes_ & 1)));
    }
}

}  // namespace apehost
