#pragma once
// What "owner only" means for a file or folder on this system.
#include <gtest/gtest.h>

#include <filesystem>

namespace teste {

// Linux: mode 0600 for a file, 0700 for a folder. Windows keeps no mode bits: a writable
// file or a folder whose access list (inherited from the user's profile) grants nothing
// to Everyone, Users or Authenticated Users. Under wine, which shows no inherited list,
// the calling test is marked skipped with the reason.
testing::AssertionResult soDoDono(const std::filesystem::path& p);

}  // namespace teste
