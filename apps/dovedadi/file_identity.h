// SPDX-License-Identifier: Apache-2.0
// Whether two names are one file. Names differ for the same file ("in.exr",
// "./in.exr", a symbolic link, a hard link, "a.%04d.exr" and "a.%d.exr" at frame
// 1000), so the tool compares files, never strings: device and inode for files that
// exist, the canonical path (real folder, last name) for those that do not yet.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace dovedadi::cli {

/// What a path names on disk now.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0, inode = 0; ///< when it exists
    std::string canonical;          ///< real folder + "/" + last name; empty if the folder is missing
};

FileIdentity identify(const std::string& path);

/// The files a run reads, to test the files it would write against.
class ReadSet {
public:
    void add(const std::string& path);
    /// The input that `path` would overwrite (its name as given to add), or empty.
    std::string clash(const std::string& path) const;
    bool empty() const { return m_names.empty(); }

private:
    struct Key {
        uint64_t device, inode;
        bool operator==(const Key& o) const { return device == o.device && inode == o.inode; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.device * 1000003u ^ k.inode); }
    };
    std::unordered_map<Key, std::string, KeyHash> m_files;
    std::unordered_map<std::string, std::string> m_names; ///< canonical path -> name given
};

} // namespace dovedadi::cli
