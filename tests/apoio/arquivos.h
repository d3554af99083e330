#pragma once
// What "owner only" means for a file or folder on this system.
#include <gtest/gtest.h>

#include <filesystem>

namespace teste {

// Linux: mode 0600 for a file, 0700 for a folder. Windows keeps no mode bits (the
// user's profile ACL covers the data folder): a writable file, or a folder.
testing::AssertionResult soDoDono(const std::filesystem::path& p);

}  // namespace teste
