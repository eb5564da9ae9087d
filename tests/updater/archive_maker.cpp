/*
 * Builds a gzip'd tar archive wholly in memory, so that tests can pack entries an ordinary tool
 * would not readily produce. make_tar_gz turns each Entry into a libarchive header, plus data for
 * non-empty files, and libarchive hands the compressed bytes to append, which collects them in the
 * string that is returned. Names and link targets go in as given, without checks, because climbing
 * paths and odd links are what the callers want.
 */
#include "archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace tova_test {
namespace {

// libarchive's write callback: user is the output string given to archive_write_open. Returning
// the full size reports that everything was taken; a smaller count would mean a partial write.
la_ssize_t append(archive*, void* user, const void* data, size_t size) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string make_tar_gz(const std::vector<Entry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // A last block size of 1 means that the end of the output is not padded.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) throw std::runtime_error("open");
    for (const Entry& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(en, AE_IFREG);
            // The size belongs to the tar header, so it must be set before archive_write_header.
            archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
            break;
        case Entry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
        case Entry::Symlink:
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_symlink(en, e.data.c_str());
            break;
        case Entry::Hardlink:
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_hardlink(en, e.data.c_str());
            break;
        case Entry::CharDevice:
            archive_entry_set_filetype(en, AE_IFCHR);
            archive_entry_set_rdev(en, makedev(1, 3));
            break;
        case Entry::Fifo: archive_entry_set_filetype(en, AE_IFIFO); break;
        }
        archive_write_header(a, en);
        if (e.kind == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    // Closing flushes the data still held by the gzip filter through append, so out is complete
    // only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace tova_test
