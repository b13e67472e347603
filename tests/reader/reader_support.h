// Helpers of the reader suites that run the real codec: opening a reader on a file or bytes,
// decoding through Read into host media buffers, and the host-side checks after release.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "addin/base/module_state.h"
#include "addin/interfaces/sound_interfaces.h"
#include "host/recording_content.h"
#include "tests/support/vectors.h"

namespace reader_test {

// Base of the suites that open real readers: the add-in makes its content objects through the
// recording host for the length of a test, and none of them may be alive at its end.
class RecordingContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Module().createStdContent;
        Module().createStdContent = hostkit::RecordingCreateStdContent;
        hostkit::TheStdContentHost().Reset();
    }
    void TearDown() override {
        EXPECT_EQ(hostkit::LiveContentObjects(), 0);
        Module().createStdContent = saved_;
        hostkit::TheStdContentHost().Reset();
    }

private:
    CreateStdContentFn saved_ = nullptr;
};

// What decoding through Read gave.
struct ReadResult {
    HRESULT last = S_OK;  // the result that ended the loop (S_FALSE at the end)
    size_t reads = 0;     // Read calls that returned S_OK
    bool shapeOk = true;  // every delivered length a whole number of blocks within the capacity
    std::vector<uint8_t> pcm;
};

// Reads until Read answers anything but S_OK (at most `maxReads` successful calls), through a
// fresh host media buffer of `capacity` bytes.
ReadResult ReadAll(ISoundReader* reader, DWORD capacity, DWORD blockAlign, size_t maxReads = SIZE_MAX);

std::string Md5Of(const std::vector<uint8_t>& bytes);
std::string CodecNameOf(ISoundReader* reader);
WAVEFORMATEX FormatOf(ISoundReader* reader);

// Main and legacy vector entries, with their folder's path.
std::vector<testsupport::VectorEntry> DecodableVectors();

}  // namespace reader_test
