/*
 * Keeps one process-wide log file behind a mutex. Each record gets a local timestamp, is written
 * and flushed to the file, and is then written to standard error. iniciarLog may rotate the file
 * and then swaps it in, and fecharLog drops it. Records made before iniciarLog, after fecharLog,
 * or when opening failed reach standard error only.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/arquivos.h"
#include "base/tempo.h"

namespace varsolin {
namespace {

std::mutex mu;                 // guards arquivo and the writes
std::FILE* arquivo = nullptr;  // null: standard error only

void escrever(std::string_view msg) {
  // The timestamp and the line are built outside the lock, so only the writing itself is
  // serialised between threads.
  auto agora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm t = horaLocal(agora);
  char prefixo[32];
  int n = std::snprintf(prefixo, sizeof prefixo, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string linha;
  linha.reserve(size_t(n) + msg.size() + 1);
  linha.append(prefixo, size_t(n)).append(msg).push_back('\n');
  std::lock_guard l(mu);
  if (arquivo) {
    std::fwrite(linha.data(), 1, linha.size(), arquivo);
    std::fflush(arquivo);
  }
  escreverSaida(stderr, linha);
}

}  // namespace

void iniciarLog(const std::filesystem::path& caminho) {
  std::error_code ec;
  auto tamanho = std::filesystem::file_size(caminho, ec);
  // A file_size error, such as a missing file, skips rotation. A failed rename is ignored, and
  // appending then continues on the oversized file.
  if (!ec && tamanho > LIMITE_LOG) {
    auto antigo = caminho;
    antigo += ".antigo";
    (void)renomear(caminho, antigo);
  }
  std::FILE* f = abrirParaAcrescentar(caminho);
  if (!f) return;
  {
    std::lock_guard l(mu);
    // Calling iniciarLog again closes the previous file, so only one stays open.
    if (arquivo) std::fclose(arquivo);
    arquivo = f;
  }
  logf("%s %s iniciando", NOME, VERSAO);
}

void registrar(std::string_view mensagem) { escrever(mensagem); }

void fecharLog() {
  std::lock_guard l(mu);
  if (arquivo) std::fclose(arquivo);
  arquivo = nullptr;
}

}  // namespace varsolin
