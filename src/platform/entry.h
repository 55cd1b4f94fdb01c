#pragma once
// The process entry point. PK_DEFINE_ENTRY(fn) defines main (POSIX) or
// wmain (Windows, arguments converted to UTF-8) calling
// int fn(int argc, char** argv).

#ifdef _WIN32
#include <string>
#include <vector>

namespace platform {
std::string toUtf8(const wchar_t* text);
}

#define PK_DEFINE_ENTRY(fn)                                              \
  int wmain(int argc, wchar_t** wargv) {                                 \
    std::vector<std::string> args;                                       \
    for (int i = 0; i < argc; ++i) args.push_back(platform::toUtf8(wargv[i])); \
    std::vector<char*> argv;                                             \
    for (auto& a : args) argv.push_back(a.data());                       \
    argv.push_back(nullptr);                                             \
    return fn(argc, argv.data());                                        \
  }
#else
#define PK_DEFINE_ENTRY(fn) \
  int main(int argc, char** argv) { return fn(argc, argv); }
#endif
