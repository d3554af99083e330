// The engine runs elevated, like us. It and its configuration live in a folder that only
// Administrators and SYSTEM may change; the executable is compared with the embedded one
// while held open without write or delete sharing, right up to its start.
#include "plataforma/fixo.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
// clang-format on

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/arquivos.h"
#include "base/cripto.h"
#include "base/log.h"
#include "plataforma/processo.h"

namespace varsolin {

namespace {

// Owner Administrators; full control for SYSTEM and Administrators only, inherited by
// everything inside; nothing inherited from the parent (ProgramData lets users create).
constexpr wchar_t DESCRITOR[] = L"O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

constexpr ACCESS_MASK ESCRITA = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                GENERIC_ALL;

bool administrativo(PSID sid) {
  return sid &&
         (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid));
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

std::unexpected<Erro> falhaEm(const fs::path& p, std::string_view op, DWORD codigo = ::GetLastError()) {
  Erro e = erroDoSistema(int(codigo));
  return falha(std::string(op) + " " + p.string() + ": " + e.texto, int(codigo));
}

// Empty when the folder is right; else why not. Absent: ERROR_FILE_NOT_FOUND as the error.
Resultado<std::optional<std::string>> examinar(const fs::path& pasta) {
  // The folder itself, not what a link in its place points to.
  Handle d{::CreateFileW(pasta.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (d.h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    return falhaEm(pasta, "open", e == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : e);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(d.h, &info)) return falhaEm(pasta, "stat");
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::optional<std::string>("nao e uma pasta");
  PSID dono = nullptr;
  PACL lista = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (DWORD e = ::GetSecurityInfo(d.h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &dono, nullptr, &lista, nullptr, &sd);
      e != ERROR_SUCCESS)
    return falhaEm(pasta, "GetSecurityInfo", e);
  std::optional<std::string> motivo;
  if (!administrativo(dono)) {
    motivo = "dono nao e administrador";
  } else if (!lista) {
    motivo = "sem lista de acesso";  // a null list lets everyone in
  } else {
    for (DWORD i = 0; i < lista->AceCount && !motivo; i++) {
      void* ace = nullptr;
      if (!::GetAce(lista, i, &ace)) {
        motivo = "lista de acesso ilegivel";
        break;
      }
      auto* cabecalho = static_cast<ACE_HEADER*>(ace);
      if (cabecalho->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      // Object and callback entries are not ours to judge: the folder is made again.
      if (cabecalho->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        motivo = "entrada de acesso desconhecida";
        break;
      }
      auto* permitido = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if ((permitido->Mask & ESCRITA) && !administrativo(&permitido->SidStart))
        motivo = "escrita para quem nao e administrador";
    }
  }
  ::LocalFree(sd);
  return motivo;
}

// Set once a folder we made ourselves with our list read back without it: the file
// system keeps no access lists (wine keeps none). No one else can make that happen on
// NTFS, where our list always reads back; there only the folder's kind is checked.
std::atomic<bool> semListas{false};

// True when the folder was made here.
Resultado<bool> criarProtegida(const fs::path& pasta) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(DESCRITOR, SDDL_REVISION_1, &sd, nullptr))
    return falhaEm(pasta, "security descriptor");
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  BOOL ok = ::CreateDirectoryW(pasta.c_str(), &sa);
  DWORD e = ::GetLastError();
  ::LocalFree(sd);
  // Made meanwhile by someone else: examined again by the caller.
  if (!ok && e != ERROR_ALREADY_EXISTS) return falhaEm(pasta, "mkdir", e);
  return bool(ok);
}

// Lets the moment pass when an antivirus holds the new file open.
bool passageiro(DWORD e) { return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION; }

Resultado<> colocar(const fs::path& de, const fs::path& para) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    if (::MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD e = ::GetLastError();
    if (!passageiro(e) || std::chrono::steady_clock::now() >= limite) return falhaEm(de, "rename", e);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Whether the file behind the handle holds exactly that SHA-256.
Resultado<bool> confere(HANDLE f, const fs::path& caminho, std::uint64_t tamanho,
                        const std::array<std::uint8_t, 32>& esperado) {
  LARGE_INTEGER t{};
  if (!::GetFileSizeEx(f, &t)) return falhaEm(caminho, "stat");
  if (std::uint64_t(t.QuadPart) != tamanho) return false;
  std::string dados(tamanho, '\0');
  for (std::size_t lido = 0; lido < tamanho;) {
    DWORD n = 0;
    DWORD pedir = DWORD(std::min<std::size_t>(tamanho - lido, 1u << 24));
    if (!::ReadFile(f, dados.data() + lido, pedir, &n, nullptr)) return falhaEm(caminho, "read");
    if (n == 0) return false;
    lido += n;
  }
  auto b = reinterpret_cast<const std::uint8_t*>(dados.data());
  return cripto::sha256({b, dados.size()}) == esperado;
}

}  // namespace

fs::path pastaDoMotor(const fs::path&) {
  // The known folder comes from the machine's settings, not from our environment, which
  // the user sets.
  PWSTR p = nullptr;
  fs::path r;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &p)))
    r = fs::path(p) / L"Varsolin";
  ::CoTaskMemFree(p);
  return r;
}

Resultado<> prepararPastaProtegida(const fs::path& pasta) {
  if (!pasta.is_absolute()) return falha("pasta protegida indisponivel: " + pasta.string());
  if (auto r = criarPastas(pasta.parent_path()); !r) return falha(r.error());
  bool feitaAqui = false;
  for (int tentativa = 0; tentativa < 4; tentativa++) {
    auto motivo = examinar(pasta);
    if (!motivo && motivo.error().codigo != ERROR_FILE_NOT_FOUND) return falha(motivo.error());
    if (!motivo) {
      auto r = criarProtegida(pasta);
      if (!r) return falha(r.error());
      feitaAqui = *r;
      continue;
    }
    if (!*motivo) return {};
    if (**motivo != "nao e uma pasta" && (semListas || feitaAqui)) {
      if (!semListas.exchange(true))
        logf("pasta protegida: o sistema de arquivos nao guarda listas de acesso");
      return {};
    }
    // Moved aside, never deleted through: what it holds may be links to elsewhere.
    auto aparte = pasta;
    aparte += L".recusada-" + std::to_wstring(::GetTickCount64());
    logf("pasta protegida refeita (%s): %s", **motivo, pasta.string());
    if (!::MoveFileExW(pasta.c_str(), aparte.c_str(), 0)) return falhaEm(pasta, "rename");
  }
  return falha("pasta protegida: acesso errado em " + pasta.string());
}

void ArquivoFixo::fechar() {
  if (h_ != invalido) ::CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = invalido;
}

Resultado<ArquivoFixo> fixarExecutavel(const fs::path& caminho, std::string_view conteudo) {
  if (auto r = prepararPastaProtegida(caminho.parent_path()); !r) return falha(r.error());
  auto esperado = cripto::sha256({reinterpret_cast<const std::uint8_t*>(conteudo.data()), conteudo.size()});
  for (int tentativa = 0;; tentativa++) {
    // Read sharing only: until we close it, nobody can write, rename or delete the file.
    HANDLE f = ::CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      ArquivoFixo fixo(caminho, reinterpret_cast<std::intptr_t>(f));
      auto igual = confere(f, caminho, conteudo.size(), esperado);
      if (!igual) return falha(igual.error());
      if (*igual) return fixo;
    } else if (DWORD e = ::GetLastError(); e != ERROR_FILE_NOT_FOUND) {
      return falhaEm(caminho, "open", e);
    }
    if (tentativa > 0) return falha("o motor em " + caminho.string() + " nao confere com o embutido");
    // Missing, from another build, damaged or swapped: a fresh copy from our own bytes.
    auto tmp = caminho;
    tmp += ".tmp";
    if (auto r = gravarExecutavel(tmp, conteudo); !r) return falha(r.error());
    if (auto r = colocar(tmp, caminho); !r) return falha(r.error());
  }
}

Resultado<ArquivoFixo> fixarArquivo(const fs::path& caminho, std::string_view conteudo) {
  if (auto r = prepararPastaProtegida(caminho.parent_path()); !r) return falha(r.error());
  if (auto r = escreverArquivo(caminho, conteudo, 0600); !r) return falha(r.error());
  return ArquivoFixo(caminho, ArquivoFixo::invalido);
}

}  // namespace varsolin
