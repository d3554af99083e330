// The engine's folder: only Administrators and SYSTEM may change it.
#include "plataforma/fixo.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <string>

#include "apoio/processo.h"
#include "base/arquivos.h"

using namespace varsolin;

namespace {

// The folder's owner and access list in SDDL form, e.g. "O:BAD:P(A;OICI;FA;;;SY)...".
std::string descritor(const fs::path& p) {
  // Any failure returns "?", which never equals CERTO, so the test fails instead of comparing a
  // partial text.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return "?";
  wchar_t* texto = nullptr;
  std::string r = "?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &texto, nullptr)) {
    r.clear();
    // Each wide character is narrowed to char by truncation, which is enough for comparing with
    // the plain CERTO text.
    for (wchar_t* c = texto; *c; c++) r.push_back(char(*c));
    LocalFree(texto);
  }
  LocalFree(sd);
  // Whether Windows marks the list auto-inherited is not ours to fix.
  if (auto ai = r.find("D:PAI("); ai != std::string::npos) r.erase(ai + 3, 2);
  // The cut above turns "O:BAD:PAI(A;..." into "O:BAD:P(A;...", keeping the three characters "D:P"
  // and dropping the next two.
  return r;
}

// Replaces only the folder's access list with the one parsed from sddl, leaving the owner; the
// unprotected flag lets entries inherited from the parent apply again. lista points into sd, so sd
// is freed only after the set.
bool mudarAcesso(const fs::path& p, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL presente = FALSE, padrao = FALSE;
  PACL lista = nullptr;
  GetSecurityDescriptorDacl(sd, &presente, &lista, &padrao);
  DWORD e = SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, lista, nullptr);
  LocalFree(sd);
  return e == ERROR_SUCCESS;
}

// Owner Administrators (BA); a protected list (P) giving full file access (FA) to SYSTEM (SY) and
// Administrators, inherited by files and subfolders (OICI).
constexpr const char* CERTO = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace

TEST(PastaProtegida, SoAdministradoresESistemaEscrevem) {
  teste::PastaTemporaria temp;
  auto p = fs::path(temp.caminho()) / "protegida";
  ASSERT_TRUE(prepararPastaProtegida(p));
  auto feito = descritor(p);
  if (feito != CERTO && teste::sobWine())
    GTEST_SKIP() << "wine keeps no access list on files; it shows " << feito;
  EXPECT_EQ(feito, CERTO);
  ASSERT_TRUE(prepararPastaProtegida(p)) << "a right folder is used as it is";
  EXPECT_EQ(descritor(p), CERTO);

  struct {
    const char* nome;
    const wchar_t* acesso;  // nullptr: a file where the folder goes
  } casos[] = {
      {"everyone may write", L"D:(A;OICI;FA;;;WD)"},
      {"users may add files", L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x2;;;BU)"},
      {"a file in its place", nullptr},
  };
  // Each case spoils the folder, and expects prepararPastaProtegida to hand back a new folder with
  // CERTO and without the planted DLL.
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    if (c.acesso) {
      ASSERT_TRUE(escreverArquivo(p / "plantada.dll", "outra"));
      ASSERT_TRUE(mudarAcesso(p, c.acesso));
    } else {
      fs::remove_all(p, ec);
      ASSERT_TRUE(escreverArquivo(p, "nao e pasta"));
    }
    ASSERT_TRUE(prepararPastaProtegida(p));
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(descritor(p), CERTO);
    EXPECT_FALSE(fs::exists(p / "plantada.dll")) << "the wrong folder was used";
  }
  // Each wrong one was moved aside, not deleted: it may hold links to elsewhere.
  int aparte = 0;
  for (auto& e : fs::directory_iterator(temp.caminho()))
    if (e.path().filename().wstring().starts_with(L"protegida.recusada-")) aparte++;
  // One moved-aside entry for each of the three cases.
  EXPECT_EQ(aparte, 3);
}
