#include "apoio/processo.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <mutex>

#include "plataforma/windows/utf16.h"

using varsolin::estreito;
using varsolin::largo;

namespace teste {

namespace {

// Quotes one argument the way CommandLineToArgvW and the C runtime read it back.
std::wstring citar(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  size_t barras = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      barras++;
      continue;
    }
    r.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
    barras = 0;
    r.push_back(c);
  }
  r.append(barras * 2, L'\\');
  r.push_back(L'"');
  return r;
}

std::wstring maiusculo(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towupper(c));
  return s;
}

// This process's environment with the changes applied, as CreateProcessW wants it:
// sorted case-insensitively, each "NAME=value" ended by a NUL, then one more NUL.
std::wstring blocoAmbiente(const std::map<std::string, std::string>& mudancas) {
  std::map<std::wstring, std::wstring> vars;  // key: upper-case name
  wchar_t* atual = GetEnvironmentStringsW();
  for (wchar_t* p = atual; *p; p += wcslen(p) + 1) {
    std::wstring v = p;
    auto igual = v.find(L'=', 1);  // names like "=C:" start with '='
    if (igual == std::wstring::npos) continue;
    vars[maiusculo(v.substr(0, igual))] = v;
  }
  FreeEnvironmentStringsW(atual);
  for (auto& [k, v] : mudancas) {
    std::wstring nome = largo(k);
    if (v.empty())
      vars.erase(maiusculo(nome));
    else
      vars[maiusculo(nome)] = nome + L"=" + largo(v);
  }
  std::wstring bloco;
  for (auto& [k, v] : vars) bloco.append(v).push_back(L'\0');
  bloco.push_back(L'\0');
  return bloco;
}

// Handles are inherited by whichever child starts next: one start at a time.
std::mutex muLancar;

// Why a start failed, for the test's output: a hidden failure reads as a program that
// printed nothing. 740 is the usual one: varsolin.exe asks for administrator rights.
std::string porqueNaoIniciou(const std::vector<std::string>& args, DWORD codigo) {
  wchar_t* texto = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::string r = "teste: nao iniciou " + (args.empty() ? std::string("?") : args[0]) + ": erro " +
                  std::to_string(codigo) + " " + (texto ? estreito(texto) : std::string());
  if (texto) LocalFree(texto);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' ')) r.pop_back();
  if (codigo == 740) r += " (run the tests from an elevated prompt)";
  return r + "\n";
}

// A desktop of the runner's own, which nobody sees: a message box that the program under
// test shows there blocks nobody's screen, and the runner closes it (see fecharAvisos).
// wine keeps its default desktop: it has no display to show boxes on, and a second desktop
// would start another desktop process holding the child's pipes.
const std::wstring& mesaDosTestes() {
  static const std::wstring nome = []() -> std::wstring {
    if (sobWine()) return {};
    std::wstring mesa = L"varsolin-testes-" + std::to_wstring(GetCurrentProcessId());
    if (!CreateDesktopW(mesa.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr)) return {};
    wchar_t estacao[256] = {};
    DWORD n = 0;
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_NAME, estacao, sizeof estacao, &n))
      return {};
    return std::wstring(estacao) + L"\\" + mesa;
  }();
  return nome;
}

struct VerJanelas {
  DWORD pid;
  std::function<void(HWND, std::wstring_view classe)> f;
};

BOOL CALLBACK verJanela(HWND janela, LPARAM l) {
  auto* v = reinterpret_cast<VerJanelas*>(l);
  DWORD dono = 0;
  GetWindowThreadProcessId(janela, &dono);
  wchar_t classe[16] = {};
  if (dono == v->pid && GetClassNameW(janela, classe, 16)) v->f(janela, classe);
  return TRUE;
}

// Each top-level window of the program under test, on the runner's desktop.
void paraCadaJanela(DWORD pid, std::function<void(HWND, std::wstring_view classe)> f) {
  VerJanelas v{pid, std::move(f)};
  const auto& nome = mesaDosTestes();
  auto barra = nome.find(L'\\');
  HDESK mesa = nome.empty() ? nullptr : OpenDesktopW(nome.c_str() + barra + 1, 0, FALSE, DESKTOP_READOBJECTS);
  if (mesa) {
    EnumDesktopWindows(mesa, verJanela, LPARAM(&v));
    CloseDesktop(mesa);
  } else {
    EnumWindows(verJanela, LPARAM(&v));
  }
}

// "#32770" is the dialog class of MessageBox.
constexpr std::wstring_view CAIXA = L"#32770";

// Answers OK to the message boxes of the program under test; their text already went to
// standard error.
void fecharAvisos(DWORD pid) {
  paraCadaJanela(pid, [](HWND j, std::wstring_view classe) {
    if (classe == CAIXA) PostMessageW(j, WM_COMMAND, IDOK, 0);
  });
}

// The player's stop request: the close button of the program's window.
bool fecharJanelas(DWORD pid) {
  bool fechou = false;
  paraCadaJanela(pid, [&](HWND j, std::wstring_view classe) {
    if (classe != CAIXA && IsWindowVisible(j) && PostMessageW(j, WM_CLOSE, 0, 0)) fechou = true;
  });
  return fechou;
}

HANDLE lancar(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente,
              HANDLE saida, HANDLE erros, DWORD* pid, std::string* porque) {
  std::wstring linha;
  for (auto& a : args) linha += (linha.empty() ? L"" : L" ") + citar(largo(a));
  std::wstring bloco = blocoAmbiente(ambiente);
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE nulo = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring mesa = mesaDosTestes();
  if (!mesa.empty()) si.lpDesktop = mesa.data();
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nulo;
  si.hStdOutput = saida ? saida : GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = erros ? erros : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // A group of its own, so that Ctrl+Break reaches this child alone.
  BOOL ok =
      CreateProcessW(nullptr, linha.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, bloco.data(), nullptr, &si, &pi);
  DWORD codigo = ok ? 0 : GetLastError();
  CloseHandle(nulo);
  if (!ok) {
    *porque = porqueNaoIniciou(args, codigo);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  *pid = pi.dwProcessId;
  return pi.hProcess;
}

int statusDe(HANDLE processo) {
  DWORD codigo = 0;
  if (!GetExitCodeProcess(processo, &codigo)) return -1;
  return int(codigo);
}

// Takes what the pipe holds now, without blocking.
void lerDisponivel(HANDLE h, std::string& destino) {
  char b[4096];
  DWORD n = 0;
  while (PeekNamedPipe(h, nullptr, 0, nullptr, &n, nullptr) && n > 0 &&
         ReadFile(h, b, std::min<DWORD>(n, sizeof b), &n, nullptr) && n > 0)
    destino.append(b, n);
}

}  // namespace

Saida rodar(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente,
            std::chrono::seconds limite) {
  SECURITY_ATTRIBUTES herdavel{sizeof herdavel, nullptr, TRUE};
  HANDLE lo, eo, le, ee;  // read and write ends of standard output and error
  Saida s;
  HANDLE processo = nullptr;
  DWORD pid = 0;
  {
    std::lock_guard l(muLancar);
    if (!CreatePipe(&lo, &eo, &herdavel, 0)) return s;
    if (!CreatePipe(&le, &ee, &herdavel, 0)) {
      CloseHandle(lo);
      CloseHandle(eo);
      return s;
    }
    SetHandleInformation(lo, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(le, HANDLE_FLAG_INHERIT, 0);
    processo = lancar(args, ambiente, eo, ee, &pid, &s.erros);
    CloseHandle(eo);
    CloseHandle(ee);
  }
  if (!processo) {
    CloseHandle(lo);
    CloseHandle(le);
    return s;
  }
  // The pipes are polled while the program runs and drained once it has ended, never read
  // to their end: a process the program started (wine's desktop, on the first message
  // box) may hold the write ends for its whole life.
  auto fim = std::chrono::steady_clock::now() + limite;
  bool acabou = false;
  while (!acabou) {
    acabou = WaitForSingleObject(processo, 10) == WAIT_OBJECT_0;
    if (!acabou) fecharAvisos(pid);
    lerDisponivel(lo, s.saida);
    lerDisponivel(le, s.erros);
    if (!acabou && std::chrono::steady_clock::now() > fim) break;
  }
  if (acabou) {
    s.status = statusDe(processo);
  } else {
    TerminateProcess(processo, 1);
    WaitForSingleObject(processo, INFINITE);
    s.status = -1;
  }
  CloseHandle(lo);
  CloseHandle(le);
  CloseHandle(processo);
  return s;
}

Processo::Processo(const std::vector<std::string>& args, const std::map<std::string, std::string>& ambiente) {
  DWORD pid = 0;
  std::lock_guard l(muLancar);
  std::string porque;
  if (HANDLE h = lancar(args, ambiente, nullptr, nullptr, &pid, &porque)) {
    pid_ = int(pid);
    processo_ = h;
  } else {
    std::fputs(porque.c_str(), stderr);
  }
}

Processo::~Processo() {
  if (!processo_) return;
  if (vivo()) {
    TerminateProcess(processo_, 1);
    WaitForSingleObject(processo_, INFINITE);
  }
  CloseHandle(processo_);
}

bool Processo::vivo() {
  if (acabou_ || !processo_) return false;
  fecharAvisos(DWORD(pid_));
  if (WaitForSingleObject(processo_, 0) == WAIT_OBJECT_0) {
    acabou_ = true;
    status_ = statusDe(processo_);
    return false;
  }
  return true;
}

int Processo::terminar() {
  if (!vivo()) return status_;
  // A program with a window is asked through it. Otherwise Ctrl+Break is the console's
  // stop request: it needs a console that both share (the child is started in it, in a
  // group of its own). wine gives none to a run without a terminal, and may then report
  // the event as sent while nobody receives it.
  DWORD algum;
  bool pedido = fecharJanelas(DWORD(pid_)) || (GetConsoleProcessList(&algum, 1) > 0 &&
                                               GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(pid_)));
  if (pedido && WaitForSingleObject(processo_, 30000) == WAIT_OBJECT_0) {
    acabou_ = true;
    status_ = statusDe(processo_);
    return status_;
  }
  TerminateProcess(processo_, 1);
  WaitForSingleObject(processo_, INFINITE);
  acabou_ = true;
  status_ = pedido ? -1 : semPedido;
  return status_;
}

std::vector<std::string> semRede(std::vector<std::string> args) { return args; }

bool sobWine() {
  // wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

PastaTemporaria::PastaTemporaria() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) return;
  static std::atomic<unsigned> contador{0};
  for (int tentativa = 0; tentativa < 100; tentativa++) {
    std::filesystem::path p =
        std::filesystem::path(std::wstring(base, n)) /
        (L"varsolin-teste-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(contador++) +
         L"-" + std::to_wstring(GetTickCount64() % 100000));
    if (CreateDirectoryW(p.c_str(), nullptr)) {
      pasta_ = p;
      caminho_ = estreito(p.wstring());
      return;
    }
  }
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  if (!pasta_.empty()) std::filesystem::remove_all(pasta_, ec);
}

}  // namespace teste
