// SPDX-License-Identifier: Apache-2.0
#include "file_identity.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace dovedadi::cli {

// Reduces a path to what it names on disk, so that ReadSet can tell whether an output would land
// on an input. Inputs go in through add first; clash then looks the output up by device and inode,
// and after that by canonical path.
FileIdentity identify(const std::string& path)
{
    FileIdentity id;
    struct stat st;
    // stat follows links: a link to the input is the input.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = uint64_t(st.st_dev);
        id.inode = uint64_t(st.st_ino);
    }
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    // Only the folder is resolved, so the file itself need not exist yet.
    if (::realpath(dir.c_str(), real))
        id.canonical = std::string(real) + (std::string(real) == "/" ? "" : "/") + name;
    return id;
}

void ReadSet::add(const std::string& path)
{
    FileIdentity id = identify(path);
    // emplace keeps the first name when two inputs are one file.
    if (id.exists)
        m_files.emplace(Key{id.device, id.inode}, path);
    if (!id.canonical.empty())
        m_names.emplace(id.canonical, path);
}

std::string ReadSet::clash(const std::string& path) const
{
    FileIdentity id = identify(path);
    if (id.exists) {
        auto it = m_files.find(Key{id.device, id.inode});
        if (it != m_files.end())
            return it->second;
    }
    if (!id.canonical.empty()) {
        auto it = m_names.find(id.canonical);
        if (it != m_names.end())
            return it->second;
    }
    return "";
}

} // namespace dovedadi::cli
