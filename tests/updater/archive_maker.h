// Writes gzip'd tar archives with chosen entries, links and devices included.
#ifndef TOVA_TESTS_UPDATER_ARCHIVE_MAKER_H
#define TOVA_TESTS_UPDATER_ARCHIVE_MAKER_H

#include <string>
#include <utility>
#include <vector>

namespace tova_test {

struct Entry {
    enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
    Entry(Kind k, std::string n, std::string d = "", int m = 0644)
        : kind(k), name(std::move(n)), data(std::move(d)), mode(m) {}
    Kind kind;
    std::string name;
    std::string data;  // a file's bytes, or a link's target
    int mode;
};

std::string make_tar_gz(const std::vector<Entry>& entries);

}  // namespace tova_test

#endif
