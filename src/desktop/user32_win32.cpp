#include "desktop/user32_win32.h"

void* resolveProcedure(const wchar_t* dll, const char* name) {
  // From the system folder only, never from beside the executable or the
  // working folder. The DLL stays loaded for the life of the process.
  HMODULE mod = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return mod ? reinterpret_cast<void*>(::GetProcAddress(mod, name)) : nullptr;
}
