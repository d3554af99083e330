#include "plataforma/sistema.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/arquivos.h"
#include "plataforma/windows/utf16.h"

namespace varsolin {

namespace fs = std::filesystem;

namespace {
[[maybe_unused]] const bool streamsProntos = [] {
  // A windowed program gets no console. Started from one (the console modes), it
  // writes there; started with handles of its own (a pipe, a file), it keeps them.
  if (!GetStdHandle(STD_ERROR_HANDLE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
  }
  // The C runtime would turn "\n" into "\r\n"; the log and the console modes write
  // the same bytes as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();
}  // namespace

fs::path pastaBaseDados() {
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(L"LOCALAPPDATA", v.data(), n);
  v.resize(n);
  return v;
}

bool instanciaUnica() {
  // The handle is never closed: the mutex lives as long as the process.
  HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\Quendrix-instancia");
  DWORD e = GetLastError();
  // Made by an instance of other rights (elevated, or another account's in this session):
  // it exists, and we may not open it.
  if (!h) return e != ERROR_ACCESS_DENIED;
  if (e == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  return true;
}

void aviso(std::string_view texto) {
  // Standard error first: a console run or a test reads it there, and a run with no
  // desktop to show the box on (a service, wine without a display) still says it.
  escreverSaida(stderr, std::string(texto) + "\n");
  std::fflush(stderr);
  std::wstring t = largo(texto);
  MessageBoxW(nullptr, t.c_str(), L"Varsolin", MB_OK | MB_ICONWARNING);
}

namespace {
HANDLE pedidoDeSaida = nullptr;
BOOL WINAPI aoControle(DWORD) {
  SetEvent(pedidoDeSaida);
  return TRUE;
}
}  // namespace

void esperarPedidoDeSaida() {
  // Ctrl+C, Ctrl+Break and closing the console all ask to stop.
  // Without a console no request can come, and the program runs until it is ended.
  if (!pedidoDeSaida) pedidoDeSaida = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!pedidoDeSaida) Sleep(INFINITE);
  SetConsoleCtrlHandler(aoControle, TRUE);
  WaitForSingleObject(pedidoDeSaida, INFINITE);
}

// The manifest makes Windows ask for administrator rights at every start.
std::string privilegioQueFalta() { return ""; }

Resultado<fs::path> caminhoExecutavel() {
  std::wstring b(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, b.data(), DWORD(b.size()));
    if (n == 0) return falha(ultimoErroDoSistema());
    // A full buffer means the path was cut: try again with more room.
    if (n < b.size()) {
      b.resize(n);
      return fs::path(b);
    }
    if (b.size() >= 32768) return falha(erroDoSistema(ERROR_INSUFFICIENT_BUFFER));
    b.resize(b.size() * 2);
  }
}

}  // namespace varsolin
