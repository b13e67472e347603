// Writing decoded PCM as WAV or raw bytes, to a file or to standard output.
#include "tools/apehost/pcm_sink.h"

#include "tools/apehost/file_system.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/tool_error.h"
#include "tools/apehost/wav_file.h"

namespace apehost {
namespace {
// Sends PCM to a C stream in a fixed order: the constructor puts out the leading header, Write
// passes samples on and counts them in dataBytes_, and Finish adds what follows them. Every byte
// goes through Put, so a failed write throws at once. Finish must be called by the owner, as no
// destructor does it.
constexpr uint64_t kUnknown = ~static_cast<uint64_t>(0);
}  // namespace

PcmSink::PcmSink(FILE* file, std::string name, Form form, bool seekable, const WavShape& shape,
                 int64_t expectedBytes, const std::vector<uint8_t>* header,
                 const std::vector<uint8_t>* trailing)
    : file_(file),
      name_(std::move(name)),
      form_(form),
      seekable_(seekable),
      shape_(shape),
      trailing_(trailing) {
    if (form_ == Form::Stored) {
        Put(header->data(), header->size());
    } else if (form_ == Form::NewWav) {
        // An unknown length becomes a value no real count reaches, so Finish then rewrites the
        // header of a seekable file.
        headerBytes_ = expectedBytes >= 0 ? static_cast<uint64_t>(expectedBytes) : kUnknown;
        // Decided once and reused in Finish, because the second header is laid over the first and
        // must take the same room.
        rf64_ = expectedBytes > 0 && NeedsRf64(shape_, static_cast<uint64_t>(expectedBytes));
        // The stream need not stand at 0 here, so Finish seeks relative to this position.
        headerPosition_ = seekable_ ? FileTell(file_) : 0;
        const std::vector<uint8_t> h = MakeWavHeader(shape_, headerBytes_, rf64_);
        Put(h.data(), h.size());
    }
}

void PcmSink::Put(const void* data, size_t bytes) {
    WriteAll(file_, data, bytes, name_);
}

void PcmSink::Write(const uint8_t* data, size_t bytes) {
    Put(data, bytes);
    dataBytes_ += bytes;
}

void PcmSink::Finish() {
    if (form_ == Form::Stored) {
        Put(trailing_->data(), trailing_->size());
        return;
    }
    if (form_ != Form::NewWav) return;
    // The pad goes through Put, not Write, so it stays out of dataBytes_: 5 sample bytes are
    // followed by one zero, and the header still says 5.
    if (dataBytes_ & 1) {
        const uint8_t pad = 0;
        Put(&pad, 1);
    }
    if (seekable_ && dataBytes_ != headerBytes_) {
        const std::vector<uint8_t> header = MakeWavHeader(shape_, dataBytes_, rf64_);
        if (!FileSeekTo(file_, headerPosition_))
            throw ToolError(name_ + ": cannot complete the WAV header: " + LastErrorText());
        Put(header.data(), header.size());
        FileSeekTo(file_,
                   headerPosition_ + static_cast<int64_t>(header.size() + dataBytes_ + (dataBytes_ & 1)));
    }
}

}  // namespace apehost
