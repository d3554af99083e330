// Windows keeps no mode bits: files under %LOCALAPPDATA% inherit the user's own ACL.
// Of a permission only the owner-write bit maps, to the read-only attribute.
#include "base/arquivos.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "plataforma/troca.h"
#include "plataforma/windows/utf16.h"

namespace varsolin {

namespace {
// Builds the error from GetLastError, so it must run before any other system call can change it;
// the text names the operation and the path.
std::unexpected<Erro> falhaEm(const fs::path& p, std::string_view op) {
  Erro e = ultimoErroDoSistema();
  return falha(std::string(op) + " " + p.string() + ": " + e.texto, e.codigo);
}

bool ehPasta(const fs::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Closes the handle on scope exit unless it is INVALID_HANDLE_VALUE.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
}  // namespace

// Writes to a temporary file beside the target and renames it over the target, so the target is
// replaced only after the new content has been flushed and closed.
Resultado<> escreverArquivo(const fs::path& caminho, std::string_view dados, unsigned permissao) {
  static std::atomic<unsigned> contador{0};
  fs::path tmp = caminho;
  // The process id plus a per-process counter makes the name unique, as in config.json.1234-0.tmp
  // and then config.json.1234-1.tmp; CREATE_NEW fails rather than reuse a leftover file.
  tmp += L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(contador++) + L".tmp";
  // Only the owner-write bit (0200) matters: without it, as with 0444, the file is created
  // read-only.
  DWORD atributos = (permissao & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, atributos, nullptr);
  if (h == INVALID_HANDLE_VALUE) return falhaEm(caminho, "open");
  auto desistir = [&](std::string_view op) {
    auto e = falhaEm(caminho, op);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // The attribute is reset first because a read-only file cannot be deleted.
    SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(tmp.c_str());
    return e;
  };
  for (size_t feito = 0; feito < dados.size();) {
    DWORD n = 0;
    // Writes go in chunks of at most 1 GiB so the count fits WriteFile's DWORD.
    DWORD pedir = DWORD(std::min<size_t>(dados.size() - feito, 1u << 30));
    if (!WriteFile(h, dados.data() + feito, pedir, &n, nullptr)) return desistir("write");
    feito += n;
  }
  // Flushed before the rename so the new content reaches the disk before it replaces the old file.
  if (!FlushFileBuffers(h)) return desistir("sync");
  BOOL fechou = CloseHandle(h);
  // Cleared so that desistir does not close the handle a second time.
  h = INVALID_HANDLE_VALUE;
  if (!fechou) return desistir("close");
  if (!MoveFileExW(tmp.c_str(), caminho.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return desistir("rename");
  return {};
}

Resultado<std::string> lerArquivo(const fs::path& caminho) {
  // Sharing read, write and delete lets the file be read while others write, rename or remove it.
  Handle a{CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (a.h == INVALID_HANDLE_VALUE) return falhaEm(caminho, "open");
  std::string s;
  char b[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(a.h, b, sizeof b, &n, nullptr)) return falhaEm(caminho, "read");
    // A read of zero bytes marks the end of the file.
    if (n == 0) break;
    s.append(b, n);
  }
  return s;
}

Resultado<> criarPastas(const fs::path& caminho) {
  // Builds the path one part at a time from its root, creating each missing folder along the way.
  fs::path atual = caminho.root_path();
  for (const auto& parte : caminho.relative_path()) {
    if (parte.empty()) continue;
    atual /= parte;
    // A part that exists as a folder (or a share's root, which cannot be created) is fine.
    if (!CreateDirectoryW(atual.c_str(), nullptr) && !ehPasta(atual)) {
      // A non-folder with that name reports ERROR_DIRECTORY rather than already-exists.
      if (GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_DIRECTORY);
      return falhaEm(atual, "mkdir");
    }
  }
  // Checks the whole path at the end, which also covers a path with no relative parts.
  if (!ehPasta(caminho)) return falha("mkdir " + caminho.string() + ": not a directory", ERROR_DIRECTORY);
  return {};
}

Resultado<> renomear(const fs::path& de, const fs::path& para) {
  if (!MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING)) return falhaEm(de, "rename");
  return {};
}

Resultado<> apagarArquivo(const fs::path& caminho) {
  if (!DeleteFileW(caminho.c_str())) return falhaEm(caminho, "remove");
  return {};
}

void escreverSaida(std::FILE* f, std::string_view texto) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  DWORD modo = 0;
  // A console reads narrow text in its own code page (850 on pt-BR): wide text instead.
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &modo)) {
    std::wstring w = largo(texto);
    // Flushes what the stream has buffered so that it appears before the console text.
    std::fflush(f);
    for (size_t feito = 0; feito < w.size();) {
      DWORD n = 0;
      // A failed or zero-length write stops the loop and drops the rest of the text.
      if (!WriteConsoleW(h, w.data() + feito, DWORD(std::min<size_t>(w.size() - feito, 8192)), &n, nullptr) ||
          n == 0)
        return;
      feito += n;
    }
    return;
  }
  // Files and pipes get the narrow bytes unchanged.
  std::fwrite(texto.data(), 1, texto.size(), f);
}

std::FILE* abrirParaAcrescentar(const fs::path& caminho) {
  // Shared for reading and renaming, so that people and the next start can handle the log.
  HANDLE h =
      CreateFileW(caminho.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // On success the descriptor owns the handle, so the handle is closed here only on failure.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) _close(fd);
  return f;
}

bool podeTrocarArquivo(const std::filesystem::path&) { return true; }

}  // namespace varsolin
