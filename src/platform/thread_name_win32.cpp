#include <windows.h>

#include "platform/owned_threads.h"
#include "platform/wide_win32.h"

void setCurrentThreadName(const std::string& name) {
  // SetThreadDescription arrived with Windows 10 1607; looked up so that an
  // older system simply goes without thread names.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(::GetCurrentThread(), widen(name).c_str());
}
