#include "apoio/arquivos.h"

#include <windows.h>

namespace teste {

testing::AssertionResult soDoDono(const std::filesystem::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return testing::AssertionFailure() << p << " cannot be read, error " << GetLastError();
  if (a & FILE_ATTRIBUTE_DIRECTORY) return testing::AssertionSuccess();
  if (a & FILE_ATTRIBUTE_READONLY) return testing::AssertionFailure() << p << " is read-only";
  return testing::AssertionSuccess();
}

}  // namespace teste
