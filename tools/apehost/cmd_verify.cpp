// `apehost verify`: checks files completely with the codec itself, the one place where the
// tool goes past the add-in's interfaces: every frame is decoded (the decoder checks each
// frame's CRC and reports a mismatch through GetData), the decoded length is compared with the
// header's total blocks, and the file's stored MD5, where it has one, is recomputed.
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "codec/ape_sdk.h"
#include "codec/format/descriptor.h"
#include "codec/base/md5.h"
#include "codec_io/file_io.h"
#include "tools/apehost/ape_facts.h"
#include "tools/apehost/commands.h"
#include "tools/apehost/console.h"
#include "tools/apehost/file_system.h"
#include "tools/apehost/messages.h"
#include "tools/apehost/output_file.h"
#include "tools/apehost/progress.h"
#include "tools/apehost/result_names.h"
#include "tools/apehost/tool_error.h"

namespace apehost {
namespace {

// Feeds `bytes` bytes of the file from `position` into the digest; false on a short read.
bool DigestRange(CIO* io, int64_t position, uint64_t bytes, Md5* md5) {
    if (position < 0 || io->Seek64(position, CIO_SEEK_BEGIN) != 0) return false;
    std::vector<unsigned char> buffer(1 << 16);
    while (bytes > 0) {
        const unsigned int want = bytes < buffer.size() ? static_cast<unsigned int>(bytes) : 1u << 16;
        unsigned int got = 0;
        if (io->Read(buffer.data(), want, &got) != 0 || got != want) return false;
        md5->Update(buffer.data(), got);
        bytes -= got;
    }
    return true;
}

// The MD5 check of a 3.98-or-later file: "ok", "none stored", or what is wrong (with ok false).
std::string CheckMd5(CIO* io, const APE_FILE_INFO& info, IAPEDecompress* decoder, bool* ok) {
    *ok = true;
    if (info.nVersion < 3980 || !info.spAPEDescriptor) return "none in this format version";
    const ApeDescriptor d = ApeDescriptor::Parse(info.spAPEDescriptor);
    static const unsigned char kZero[16] = {};
    if (std::memcmp(d.md5, kZero, 16) == 0) return "none stored";
    // The decoder shortens a terminating length that runs past the end of the file (an old
    // encoder's fault); such a file's digest cannot be reproduced.
    if (decoder->GetInfo(APE_INFO_WAV_TERMINATING_BYTES) != info.nWAVTerminatingBytes)
        return "not usable (the terminating data length is wrong)";
    const uint32_t descriptorBytes = d.descriptorBytes, headerBytes = d.headerBytes,
                   seekBytes = d.seekTableBytes, headerDataBytes = d.headerDataBytes,
                   terminatingBytes = d.terminatingBytes;
    const uint64_t frameBytes = d.FrameDataBytes();
    const int64_t descriptor = info.nJunkHeaderBytes;
    const int64_t header = descriptor + descriptorBytes;
    const int64_t seekTable = header + headerBytes;
    const int64_t body = seekTable + seekBytes;
    // In this order: stored WAV header, frame data, WAV terminating data; the header; the seek table.
    Md5 md5;
    if (headerBytes < 24 || !DigestRange(io, body, headerDataBytes + frameBytes + terminatingBytes, &md5) ||
        !DigestRange(io, header, 24, &md5) || !DigestRange(io, seekTable, seekBytes, &md5)) {
        *ok = false;
        return "cannot be checked: the file is shorter than its descriptor says";
    }
    uint8_t digest[16];
    md5.Final(digest);
    if (std::memcmp(digest, d.md5, 16) != 0) {
        *ok = false;
        return "MISMATCH (stored " + Md5Hex(d.md5) + ", computed " + Md5Hex(digest) + ")";
    }
    return "ok";
}

// One file: true when it is sound; the line to print in *report.
bool VerifyFile(const std::string& path, int threads, std::string* report) {
    switch (KindOf(path)) {
        case PathKind::Missing:
            *report = "no such file";
            return false;
        case PathKind::Folder:
            *report = "is a directory";
            return false;
        default:
            break;
    }
    CFileIO io;
    if (io.OpenUtf8(path, true) != 0) {
        FILE* probe = OpenFile(path, "rb");
        *report = probe ? "cannot open" : LastErrorText();
        if (probe) std::fclose(probe);
        return false;
    }
    APE_FILE_INFO info;
    {
        CAPEHeader header(&io);
        const int analysed = header.Analyze(&info);
        if (analysed != 0) {
            *report = DescribeAnalysisError(analysed);
            return false;
        }
    }
    io.Seek(0, CIO_SEEK_BEGIN);
    int error = 0;
    std::unique_ptr<IAPEDecompress> decoder(CreateIAPEDecompressEx(&io, &error, threads));
    if (!decoder) {
        *report = "the decoder cannot be created: " + DescribeCodecError(error);
        return false;
    }
    const int64_t total = decoder->GetInfo(APE_INFO_TOTAL_BLOCKS);
    const int64_t align = decoder->GetInfo(APE_INFO_BLOCK_ALIGN);
    int64_t perFrame = decoder->GetInfo(APE_INFO_BLOCKS_PER_FRAME);
    const int64_t frames = decoder->GetInfo(APE_INFO_TOTAL_FRAMES);
    if (align <= 0 || align > 64 || perFrame <= 0) {
        *report = "the header describes no usable format (block alignment " + std::to_string(align) +
                  ", blocks per frame " + std::to_string(perFrame) + ")";
        return false;
    }
    // One frame at most per call, so that a failing call names its frame.
    const int64_t step = perFrame < 16384 ? perFrame : 16384;
    std::vector<char> buffer(static_cast<size_t>(step * align));
    int64_t decoded = 0;
    Progress progress("verifying", total > 0 ? static_cast<uint64_t>(total) : 0);
    for (;;) {
        const int64_t toBoundary = perFrame - decoded % perFrame;
        const int want = static_cast<int>(toBoundary < step ? toBoundary : step);
        int got = 0;
        const int result = decoder->GetData(buffer.data(), want, &got);
        if (result != 0) {
            const int64_t frame = decoded / perFrame;
            ApeFacts facts;
            std::string ignored;
            if (ReadApeFacts(path, &facts, &ignored) && facts.truncated() && frame >= facts.framesPresent) {
                *report = "truncated: " + std::to_string(facts.framesPresent) + " of " +
                          std::to_string(facts.totalFrames) + " frames present";
                return false;
            }
            *report = "frame " + std::to_string(frame) + " of " + std::to_string(frames) + " (from block " +
                      std::to_string(frame * perFrame) +
                      "): " + (result == ERROR_INVALID_CHECKSUM ? "CRC mismatch, " : "cannot be decoded, ") +
                      DescribeCodecError(result);
            return false;
        }
        if (got <= 0) break;
        decoded += got;
        progress.Update(static_cast<uint64_t>(decoded));
    }
    progress.Done();
    if (decoded != total) {
        *report = "decoded " + std::to_string(decoded) + " blocks, the header says " + std::to_string(total);
        return false;
    }
    bool md5ok = true;
    const std::string md5 = CheckMd5(&io, info, decoder.get(), &md5ok);
    if (!md5ok) {
        *report = "MD5 " + md5;
        return false;
    }
    *report = "OK (" + Count(static_cast<uint64_t>(decoded), "block") + ", " +
              Count(static_cast<uint64_t>(frames), "frame") + ", frame CRCs ok, MD5 " + md5 + ")";
    return true;
}

}  // namespace

int RunVerify(const VerifyOptions& options) {
    int status = kExitOk;
    for (const std::string& file : options.files) {
        std::string report;
        bool ok = false;
        const std::string name = file == "-" ? "standard input" : file;
        try {
            std::unique_ptr<StdinSpool> spool;
            if (file == "-") spool.reset(new StdinSpool());
            ok = VerifyFile(spool ? spool->path() : file, options.threads, &report);
        } catch (const ToolError& e) {
            report = e.what();
        }
        if (options.json) {
            nlohmann::ordered_json j;
            j["file"] = name;
            j["ok"] = ok;
            j[ok ? "report" : "error"] = report;
            PrintText("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            PrintText("%s: %s%s\n", name.c_str(), ok ? "" : "FAILED: ", report.c_str());
        }
        FlushStdout();
        if (!ok) status = kExitFailure;
    }
    return status;
}

}  // namespace apehost
