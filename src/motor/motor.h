#pragma once
// The tunnel engine as a child process: extraction of its executable, start, output
// lines, readiness of its virtual adapter, and stop.
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/sinal.h"
#include "plataforma/adaptador.h"
#include "plataforma/fixo.h"
#include "plataforma/processo.h"

namespace varsolin {

inline constexpr std::string_view ENDERECO_ADAPTADOR = "172.19.0.1";
inline constexpr std::string_view EXECUTAVEL_MOTOR = "sing-box-1.14.4.exe";
inline constexpr std::size_t MAX_LINHAS_MOTOR = 20;
inline constexpr std::size_t MAX_LINHA_MOTOR = 64 * 1024;

// The engine executable built into ours: one gzip stream.
std::span<const unsigned char> motorEmbutido();

// The engine executable for the data folder `pasta`, fixed until it has started: in
// pastaDoMotor(pasta), extracted again whenever it differs from the embedded one
// (Windows), or a sealed in-memory copy (Linux). See plataforma/fixo.h.
Resultado<ArquivoFixo> prepararMotor(const std::filesystem::path& pasta,
                                     std::span<const unsigned char> gzip = motorEmbutido());

// One running engine. Its line reader and exit watcher hold it too.
class Motor : public std::enable_shared_from_this<Motor> {
 public:
  // Polls every 200 ms for the virtual adapter; fails when the limit passes or the
  // engine ends first.
  Resultado<> esperarPronto(std::chrono::milliseconds limite);
  // The newest non-blank line, trimmed, or "sem mensagem".
  std::string ultimaLinha() const;
  // Terminates, waits up to 5 s for the end, then closes the job.
  void parar();
  bool foiParado() const;
  std::deque<std::string> ultimas() const;
  int pid() const { return cmd ? cmd->pid() : -1; }

  std::shared_ptr<Processo> cmd;
  Job job;    // empty when the tie could not be made; touched by parar only
  Sinal fim;  // set by the exit watcher once the process ended and its output was read

 private:
  friend Resultado<std::shared_ptr<Motor>> iniciarMotor(const std::filesystem::path&, std::string_view,
                                                        std::span<const unsigned char>);
  void lerLinhas();
  void guardarLinha(std::string linha);

  mutable std::mutex mu;  // guards ultimas_ and parando_
  std::deque<std::string> ultimas_;
  bool parando_ = false;
  Sinal leituraAcabou_;  // the line reader saw the end of the pipe
};

// Writes "config.json" (0600) beside the executable and starts the engine with it.
Resultado<std::shared_ptr<Motor>> iniciarMotor(const std::filesystem::path& pasta, std::string_view config,
                                               std::span<const unsigned char> gzip = motorEmbutido());

}  // namespace varsolin
