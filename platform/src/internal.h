// Helpers shared by the platform library's own source files (not exported).
#pragma once

#include <string>

namespace plat::detail {

// The profile value of section/key; false when the file, the section or the
// key is missing.
bool profile_lookup(const char* section, const char* key, std::string& value);

// find_file and full_path on strings, without size limits.
bool find_path(const std::string& path, std::string& found);
bool absolute_path(const std::string& path, std::string& out);

// Records the system's reason of a failed lookup or open (0: it succeeded)
// for last_file_error.
void note_file_error(int e);

// Directory part of a path ("." for a bare name, "/" for a name in the root).
std::string dir_name(const std::string& path);

}  // namespace plat::detail
