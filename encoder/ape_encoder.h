// The encoder object: writes the host's samples to a host stream as an APE file.
//
// The host calls Open (output stream and input format), Start, Write any number of times,
// Finish, then releases the encoder. Every buffer is converted to 16-bit PCM and handed to
// the codec's compressor, which writes through the embedded stream bridge. The level comes
// through the seams (in the add-in, from its settings store) when Start runs. Tags and
// pictures are the host's standard content object's business: ISoundContent and
// ISoundThumbnail are passed through to it (the first three content operations answer
// E_NOTIMPL).
//
// With the source format kept (IEncoderSourceFormat, or "KeepFormat" in the settings file):
// integer PCM of 8, 16, 24 and 32 bits and 32-bit float reach the compressor unchanged, 64-bit
// float narrowed to 32-bit float (the widest the format holds); 1 to 32 channels (not 7 at 16
// or 24 bits, which no decoder reads back). The switch can change until Start. In that mode
// the host may also hand over the source file's bytes around the samples (SetWavContainer):
// Start stores the header, Finish appends the trailing bytes, so that a decoder gives back the
// source file as it was.
//
// Hosts cut their buffers anywhere: a sample split between two writes is carried over to the
// next (the compressor itself carries a block split between them), so the file is the same
// whatever the buffer sizes. Input that still ends inside a block at Finish is not audio: it is
// dropped and Finish answers SND_E_ENC_FORMAT, after completing the file of every whole block.
// Finish answers E_FAIL when the compressor could not take all the input (past its limit: the
// file is complete with the frames that fit) or could not complete the file.
//
// States: created -> opened (Open succeeded: the compressor exists) -> started (Start
// succeeded) -> finished. Start, Write and Finish before a successful Open answer
// E_UNEXPECTED, as does a second Open or Start. One thread at a time drives an encoder; only
// the reference count is interlocked.
#pragma once

#include <vector>

#include "addin/base/com_object.h"
#include "addin/base/task_memory.h"
#include "addin/interfaces/sound_interfaces.h"
#include "bridge/ape_io.h"
#include "bridge/content_delegation.h"
#include "codec/ape_sdk.h"
#include "encoder/sample_conversion.h"

// What the encoder takes from outside: the compressor's factory, the task allocator for its
// format copy and the module's level setting. The add-in's top supplies the codec,
// CoTaskMemAlloc and its settings store (addin/encoder_seams.h); tests substitute any of them.
struct EncoderSeams {
    IAPECompress* (*createCompressor)(void* context);
    void* (*allocateTask)(size_t bytes);
    // The level Start hands the compressor, asked when Start runs: a COMPRESSION_LEVEL_*
    // value, or 0 when the setting names no level the codec takes (Start refuses the setting).
    DWORD (*startLevel)(void* context);
    // IEncoderConfig::SetConfig: the host's choice for every encoder of the module.
    HRESULT (*setConfig)(void* context, const EncoderConfig* config);
    void* context;
};

class CAPEEncoder;
using CAPEEncoderBase = ContentForwarding<ComObject<CAPEEncoder, ISoundEncoder2, ISoundContent,
                                                    IEncoderConfig, ISoundThumbnail, IEncoderSourceFormat>,
                                          ContentOps::RefuseFirstThree>;

class CAPEEncoder : public CAPEEncoderBase {
public:
    explicit CAPEEncoder(const EncoderSeams& seams);
    virtual ~CAPEEncoder();

    void* FindInterface(REFIID iid);

    // ISoundEncoder
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD a, DWORD b) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Finish() override;
    HRESULT STDMETHODCALLTYPE Write(IMediaBuffer* buffer, DWORD unused) override;
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD a) override;
    // ISoundEncoder2
    HRESULT STDMETHODCALLTYPE Open(IStream* stream, const WAVEFORMATEX* format) override;
    // IEncoderConfig: the module-wide SetConfig (through the seams).
    HRESULT STDMETHODCALLTYPE SetConfig(const EncoderConfig* config) override;

    // IEncoderSourceFormat
    HRESULT STDMETHODCALLTYPE SetKeepFormat(BOOL keep) override;
    HRESULT STDMETHODCALLTYPE GetKeepFormat(BOOL* keep) override;
    HRESULT STDMETHODCALLTYPE SetWavContainer(const BYTE* header, DWORD headerBytes, const BYTE* trailing,
                                              DWORD trailingBytes) override;
    HRESULT STDMETHODCALLTYPE SetExpectedBlocks(LONGLONG blocks) override;

    // For tests: what the encoder holds.
    const WAVEFORMATEX* format() const { return format_.get(); }
    IAPECompress* compressor() const { return compressor_; }
    SampleConverter converter() const { return conversion_.converter; }  // null: samples pass unchanged
    bool keeps_format() const { return keepFormat_; }
    const std::vector<BYTE>& wav_header() const { return wavHeader_; }
    const std::vector<BYTE>& wav_trailing() const { return wavTrailing_; }
    const void* conversion_buffer() const { return buffer_; }
    DWORD buffer_capacity() const { return capacity_; }
    const CAPEIO& io() const { return io_; }
    const ContentDelegation& delegation() const { return delegation_; }

private:
    // How the input reaches the compressor: the converter (null: unchanged), the width it is
    // called with, and the bytes of one input sample and of one input block.
    struct Conversion {
        SampleConverter converter = nullptr;
        INT width = 0;
        DWORD sampleBytes = 0;
        DWORD blockBytes = 0;
    };
    // Open's judgement of an input format in either mode: S_OK with the conversion, or the
    // refusal.
    static HRESULT Judge(const WAVEFORMATEX* format, bool keep, Conversion* conversion);
    // The format the compressor is given, in task memory (null when it cannot be allocated):
    // 16-bit PCM, or the source's own (64-bit float described as 32-bit float).
    WAVEFORMATEX* BuildFormatCopy(const WAVEFORMATEX* format, bool keep) const;
    HRESULT WriteUnchanged(BYTE* data, DWORD count);
    HRESULT WriteConverted(const BYTE* data, DWORD count);
    // The conversion buffer at least `needed` bytes (its contents lost); false, and no
    // buffer, when it cannot be allocated.
    bool GrowBuffer(unsigned long long needed);

    // Declared in the reverse order of their teardown: io is torn down before the format
    // copy (in task memory) is freed.
    TaskFormatBlock format_;
    CAPEIO io_;
    IAPECompress* compressor_ = nullptr;
    DWORD capacity_ = 0;
    BYTE* buffer_ = nullptr;  // malloc'd; only grows
    Conversion conversion_;
    bool started_ = false;
    bool everStarted_ = false;  // Start succeeded once: the format choice is fixed
    bool finished_ = false;     // Finish ran: nothing more is taken
    // SetWavContainer's bytes: the stored header (with haveWavHeader_) and the trailing bytes.
    bool haveWavHeader_ = false;
    std::vector<BYTE> wavHeader_;
    std::vector<BYTE> wavTrailing_;
    bool keepFormat_ = false;
    LONGLONG expectedBlocks_ = -1;  // SetExpectedBlocks' value; -1: not given
    std::vector<BYTE> source_;  // the format given to Open, as given
    BYTE carry_[8] = {};        // the start of a sample the next write completes
    DWORD carryBytes_ = 0;
    DWORD blockFill_ = 0;  // input bytes taken since the last whole block
    EncoderSeams seams_;
};

// Makes a new encoder over `seams` and hands out its ISoundEncoder with one reference;
// E_OUTOFMEMORY (and *encoder unwritten) when it cannot be allocated.
HRESULT CreateAPEEncoder(const EncoderSeams& seams, ISoundEncoder** encoder);
