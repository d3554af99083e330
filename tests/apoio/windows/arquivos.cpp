#include "apoio/arquivos.h"

#include <aclapi.h>
#include <windows.h>

#include <string>

#include "apoio/processo.h"

namespace teste {

namespace {

// The well-known groups that stand for "anyone on this PC".
const char* grupoAberto(PSID sid) {
  struct {
    WELL_KNOWN_SID_TYPE tipo;
    const char* nome;
  } grupos[] = {{WinWorldSid, "Everyone"},
                {WinBuiltinUsersSid, "Users"},
                {WinAuthenticatedUserSid, "Authenticated Users"}};
  for (auto& g : grupos)
    if (IsWellKnownSid(sid, g.tipo)) return g.nome;
  return nullptr;
}

}  // namespace

testing::AssertionResult soDoDono(const std::filesystem::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return testing::AssertionFailure() << p << " cannot be read, error " << GetLastError();
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY))
    return testing::AssertionFailure() << p << " is read-only";

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD e = GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &sd);
  if (e != ERROR_SUCCESS) return testing::AssertionFailure() << p << ": access list not read, error " << e;
  testing::AssertionResult r = testing::AssertionSuccess();
  if (!dacl) r = testing::AssertionFailure() << p << " has no access list: everyone has full access";
  for (DWORD i = 0; dacl && r && i < dacl->AceCount; i++) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* cabecalho = static_cast<ACE_HEADER*>(ace);
    // An entry that only passes rights on to children grants nothing on this object.
    if (cabecalho->AceType != ACCESS_ALLOWED_ACE_TYPE || (cabecalho->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* permite = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (permite->Mask == 0) continue;
    if (const char* g = grupoAberto(reinterpret_cast<PSID>(&permite->SidStart))) {
      // wine keeps no inherited entries: it makes the list up from the Unix mode bits,
      // which give everyone read access to a file it creates.
      if (sobWine()) {
        [&] {
          GTEST_SKIP() << "wine shows no inherited access list (it grants " << g << " from mode bits)";
        }();
        break;
      }
      r = testing::AssertionFailure()
          << p << ": its access list grants " << g << " rights 0x" << std::hex << permite->Mask;
    }
  }
  LocalFree(sd);
  return r;
}

}  // namespace teste
