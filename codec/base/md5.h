// MD5 message digest (RFC 1321), used for the whole-file checksum stored in the descriptor
// and by the tests to identify decoded PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
public:
    Md5();
    // Appends `bytes` bytes to the message.
    void Update(const void* data, size_t bytes);
    // Writes the 16-byte digest. The object must not be updated afterwards.
    void Final(uint8_t digest[16]);

private:
    void Transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint64_t length_ = 0;  // message length in bytes
    uint8_t buffer_[64];
    size_t buffered_ = 0;
};

// The digest as 32 lower-case hex digits.
std::string Md5Hex(const uint8_t digest[16]);
