#pragma once
// Engine installation: prebuilt release archives for the native engines, the
// source archive plus a private Python environment for TripoSR. Both run on
// the transfer's own thread and report through `progress` (percent plan in
// installer.cpp); neither is tied to the page that asked.
#include <expected>
#include <string>

#include "engines/transfers.h"

//! Queries `repo`'s recent releases, downloads the archive that fits
//! `backend` into `engines/folder`, checks its published digest, unpacks it
//! there, then does the same for a CUDA runtime companion if one goes with it.
[[nodiscard]] std::expected<void, std::string> installGithubZip(const std::string& engines, const std::string& repo,
                                                                const std::string& backend, const std::string& folder,
                                                                const TransferProgress& progress);

//! Fetches the TripoSR source unless `engines/triposr/run.py` exists, then
//! creates `venv` inside it and installs `requirements.txt` with its pip.
[[nodiscard]] std::expected<void, std::string> installTripoSR(const std::string& engines, const TransferProgress& progress);
