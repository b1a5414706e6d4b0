#pragma once
// Unpacking of engine archives (zip and tar.gz) into an engine folder.
#include <expected>
#include <string>

//! Unpacks every entry of the archive at `archivePath` below `destDir`,
//! keeping each file's permission bits (so programs stay executable) without
//! set-id bits. Entries that would land outside `destDir` (`..` climbs,
//! paths through a symbolic link) and links that point outside it are skipped
//! without error; so are devices and pipes. Existing files of the same name
//! are replaced, others are left alone.
[[nodiscard]] std::expected<void, std::string> unzipArchive(const std::string& archivePath, const std::string& destDir);
