#pragma once
// Whether this user may replace the running program's file.
#include <filesystem>

namespace varsolin {

// Linux: whether this user may create and rename files in the folder that holds
// arquivo (an installed package keeps the program in /usr/bin, root's). Windows: always,
// as the program's own folder has been so far.
bool podeTrocarArquivo(const std::filesystem::path& arquivo);

}  // namespace varsolin
