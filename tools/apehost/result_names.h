// Result codes by name, for error messages: "SND_E_DEC_CREATE (0x8BDA0007)".
#pragma once

#include <string>

#include "platform/win32.h"

namespace apehost {

// The symbolic name of a result code, or null when it is not one the tool knows.
const char* ResultName(HRESULT hr);
// "NAME (0xXXXXXXXX)", or just the value for an unknown code.
std::string DescribeResult(HRESULT hr);

}  // namespace apehost

namespace apehost {
// The codec's own return codes (GetData, CreateIAPEDecompressEx), by name: "ERROR_INVALID_CHECKSUM
// (1009)", or the number alone.
std::string DescribeCodecError(int code);
// Why the codec's header analysis refused a file, for messages.
std::string DescribeAnalysisError(int code);
}  // namespace apehost
