#include "plataforma/processo.h"

#include <windows.h>

#include "base/texto.h"
#include "plataforma/windows/utf16.h"

namespace varsolin {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
void acrescentarArgumento(std::wstring& linha, const std::wstring& a) {
  if (!linha.empty()) linha += L' ';
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    linha += a;
    return;
  }
  linha += L'"';
  size_t barras = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      barras++;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    linha.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
    barras = 0;
    linha += c;
  }
  linha.append(barras * 2, L'\\');
  linha += L'"';
}

HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
std::intptr_t v(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

void fecharHandle(std::intptr_t& x) {
  if (x != -1 && x != 0) ::CloseHandle(h(x));
  x = -1;
}

// A job that ends its processes when its last handle closes.
Resultado<HANDLE> novoJob() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return falha(ultimoErroDoSistema());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    Erro e = ultimoErroDoSistema();
    ::CloseHandle(job);
    return falha(e);
  }
  return job;
}

}  // namespace

Processo::~Processo() {
  fecharHandle(jobInicial_);
  fecharHandle(processo_);
  fecharHandle(leitura_);
  fecharHandle(escrita_);
}

// The fixed files are held open by the caller and named by path: nothing to pass down.
Resultado<std::shared_ptr<Processo>> Processo::iniciarSo(const std::filesystem::path& programa, std::intptr_t,
                                                         const std::vector<std::intptr_t>&,
                                                         const std::vector<std::string>& args, Privilegio) {
  std::shared_ptr<Processo> p(new Processo());
  std::string nome = programa.string();
  auto erroInicio = [&](DWORD codigo) {
    Erro e = erroDoSistema(int(codigo));
    return falha("fork/exec " + nome + ": " + e.texto, int(codigo));
  };

  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE leitura = nullptr, escrita = nullptr;
  if (!::CreatePipe(&leitura, &escrita, &herdavel, 0)) return erroInicio(::GetLastError());
  p->leitura_ = v(leitura);
  p->escrita_ = v(escrita);
  ::SetHandleInformation(leitura, HANDLE_FLAG_INHERIT, 0);
  HANDLE nulo = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (nulo == INVALID_HANDLE_VALUE) return erroInicio(::GetLastError());

  // Only these two handles reach the child, whatever other threads open meanwhile.
  HANDLE herdados[] = {nulo, escrita};
  SIZE_T tamanho = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanho);
  std::vector<unsigned char> lista(tamanho);
  auto* atributos = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(lista.data());
  bool comLista = ::InitializeProcThreadAttributeList(atributos, 1, 0, &tamanho) &&
                  ::UpdateProcThreadAttribute(atributos, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados,
                                              sizeof herdados, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nulo;
  si.StartupInfo.hStdOutput = escrita;
  si.StartupInfo.hStdError = escrita;
  if (comLista) si.lpAttributeList = atributos;

  std::wstring caminho = programa.wstring();
  std::wstring linha;
  acrescentarArgumento(linha, caminho);
  for (auto& a : args) acrescentarArgumento(linha, largo(a));
  // A bare name is looked up on the search path, as the shell would.
  const wchar_t* aplicacao = programa.has_parent_path() ? caminho.c_str() : nullptr;
  // Suspended until it is in its job: neither the program nor a child it starts may run
  // outside it, and a death of ours in between takes it along.
  DWORD opcoes = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                 (comLista ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(aplicacao, linha.data(), nullptr, nullptr, TRUE, opcoes, nullptr, nullptr,
                             &si.StartupInfo, &pi);
  DWORD erro = ok ? 0 : ::GetLastError();
  if (comLista) ::DeleteProcThreadAttributeList(atributos);
  ::CloseHandle(nulo);
  if (!ok) return erroInicio(erro);
  p->processo_ = v(pi.hProcess);
  p->pid_ = int(pi.dwProcessId);
  if (auto job = novoJob()) {
    if (::AssignProcessToJobObject(*job, pi.hProcess))
      p->jobInicial_ = v(*job);
    else
      ::CloseHandle(*job);  // jobMataJunto tries again and reports why
  }
  if (::ResumeThread(pi.hThread) == DWORD(-1)) {
    Erro e = ultimoErroDoSistema();
    ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    return falha("fork/exec " + nome + ": " + e.texto, e.codigo);
  }
  ::CloseHandle(pi.hThread);
  return p;
}

Resultado<std::size_t> Processo::ler(std::span<char> b) {
  DWORD n = 0;
  if (::ReadFile(h(leitura_), b.data(), DWORD(b.size()), &n, nullptr)) return std::size_t(n);
  DWORD e = ::GetLastError();
  // Every writing end is closed: the end of the output.
  if (e == ERROR_BROKEN_PIPE) return std::size_t(0);
  return falha(erroDoSistema(int(e)));
}

std::optional<Erro> Processo::esperar() {
  if (::WaitForSingleObject(h(processo_), INFINITE) != WAIT_OBJECT_0) return ultimoErroDoSistema();
  DWORD codigo = 0;
  if (!::GetExitCodeProcess(h(processo_), &codigo)) return ultimoErroDoSistema();
  if (codigo == 0) return std::nullopt;
  return Erro{formatar("exit status %d", unsigned(codigo)), 0};
}

void Processo::fecharEscrita() {
  if (escritaFechada_) return;
  escritaFechada_ = true;
  fecharHandle(escrita_);
}

Resultado<> Processo::terminar() {
  if (!::TerminateProcess(h(processo_), 1)) return falha(ultimoErroDoSistema());
  return {};
}

void Job::fechar() {
  if (h_ == invalido) return;
  // The last handle of a kill-on-close job ends every process in it.
  ::CloseHandle(h(h_));
  h_ = invalido;
}

Resultado<Job> jobMataJunto(Processo& p) {
  if (p.jobInicial_ != -1) {
    Job j(p.jobInicial_);
    p.jobInicial_ = -1;
    return j;
  }
  auto job = novoJob();
  if (!job) return falha(job.error());
  Job j(v(*job));
  HANDLE proc = ::OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, DWORD(p.pid()));
  if (!proc) return falha(ultimoErroDoSistema());
  BOOL ok = ::AssignProcessToJobObject(*job, proc);
  Erro e = ok ? Erro{} : ultimoErroDoSistema();
  ::CloseHandle(proc);
  if (!ok) return falha(e);
  return j;
}

Resultado<> gravarExecutavel(const std::filesystem::path& caminho, std::string_view dados) {
  auto falhou = [&](std::string_view op) {
    Erro e = ultimoErroDoSistema();
    return falha(std::string(op) + " " + caminho.string() + ": " + e.texto, e.codigo);
  };
  HANDLE f = ::CreateFileW(caminho.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (f == INVALID_HANDLE_VALUE) return falhou("open");
  for (size_t feito = 0; feito < dados.size();) {
    DWORD n = 0;
    DWORD pedaco = DWORD(std::min<size_t>(dados.size() - feito, 1 << 20));
    if (!::WriteFile(f, dados.data() + feito, pedaco, &n, nullptr)) {
      auto e = falhou("write");
      ::CloseHandle(f);
      return e;
    }
    feito += n;
  }
  // On the disk before the rename that puts it in place.
  if (!::FlushFileBuffers(f)) {
    auto e = falhou("sync");
    ::CloseHandle(f);
    return e;
  }
  if (!::CloseHandle(f)) return falhou("close");
  return {};
}

Resultado<> iniciarSolto(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  std::wstring caminho = programa.wstring();
  std::wstring linha;
  acrescentarArgumento(linha, caminho);
  for (auto& a : args) acrescentarArgumento(linha, largo(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No inherited handle, no console of ours, its own process group: nothing ties it to us.
  DWORD opcoes = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(caminho.c_str(), linha.data(), nullptr, nullptr, FALSE, opcoes, nullptr, nullptr, &si,
                        &pi)) {
    DWORD e = ::GetLastError();
    return falha("fork/exec " + programa.string() + ": " + erroDoSistema(int(e)).texto, int(e));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace varsolin
