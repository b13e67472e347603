// The result codes that the add-in and the host kit's objects can return, by name.
#include "tools/apehost/result_names.h"

#include <cstdio>

#include "addin/interfaces/result_codes.h"
#include "codec/ape_sdk.h"

namespace apehost {

// Turns numeric codes into text for messages by searching small static tables from the top.
// ResultName covers HRESULT values and DescribeResult adds the hexadecimal value to its answer;
// DescribeCodecError does the same for the codec's plain integers in decimal, and
// DescribeAnalysisError builds on that. A code without a row still yields its number from the two
// general Describe functions, so a new code needs a row only to gain a name.
const char* ResultName(HRESULT hr) {
    struct Entry {
        HRESULT code;
        const char* name;
    };
    // HRESULT is a signed 32-bit type, so a literal such as 0x80030003 needs the cast to become
    // the negative value that hr holds; otherwise the comparison could fail where long is wider.
    static const Entry kNames[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_ABORT, "E_ABORT"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_ACCESSDENIED, "E_ACCESSDENIED"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION"},
        {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND"},
        {static_cast<HRESULT>(0x80030003L), "STG_E_PATHNOTFOUND"},
        {static_cast<HRESULT>(0x80030005L), "STG_E_ACCESSDENIED"},
        {STG_E_READFAULT, "STG_E_READFAULT"},
        {STG_E_WRITEFAULT, "STG_E_WRITEFAULT"},
        {STG_E_SEEKERROR, "STG_E_SEEKERROR"},
        {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
        {static_cast<HRESULT>(0x80030050L), "STG_E_FILEALREADYEXISTS"},
        {SND_E_DEC_FORMAT, "SND_E_DEC_FORMAT"},
        {SND_E_DEC_CREATE, "SND_E_DEC_CREATE"},
        {SND_E_DEC_INFO, "SND_E_DEC_INFO"},
        {SND_E_ENC_FORMAT, "SND_E_ENC_FORMAT"},
        {SND_E_ENC_BITS, "SND_E_ENC_BITS"},
        {SND_E_ENC_CREATE, "SND_E_ENC_CREATE"},
    };
    for (const Entry& e : kNames)
        if (e.code == hr) return e.name;
    // Null is an expected answer: DescribeResult then prints the bare value.
    return nullptr;
}

std::string DescribeResult(HRESULT hr) {
    // "0x", eight digits and the terminator take 11 of the 16 bytes. The cast to unsigned prints
    // the bit pattern of a negative code, so E_FAIL gives "E_FAIL (0x80004005)".
    char value[16];
    std::snprintf(value, sizeof value, "0x%08X", static_cast<unsigned>(hr));
    const char* name = ResultName(hr);
    return name ? std::string(name) + " (" + value + ")" : std::string(value);
}

std::string DescribeCodecError(int code) {
    struct Entry {
        int code;
        const char* name;
    };
    // Kept apart from the HRESULT table because these are the codec's own numbers, printed in
    // decimal: a bad checksum reads "ERROR_INVALID_CHECKSUM (1009)".
    static const Entry kNames[] = {
        {ERROR_UNDEFINED, "ERROR_UNDEFINED"},
        {ERROR_IO_READ, "ERROR_IO_READ"},
        {ERROR_IO_WRITE, "ERROR_IO_WRITE"},
        {ERROR_INVALID_INPUT_FILE, "ERROR_INVALID_INPUT_FILE"},
        {ERROR_UNSUPPORTED_BIT_DEPTH, "ERROR_UNSUPPORTED_BIT_DEPTH"},
        {ERROR_UNSUPPORTED_CHANNEL_COUNT, "ERROR_UNSUPPORTED_CHANNEL_COUNT"},
        {ERROR_INVALID_CHECKSUM, "ERROR_INVALID_CHECKSUM"},
        {ERROR_UNSUPPORTED_FILE_VERSION, "ERROR_UNSUPPORTED_FILE_VERSION"},
        {ERROR_UNSUPPORTED_FILE_LENGTH, "ERROR_UNSUPPORTED_FILE_LENGTH"},
        {ERROR_INSUFFICIENT_MEMORY, "ERROR_INSUFFICIENT_MEMORY"},
        {ERROR_BAD_PARAMETER, "ERROR_BAD_PARAMETER"},
    };
    for (const Entry& e : kNames)
        if (e.code == code) return std::string(e.name) + " (" + std::to_string(code) + ")";
    return "error " + std::to_string(code);
}

std::string DescribeAnalysisError(int code) {
    // The one refusal that gets a reason of its own, since such a file is an APE file, only too
    // long for a signed 32-bit block count. Every other code ends in the general sentence below,
    // without its number.
    if (code == ERROR_UNSUPPORTED_FILE_LENGTH)
        return "2^31 blocks or more, longer than the add-in's interface counts (at most 2147483647): " +
               DescribeCodecError(code);
    return "not an APE file (no header the codec recognises)";
}

}  // namespace apehost
