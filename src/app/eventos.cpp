/*
 * Keeps the event list and the month's statistics. juntarEvento maintains the newest-first list
 * and the formatters give hour and month keys from a local time. contarTempo runs on each tick to
 * add protected time and says when salvar is due. Records are read leniently from JSON, falling
 * back to empty values.
 */
#include "app/eventos.h"

#include <cstdio>

#include "base/arquivos.h"
#include "base/json.h"

namespace varsolin {

void juntarEvento(std::vector<Evento>& eventos, Evento e) {
  // The new event goes in front; when the list exceeds 20, the tail is cut.
  eventos.insert(eventos.begin(), std::move(e));
  if (eventos.size() > MAX_EVENTOS) eventos.resize(MAX_EVENTOS);
}

std::string horaDoEvento(const std::tm& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d", t.tm_hour, t.tm_min);
  return b;
}

std::string chaveMes(const std::tm& t) {
  char b[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(b, sizeof b, "%04d-%02d", t.tm_year + 1900, t.tm_mon + 1);
  return b;
}

std::string Estatisticas::json() const {
  JsonOrdenado j;
  j["mes"] = Mes;
  j["quedas"] = Quedas;
  j["segundos"] = Segundos;
  j["trocas"] = Trocas;
  return jsonTexto(j, false);
}

void Estatisticas::salvar(InstanteApp agora) {
  // Set first: a failed write waits for the next regular save.
  salvoEm = agora;
  (void)escreverArquivo(arquivo, json());
}

Estatisticas estatisticasDeTexto(std::string_view texto) {
  Estatisticas s;
  auto j = lerJson(texto);
  if (!j || !j->is_object()) return s;
  // A member of the wrong type is left at its empty value; unknown keys are ignored.
  auto tirar = [&](const char* chave, auto& campo) {
    auto it = j->find(chave);
    if (it == j->end()) return;
    using T = std::remove_reference_t<decltype(campo)>;
    if constexpr (std::is_same_v<T, std::string>) {
      if (it->is_string()) campo = it->template get<std::string>();
    } else {
      // Only integer JSON numbers are taken; a conversion that throws leaves the field at zero.
      if (it->is_number_integer()) {
        try {
          campo = it->template get<T>();
        } catch (const std::exception&) {
        }
      }
    }
  };
  tirar("mes", s.Mes);
  tirar("quedas", s.Quedas);
  tirar("segundos", s.Segundos);
  tirar("trocas", s.Trocas);
  return s;
}

Estatisticas carregarEstatisticas(const std::filesystem::path& arquivo) {
  Estatisticas s;
  // An unreadable file still yields a record with its path set, so later saves recreate the file.
  if (auto texto = lerArquivo(arquivo)) s = estatisticasDeTexto(*texto);
  s.arquivo = arquivo;
  return s;
}

bool contarTempo(Estatisticas& s, std::optional<InstanteApp>& ultimoTick, bool ligado, InstanteApp agora,
                 const std::string& mes) {
  // A new month replaces the whole record but keeps the path. Because salvoEm is also cleared,
  // this tick reports a save as due.
  if (mes != s.Mes) {
    auto arquivo = std::move(s.arquivo);
    s = Estatisticas{};
    s.Mes = mes;
    s.arquivo = std::move(arquivo);
  }
  if (ligado && ultimoTick) {
    // Capped at 5 s so that a long pause between ticks adds little. For example, with resto 0.7 s
    // and 1.6 s passed, soma is 2.3 s: 2 s are added and 0.3 s carried.
    auto passou = std::min<RelogioApp::duration>(agora - *ultimoTick, MAX_TICK);
    // A clock that went backwards adds nothing.
    if (passou < RelogioApp::duration::zero()) passou = RelogioApp::duration::zero();
    auto soma = passou + s.resto;
    auto inteiros = std::chrono::floor<std::chrono::seconds>(soma);
    s.Segundos += inteiros.count();
    s.resto = soma - inteiros;
  }
  // Updated even while off, so switching on does not count the idle span. The first tick only
  // records the instant.
  ultimoTick = agora;
  return !s.salvoEm || agora - *s.salvoEm >= INTERVALO_SALVAR;
}

}  // namespace varsolin
