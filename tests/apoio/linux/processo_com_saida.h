#pragma once
// A program left running whose standard output the test reads while it runs.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace teste {

class ProcessoComSaida {
 public:
  ProcessoComSaida(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& ambiente = {});
  // Ends it (SIGKILL) when still running.
  ~ProcessoComSaida();
  ProcessoComSaida(const ProcessoComSaida&) = delete;
  ProcessoComSaida& operator=(const ProcessoComSaida&) = delete;

  int pid() const { return pid_; }
  // Reads standard output until pronto holds for everything read so far, the output
  // ends or the limit passes; returns everything read so far.
  std::string lerAte(const std::function<bool(const std::string&)>& pronto, std::chrono::milliseconds limite);
  // Sends the signal and waits up to the limit for the end: the raw wait status, or
  // nothing when it still runs.
  std::optional<int> sinalizar(int sinal, std::chrono::milliseconds limite);

 private:
  int pid_ = -1;
  int saida_ = -1;
  std::string lido_;
  std::optional<int> status_;
};

}  // namespace teste
