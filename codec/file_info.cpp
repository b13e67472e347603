// Ownership of the buffers that header analysis attaches to an APE_FILE_INFO.
#include "codec/ape_sdk.h"

APE_FILE_INFO::~APE_FILE_INFO() {
    delete[] spSeekByteTable;
    delete[] spSeekBitTable;
    delete[] spWaveHeaderData;
    delete[] spAPEDescriptor;
}
