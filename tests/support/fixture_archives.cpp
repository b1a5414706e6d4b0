/*
 * Builds an archive entirely in memory with libarchive, whose write callback appends every output
 * block to one string. Entries are written in the order given, each header followed by its data
 * when it is a non-empty regular file, and the string is returned once the archive is closed.
 */
#include "support/fixture_archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace {

// Reports all n bytes as taken, so libarchive never sees a partial write.
la_ssize_t appendTo(archive*, void* user, const void* data, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string makeArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // No padding of the last block, so the output ends where the archive data ends instead of at a
  // full block size.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.link.c_str());
        break;
      // A hard link is a regular-file header whose hardlink field names the other entry; no data
      // follows it.
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.link.c_str());
        break;
    }
    archive_entry_set_perm(ae, static_cast<mode_t>(e.mode));
    // Warnings are tolerated; only a result worse than ARCHIVE_WARN throws.
    if (archive_write_header(a, ae) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}
