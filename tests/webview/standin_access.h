#pragma once
// The stand-in loader beside the test program, reached through its test export.
#include <windows.h>

#include <string>

#include "velmo-webview-standin/standin_control.h"

namespace velmo::test {

inline standin::Control& Standin() {
  static standin::Control* control = [] {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    path.resize(path.find_last_of(L'\\') + 1);
    path += sizeof(void*) == 8 ? L"WebView2Loader64.dll" : L"WebView2Loader.dll";
    HMODULE dll = LoadLibraryW(path.c_str());
    auto get = reinterpret_cast<standin::ControlFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "VelmoWebViewStandin")));
    return get ? get() : nullptr;
  }();
  return *control;
}

}  // namespace velmo::test
