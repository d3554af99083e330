/*
 * Builds the state snapshot the page polls. estadoUI holds the lock, reads the duplicator once at
 * a single instant, and passes that view and the update offer to montarEstadoUI. montarEstadoUI
 * copies App's fields and merges the duplicator's per-link summaries into the configured links by
 * LUID. The to_json overloads then write each record under fixed keys, with absent optional parts
 * written as null.
 */
#include "app/estado_ui.h"

#include <algorithm>
#include <map>

#include "app/app.h"
#include "base/log.h"

namespace varsolin {

namespace {
// Without an answer through the tunnel, the tunnel shows "aguardando" for the first 10 seconds
// after turning on and "falhou" afterwards.
constexpr auto ESPERA_TUNEL = std::chrono::seconds(10);
constexpr std::size_t MAX_EVENTOS_UI = 20;

// Length in characters: every byte that does not continue a UTF-8 sequence.
std::size_t caracteres(const std::string& s) {
  // Counts bytes whose top two bits are not 10. For example, "ação" is 6 bytes but 4 characters.
  return std::count_if(s.begin(), s.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}
}  // namespace

// Codes of any other character count are returned unchanged; "ABCD1234" becomes "ABCD-1234".
std::string codigoVisivel(const std::string& codigo) {
  if (caracteres(codigo) != 8) return codigo;
  // The byte where the fifth character starts.
  std::size_t i = 0;
  // vistos counts lead bytes, so the loop stops on the fifth character's lead byte. For "ABCD1234"
  // it breaks at i = 4.
  for (int vistos = 0; i < codigo.size(); i++) {
    if ((static_cast<unsigned char>(codigo[i]) & 0xC0) != 0x80 && vistos++ == 4) break;
  }
  return codigo.substr(0, i) + "-" + codigo.substr(i);
}

std::string estadoTunel(std::int64_t ultimoWG, std::chrono::system_clock::time_point ligadoEm,
                        std::chrono::system_clock::time_point agora) {
  // Both values are nanoseconds since the epoch. Only an answer strictly after the switch-on
  // counts, so 0 (no answer yet) never counts.
  auto desde = std::chrono::duration_cast<std::chrono::nanoseconds>(ligadoEm.time_since_epoch()).count();
  if (ultimoWG > desde) return "ok";
  return agora - ligadoEm >= ESPERA_TUNEL ? "falhou" : "aguardando";
}

EstadoUI montarEstadoUI(const App& app, const std::optional<VistaDuplicador>& dup,
                        const std::optional<AtualizaUI>& atualizacao,
                        std::chrono::system_clock::time_point agora) {
  EstadoUI e;
  e.Versao = std::string(VERSAO);
  e.Atualizacao = atualizacao;
  e.Ativado = app.conta.has_value();
  e.Ativando = app.ativando;
  e.ErroAtivacao = app.erroAtivacao;
  e.Estado = app.estado;
  e.Erro = app.erro;
  e.Tibia = app.tibia;
  e.Quedas = app.quedas;
  // Eventos stays null while the list is empty, and at most the 20 newest events are sent.
  if (!app.eventos.empty())
    e.Eventos.emplace(app.eventos.begin(),
                      app.eventos.begin() + std::min(app.eventos.size(), MAX_EVENTOS_UI));
  e.Teste = app.teste;
  e.Mes = {app.stats.Mes, app.stats.Quedas, app.stats.Segundos, app.stats.Trocas};
  if (app.conta) {
    e.Nome = app.conta->Nome;
    e.Email = app.conta->Email;
    e.Codigo = codigoVisivel(app.conta->Codigo);
  }
  e.Vinculando = app.vinculando;
  e.ErroVinculo = app.erroVinculo;
  bool ligado = app.estado == "ligado";
  // Clamped at zero for a wall clock that moved back since the switch-on.
  if (ligado)
    e.LigadoHa = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(agora - app.ligadoEm).count());

  // Holds pointers into dup->resumo, which stays alive for the rest of this call.
  std::map<std::uint64_t, const resumoLink*> porLuid;
  if (dup) {
    if (ligado) e.Tunel = estadoTunel(dup->ultimoWG, app.ligadoEm, agora);
    for (auto& r : dup->resumo) porLuid.emplace(r.info.luid, &r);
    e.Servidores.emplace();
    // One entry per configured server, named by its position plus one. It reads as not responding
    // when the duplicator's list is shorter than the server list.
    for (std::size_t i = 0; i < app.servidores.size(); i++) {
      auto& resp = dup->servidores.respondendo;
      e.Servidores->push_back(
          {std::to_string(i + 1), i < resp.size() && resp[i], static_cast<int>(i) == dup->servidores.atual});
    }
  }
  for (std::size_t i = 0; i < app.infos.size(); i++) {
    const auto& l = app.infos[i];
    // Each link starts as "conectando" with ping -1 and no history, and only the first link is
    // principal. The three status fields are overwritten when a summary with the same LUID exists.
    LinkUI u{l.id, l.nome, l.tipo, "conectando", -1, {}, i == 0};
    if (auto r = porLuid.find(l.luid); r != porLuid.end()) {
      u.Status = r->second->status;
      u.Ping = r->second->ping;
      u.Historico = r->second->hist;
    }
    // EmUso stays empty when no configured link has the id in use.
    if (l.id == app.emUso) e.EmUso = l.nome;
    e.Links.push_back(std::move(u));
  }
  return e;
}

EstadoUI App::estadoUI() {
  std::lock_guard l(mu);
  std::optional<VistaDuplicador> vista;
  if (dup) {
    // One instant serves all the duplicator reads so that they agree with each other.
    auto agora = Relogio::now();
    vista = VistaDuplicador{dup->ultimoWG(), dup->resumo(agora), dup->servidorAtual(agora)};
  }
  std::optional<AtualizaUI> oferta;
  if (novaVersao) oferta = AtualizaUI{novaVersao->Versao, novaVersao->Notas, atualizando, erroAtualiza};
  return montarEstadoUI(*this, vista, oferta, std::chrono::system_clock::now());
}

void to_json(JsonOrdenado& j, const LinkUI& l) {
  j = {{"id", l.ID},
       {"nome", l.Nome},
       {"tipo", l.Tipo},
       {"status", l.Status},
       {"ping", l.Ping},
       {"historico", JsonOrdenado(l.Historico)},
       {"principal", l.Principal}};
}

void to_json(JsonOrdenado& j, const ServidorUI& s) {
  j = {{"nome", s.Nome}, {"responde", s.Responde}, {"emUso", s.EmUso}};
}

void to_json(JsonOrdenado& j, const AtualizaUI& a) {
  j = {{"versao", a.Versao}, {"notas", a.Notas}, {"estado", a.Estado}, {"erro", a.Erro}};
}

void to_json(JsonOrdenado& j, const MesUI& m) {
  j = {{"mes", m.Mes}, {"quedas", m.Quedas}, {"segundos", m.Segundos}, {"trocas", m.Trocas}};
}

void to_json(JsonOrdenado& j, const TestePingUI& t) {
  j = {{"estado", t.Estado}, {"erro", t.Erro},         {"varso", t.Varso},
       {"direto", t.Direto}, {"internet", t.Internet}, {"hora", t.Hora}};
}

void to_json(JsonOrdenado& j, const Evento& e) {
  j = {{"hora", e.Hora}, {"texto", e.Texto}, {"tipo", e.Tipo}};
}

namespace {
template <class T>
JsonOrdenado ouNulo(const std::optional<T>& v) {
  // An empty optional becomes JSON null rather than an empty value.
  return v ? JsonOrdenado(*v) : JsonOrdenado(nullptr);
}
}  // namespace

void to_json(JsonOrdenado& j, const EstadoUI& e) {
  // Starting from an empty object makes the result an object even when every field is empty.
  j = JsonOrdenado::object();
  j["versao"] = e.Versao;
  j["ativado"] = e.Ativado;
  j["ativando"] = e.Ativando;
  j["erroAtivacao"] = e.ErroAtivacao;
  j["email"] = e.Email;
  j["vinculando"] = e.Vinculando;
  j["erroVinculo"] = e.ErroVinculo;
  j["nome"] = e.Nome;
  j["codigo"] = e.Codigo;
  j["estado"] = e.Estado;
  j["erro"] = e.Erro;
  j["tunel"] = e.Tunel;
  j["links"] = JsonOrdenado(e.Links);
  j["servidores"] = ouNulo(e.Servidores);
  j["emUso"] = e.EmUso;
  j["tibia"] = e.Tibia;
  j["quedas"] = e.Quedas;
  j["ligadoHa"] = e.LigadoHa;
  j["eventos"] = ouNulo(e.Eventos);
  j["atualizacao"] = ouNulo(e.Atualizacao);
  j["teste"] = e.Teste;
  j["mes"] = e.Mes;
}

}  // namespace varsolin
