// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Directory helpers of the discovery layer; "/" is the only path separator.

#include <string>
#include <vector>

namespace nVelmora {

// Appends the name of every entry of directory except "." and "..", in the order the system lists
// them. False, with names unchanged, when the directory cannot be listed.
bool listDirectory(const std::string &directory, std::vector<std::string> &names);

// Creates path and every missing parent, each new folder with mode 0700 whatever the umask;
// existing folders are left as they are. True when path is a directory afterwards.
bool createDirectoryPath(const std::string &path);

// The user's documents folder ($XDG_DOCUMENTS_DIR, else the home folder's "Documents"), created if
// missing; empty text when there is no home folder or the folder cannot be created.
std::string getHomePath();

} // namespace nVelmora
