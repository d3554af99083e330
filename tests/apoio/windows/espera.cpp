#include "apoio/espera.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace teste {

std::uint64_t minhaThread() { return GetCurrentThreadId(); }

namespace {
// NtQuerySystemInformation's process list (class 5) on 64-bit Windows: each process
// record is 256 bytes, its thread records of 80 bytes follow it.
constexpr ULONG LISTA_DE_PROCESSOS = 5;
constexpr std::size_t PROCESSO = 256, PID = 80, THREAD = 80, TID = 48, ESTADO = 68;
constexpr ULONG RODANDO = 2, ESPERANDO = 5;  // KTHREAD_STATE Running, Waiting
using Consulta = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

template <class T>
T ler(const std::vector<BYTE>& b, std::size_t em) {
  T v;
  std::memcpy(&v, b.data() + em, sizeof v);
  return v;
}
}  // namespace

std::optional<bool> threadEsperando(std::uint64_t id) {
  static_assert(sizeof(void*) == 8);
  auto consulta = reinterpret_cast<Consulta>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!consulta) return std::nullopt;
  std::vector<BYTE> b(1 << 20);
  for (;;) {
    ULONG n = 0;
    LONG s = consulta(LISTA_DE_PROCESSOS, b.data(), ULONG(b.size()), &n);
    if (s == LONG(0xC0000004)) {  // STATUS_INFO_LENGTH_MISMATCH
      b.resize(std::max<std::size_t>(n, b.size()) * 2);
      continue;
    }
    if (s != 0) return std::nullopt;
    break;
  }
  std::uint64_t eu = GetCurrentProcessId(), euThread = GetCurrentThreadId();
  for (std::size_t p = 0;;) {
    if (ler<std::uint64_t>(b, p + PID) == eu) {
      std::optional<ULONG> dela, minha;
      ULONG threads = ler<ULONG>(b, p + 4);
      for (ULONG i = 0; i < threads; i++) {
        std::size_t t = p + PROCESSO + i * THREAD;
        std::uint64_t tid = ler<std::uint64_t>(b, t + TID);
        if (tid == id) dela = ler<ULONG>(b, t + ESTADO);
        if (tid == euThread) minha = ler<ULONG>(b, t + ESTADO);
      }
      // The asking thread runs: a list that says otherwise does not show real states.
      if (minha != RODANDO) return std::nullopt;
      return dela == ESPERANDO;
    }
    ULONG proximo = ler<ULONG>(b, p);
    if (!proximo) return false;
    p += proximo;
  }
}

}  // namespace teste
