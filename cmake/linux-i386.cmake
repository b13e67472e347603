# Native 32-bit Linux build (-m32 with Debian's multilib compilers): the product's word size
# under the sanitizers and fuzzers (sanitizers32), and in Release for its speed and on emulated
# processors (native32). Libraries come from the i386 multiarch folders.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# SSE2 is the baseline of the 32-bit DLL too.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Only the 32-bit folders: an x86_64 library found first would not link.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(FIND_LIBRARY_USE_LIB32_PATHS ON)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)

# GoogleTest from Debian's sources (no i386 libraries needed).
set(APE_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
# Benchmarks only when asked for (the native32 preset, which measures the product's word size);
# the sanitizers32 build is for the sanitizers and fuzzers.
set(APE_BENCH OFF CACHE BOOL "Build the benchmarks (native builds)")
