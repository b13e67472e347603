// File attributes from the file's mode bits. A file that nobody may write counts as
// read-only, whoever asks: the attribute belongs to the file, as on Windows, so a process
// running as root still sees a read-only file as read-only.
#include <sys/stat.h>

#include "platform/utf16.h"
#include "platform/win32.h"

DWORD GetFileAttributesA(LPCSTR fileName) {
    if (!fileName || !fileName[0]) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(fileName, &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (!fileName) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesA(Utf16ToUtf8(fileName).c_str());
}
