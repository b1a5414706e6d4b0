// Stands in for powershell.exe under Wine, whose own is a stub that prints
// nothing: answers the system probe's two CIM queries with fixed values,
// sleeps for "Start-Sleep", and echoes any other command, so the probe and
// the terminal can be checked.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::wstring command = n >= 4 ? argv[3] : L"";
  std::string out;
  if (n < 4 || std::wstring(argv[1]) != L"-NoProfile" || std::wstring(argv[2]) != L"-Command") {
    out = "fake powershell: unexpected arguments\r\n";
  } else if (command.find(L"Start-Sleep") != std::wstring::npos) {
    // A command that outlives its caller: whoever started it must end it.
    ::Sleep(120000);
  } else if (command.find(L"TotalPhysicalMemory") != std::wstring::npos) {
    out = "\r\n34359738368\r\n";
  } else if (command.find(L"Win32_VideoController") != std::wstring::npos) {
    out = "{\"Name\":\"Wine Test Adapter\",\"AdapterCompatibility\":\"Intel Corporation\",\"AdapterRAM\":1073741824}\r\n";
  } else {
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, command.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, command.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    out = "ran: " + utf8 + "\r\n";
  }
  ::LocalFree(argv);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  return 0;
}
