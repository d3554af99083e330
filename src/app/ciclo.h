#pragma once
// The protection lifecycle as plain rules: the state table, and the engine start's
// two attempts when the virtual adapter could not be made.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.h"
#include "base/texto.h"

namespace varsolin {

inline constexpr std::string_view DESLIGADO = "desligado";
inline constexpr std::string_view LIGANDO = "ligando";
inline constexpr std::string_view LIGADO = "ligado";
inline constexpr std::string_view DESLIGANDO = "desligando";

inline constexpr std::string_view ERRO_KIT_ANTIGO =
    "O kit antigo (quendrix) está ligado. Rode o parar.cmd dele e tente de novo.";
inline constexpr std::string_view ERRO_ADAPTADOR =
    "O Windows não deixou criar o adaptador do Varsolin. Reinicie o PC e tente de novo. (%v)";
inline constexpr std::string_view KIT_ANTIGO = "quendrix";
inline constexpr std::string_view FALHA_TUN = "tun interface";

enum class Gatilho {
  ligar,     // the page or "--ligar"; guard: an account and its duplicator
  pronto,    // the start-up task's engine is ready
  falhou,    // the start-up task failed
  desligar,  // guard: an engine is present
  parou,     // the requested stop ended
  morreu,    // the engine ended by itself; guard: it is still the one in use
};

// The state after the trigger, or none when the combination is ignored.
std::optional<std::string_view> proximoEstado(std::string_view estado, Gatilho g, bool guarda = true);

// One engine start: the steps of an attempt, given by the caller.
template <class M>
struct PassosPartida {
  std::function<void()> limpar;            // remove a left-over adapter
  std::function<Resultado<M>()> iniciar;   // a failure ends the start at once
  std::function<Resultado<>(M&)> esperar;  // the adapter came up in time
  std::function<void(M&)> parar;
  std::function<void(int, const Erro&)> falhaTun;  // logs an attempt lost to the adapter
};

// At most two attempts: only an adapter that could not be made ("tun interface") is
// tried again, and two such failures give the final text.
template <class M>
Resultado<M> tentarPartida(const PassosPartida<M>& p) {
  Erro ultimo;
  for (int tentativa = 1; tentativa <= 2; tentativa++) {
    p.limpar();
    auto m = p.iniciar();
    if (!m) return m;
    auto pronto = p.esperar(*m);
    if (pronto) return m;
    p.parar(*m);
    if (pronto.error().texto.find(FALHA_TUN) == std::string::npos) return falha(pronto.error());
    p.falhaTun(tentativa, pronto.error());
    ultimo = pronto.error();
  }
  return falha(formatar(ERRO_ADAPTADOR, ultimo));
}

}  // namespace varsolin
