#pragma once
// Parsing of the PowerShell CIM queries that the Windows probe runs; plain
// text in, records out, so it is tested on every platform.
#include <string_view>
#include <vector>

#include "engines/system_probe.h"

//! Output of `(Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory`:
//! bytes in GiB cut to a tenth, or 16 when the text is not a number.
double parseCimMemory(std::string_view output);

//! Output of `Get-CimInstance Win32_VideoController | Select-Object
//! Name,AdapterCompatibility,AdapterRAM | ConvertTo-Json -Compress`: an array,
//! or a bare object for exactly one adapter. Adapters without a name are
//! dropped; anything that does not parse gives no adapters.
std::vector<GPUInfo> parseCimVideoControllers(std::string_view output);
