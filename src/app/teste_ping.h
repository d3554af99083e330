#pragma once
// The ping test's state as the page sees it ("teste" of the snapshot), and its rules
// over plain values.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.h"
#include "rede/duplicador.h"

namespace varsolin {

struct TestePingUI {
  std::string Estado;  // "medindo", "pronto", "erro"; empty before the first test
  std::string Erro;
  int Varso = 0;   // milliseconds through the relay; -1 when that measurement failed
  int Direto = 0;  // milliseconds straight from the main link; -1 when it failed
  std::string Internet;
  std::string Hora;  // "hh:mm" when the measurement began
  bool operator==(const TestePingUI&) const = default;
};

inline constexpr std::string_view TESTE_SEM_SERVIDOR =
    "Entre no personagem uma vez (com o Varsolin ligado ou não). Assim o teste aprende qual servidor do "
    "Tibia medir.";
inline constexpr std::string_view TESTE_SEM_INTERNET = "Nenhuma internet encontrada para testar.";
inline constexpr std::string_view TESTE_SEM_RESPOSTA =
    "Nenhuma internet está respondendo ao servidor do Varsolin agora.";

// The smallest ping among the "ativa" links with a known ping; -1 when there is none.
int melhorPingRele(const std::vector<resumoLink>& resumo);

// Why a test is refused, checked in order; empty when it may start.
std::string_view recusaTestePing(bool temServidor, bool temDuplicador, bool temLinks, int melhorPing);

// The finished test: the relay's measurement added to the best ping, the direct set-up
// time, both in whole milliseconds with the fraction dropped, and the one sentence.
TestePingUI resultadoTestePing(const std::string& internet, const std::string& hora, int melhorPing,
                               const Resultado<std::chrono::milliseconds>& peloRele,
                               std::optional<std::chrono::steady_clock::duration> direto);

}  // namespace varsolin
