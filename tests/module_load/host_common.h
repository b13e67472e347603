// Shared by the module-load hosts: loading a library next to the executable.
#pragma once

#include <string>

#include "host/addin_loader.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

inline std::string NextToExecutable(const std::string& name) {
#ifdef _WIN32
    return AddInLibrary::ExecutableDirectory() + "\\" + name;
#else
    return AddInLibrary::ExecutableDirectory() + "/" + name;
#endif
}

// Loads a library by path and returns (handle, address of `symbol`).
inline void* LoadAndFind(const std::string& path, const char* symbol, void** handle) {
#ifdef _WIN32
    HMODULE m = LoadLibraryA(path.c_str());
    *handle = m;
    return m ? reinterpret_cast<void*>(GetProcAddress(m, symbol)) : nullptr;
#else
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    *handle = m;
    return m ? dlsym(m, symbol) : nullptr;
#endif
}

#ifdef _WIN32
constexpr const char* kCoreLibraryFile = "tonebase.dll";
#else
constexpr const char* kCoreLibraryFile = "libtonebase.so";
#endif
