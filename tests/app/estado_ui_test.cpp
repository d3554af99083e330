// The snapshot the page polls: every rule of its building and its exact JSON.
#include "app/estado_ui.h"

#include <gtest/gtest.h>

#include "apoio/processo.h"
#include "app/app.h"
#include "base/texto.h"

using namespace varsolin;
using namespace std::chrono_literals;

namespace {

using Parede = std::chrono::system_clock;
// A fixed wall-clock instant passed as "now" to every snapshot, so values such as ligadoHa are
// worked out against a known time instead of the real clock.
const Parede::time_point T0 = Parede::time_point(std::chrono::seconds(1'800'000'000));
constexpr Ipv4 LOOPBACK = 0x7F000001;
// Two servers on consecutive loopback addresses; the snapshot names them only by position, "1" and
// "2", as TudoPreenchido expects.
const std::vector<Endereco> SERVIDORES{{LOOPBACK, 59506}, {LOOPBACK + 1, 59506}};

// Turns a wall-clock instant into nanoseconds since the epoch, the unit of VistaDuplicador's first
// field; Tunel builds that field from ligadoEm plus an offset.
std::int64_t ns(Parede::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

infoLink link(std::string id, std::uint64_t luid, std::string nome, std::string tipo) {
  infoLink l;
  l.id = std::move(id);
  l.luid = luid;
  l.nome = std::move(nome);
  l.tipo = std::move(tipo);
  return l;
}

resumoLink resumo(const infoLink& l, std::string status, int ping, std::vector<int> hist) {
  return {l, std::move(status), ping, std::move(hist)};
}

// Each test gets a new temporary folder and a new App built in it. pasta is declared before app,
// so it is constructed first and its path is ready when the initializer list calls novoApp.
class EstadoUI_ : public testing::Test {
 protected:
  EstadoUI_() : app(novoApp(pasta.caminho(), SERVIDORES)) {}
  // Builds the snapshot straight from the App fields without taking app->mu; the tests set those
  // fields directly and nothing else runs meanwhile.
  EstadoUI montar(const std::optional<VistaDuplicador>& dup, Parede::time_point agora = T0,
                  const std::optional<AtualizaUI>& a = std::nullopt) {
    return montarEstadoUI(*app, dup, a, agora);
  }
  // Round-trips the snapshot through JSON text, so checks see what the page would parse. On a
  // parse failure it records the failure and returns an empty object, so the later comparisons
  // fail instead of crashing.
  JsonOrdenado json(const EstadoUI& e) {
    auto texto = jsonTexto(JsonOrdenado(e), false);
    auto j = lerJson<JsonOrdenado>(texto);
    EXPECT_TRUE(j) << texto;
    return j.value_or(JsonOrdenado());
  }
  // Only the code varies between cases; name and e-mail are fixed, so Codigo and TudoPreenchido
  // can check the code's formatting alone.
  void comConta(std::string codigo) {
    Conta c;
    c.Codigo = std::move(codigo);
    c.Nome = "Ana";
    c.Email = "ana@exemplo.com";
    app->conta = c;
  }

  teste::PastaTemporaria pasta;
  std::shared_ptr<App> app;
  const infoLink cabo = link("eth0", 2, "Cabo de rede", "cabo");
  const infoLink wifi = link("wlan0", 3, "Wi-Fi", "wifi");
};

// With no account and no duplicator view, each known link is still listed as "conectando" with
// ping -1 and an empty history, and only the first is principal.
TEST_F(EstadoUI_, SemContaAsInternetsAindaAparecem) {
  app->infos = {cabo, wifi};
  auto j = json(montar(std::nullopt));
  EXPECT_EQ(j["versao"], "1.7.0");
  EXPECT_EQ(j["ativado"], false);
  EXPECT_EQ(j["nome"], "");
  EXPECT_EQ(j["codigo"], "");
  EXPECT_EQ(j["email"], "");
  EXPECT_TRUE(j["servidores"].is_null());
  EXPECT_EQ(j["tunel"], "");
  EXPECT_EQ(j["links"], JsonOrdenado::parse(R"([
    {"id":"eth0","nome":"Cabo de rede","tipo":"cabo","status":"conectando","ping":-1,"historico":[],"principal":true},
    {"id":"wlan0","nome":"Wi-Fi","tipo":"wifi","status":"conectando","ping":-1,"historico":[],"principal":false}])"));
}

// The exact text fixes the key order. It also shows that servidores, eventos and atualizacao are
// null, not empty, until there is something to show.
TEST_F(EstadoUI_, ChavesNaOrdemEVazios) {
  // Nothing known yet: every key, in order, with its empty value.
  EXPECT_EQ(
      jsonTexto(JsonOrdenado(montar(std::nullopt)), false),
      R"({"versao":"1.7.0","ativado":false,"ativando":false,"erroAtivacao":"","email":"","vinculando":false,)"
      R"("erroVinculo":"","nome":"","codigo":"","estado":"desligado","erro":"","tunel":"","links":[],)"
      R"("servidores":null,"emUso":"","tibia":"fechado","quedas":0,"ligadoHa":0,"eventos":null,)"
      R"("atualizacao":null,"teste":{"estado":"","erro":"","varso":0,"direto":0,"internet":"","hora":""},)"
      R"("mes":{"mes":"","quedas":0,"segundos":0,"trocas":0}})");
}

// Worked numbers: ligadoEm is T0-90s, so ligadoHa is 90. The last answer at T0-80s came 10 s after
// connecting, so tunel is "ok". The server pair {1,{true,true}} marks the second server as in use.
// Code "ABCDEFGH" is shown as "ABCD-EFGH".
TEST_F(EstadoUI_, TudoPreenchido) {
  comConta("ABCDEFGH");
  app->ativando = true;
  app->erroAtivacao = "Código inválido.";
  app->vinculando = true;
  app->erroVinculo = "E-mail já usado.";
  app->estado = "ligado";
  app->erro = "x";
  app->ligadoEm = T0 - 90s;
  app->tibia = "protegido";
  app->quedas = 3;
  app->eventos = {{"21:14", "Ligado. Pode entrar no Tibia.", "ok"}, {"21:13", "Desligado.", "info"}};
  app->teste = {"pronto", "", 35, 12, "Cabo de rede", "21:10"};
  app->stats.Mes = "2026-12";
  app->stats.Quedas = 4;
  app->stats.Segundos = 7200;
  app->stats.Trocas = 1;
  app->infos = {cabo};
  app->emUso = "eth0";
  // The fields are: time of the last answer in ns, one summary per link, then {index of the server
  // in use, whether each server answers}.
  VistaDuplicador d{ns(T0 - 80s), {resumo(cabo, "ativa", 20, {19, -1, 20})}, {1, {true, true}}};
  auto e = montar(d, T0, AtualizaUI{"1.8.0", "Notas\nnovas", "baixando", ""});
  EXPECT_EQ(
      jsonTexto(JsonOrdenado(e), false),
      R"({"versao":"1.7.0","ativado":true,"ativando":true,"erroAtivacao":"Código inválido.",)"
      R"("email":"ana@exemplo.com","vinculando":true,"erroVinculo":"E-mail já usado.","nome":"Ana",)"
      R"("codigo":"ABCD-EFGH","estado":"ligado","erro":"x","tunel":"ok","links":[{"id":"eth0",)"
      R"("nome":"Cabo de rede","tipo":"cabo","status":"ativa","ping":20,"historico":[19,-1,20],)"
      R"("principal":true}],"servidores":[{"nome":"1","responde":true,"emUso":false},{"nome":"2",)"
      R"("responde":true,"emUso":true}],"emUso":"Cabo de rede","tibia":"protegido","quedas":3,)"
      R"("ligadoHa":90,"eventos":[{"hora":"21:14","texto":"Ligado. Pode entrar no Tibia.","tipo":"ok"},)"
      R"({"hora":"21:13","texto":"Desligado.","tipo":"info"}],"atualizacao":{"versao":"1.8.0",)"
      R"("notas":"Notas\nnovas","estado":"baixando","erro":""},"teste":{"estado":"pronto","erro":"",)"
      R"("varso":35,"direto":12,"internet":"Cabo de rede","hora":"21:10"},"mes":{"mes":"2026-12",)"
      R"("quedas":4,"segundos":7200,"trocas":1}})");
}

// The hyphen goes in only when there are exactly 8 characters, counted as characters and not
// bytes: "ÁBCDEFGÇ" is longer than 8 bytes yet still gets split after its fourth letter. Codes of
// 7 or 9 characters, and the empty code, pass through unchanged.
TEST_F(EstadoUI_, Codigo) {
  struct {
    const char* guardado;
    const char* visto;
  } casos[] = {
      {"ABCDEFGH", "ABCD-EFGH"}, {"ABCDEFG", "ABCDEFG"}, {"ABCDEFGHI", "ABCDEFGHI"}, {"", ""},
      {"ÁBCDEFGÇ", "ÁBCD-EFGÇ"},
  };
  for (auto& c : casos) {
    comConta(c.guardado);
    EXPECT_EQ(montar(std::nullopt).Codigo, c.visto) << c.guardado;
  }
}

TEST_F(EstadoUI_, LinkNovoSemHistoricoTemListaVazia) {
  app->infos = {cabo, wifi};
  VistaDuplicador d{
      0, {resumo(cabo, "conectando", -1, {}), resumo(wifi, "ativa", 30, {30})}, {0, {true, false}}};
  auto j = json(montar(d));
  EXPECT_TRUE(j["links"][0]["historico"].is_array());
  EXPECT_TRUE(j["links"][0]["historico"].empty());
  EXPECT_EQ(j["links"][1]["historico"], JsonOrdenado::array({30}));
  EXPECT_EQ(j["links"][1]["status"], "ativa");
  EXPECT_EQ(j["servidores"], JsonOrdenado::parse(R"([{"nome":"1","responde":true,"emUso":true},
                                                     {"nome":"2","responde":false,"emUso":false}])"));
}

// Rules traced by the table. While the state is "ligado", the tunnel is "aguardando" until 10 s
// pass with no answer after ligadoEm, then "falhou". An answer older than ligadoEm counts as none.
// Once an answer comes after connecting, it stays "ok" however long the relay is silent. Any other
// state gives "" and ligadoHa 0, and 9.9 s truncates to 9.
TEST_F(EstadoUI_, Tunel) {
  struct {
    const char* nome;
    std::string estado;
    Parede::duration desdeLigado;
    std::optional<Parede::duration> respostaAposLigar;  // none: no answer since
    const char* tunel;
    std::int64_t ligadoHa;
  } casos[] = {
      {"sem resposta, logo depois", "ligado", 0s, std::nullopt, "aguardando", 0},
      {"sem resposta, 9.9 s", "ligado", 9900ms, std::nullopt, "aguardando", 9},
      {"sem resposta, 10 s", "ligado", 10s, std::nullopt, "falhou", 10},
      {"resposta de antes de ligar", "ligado", 30s, -1s, "falhou", 30},
      {"primeira resposta", "ligado", 3s, 2s, "ok", 3},
      {"ok fica ok com o rele calado", "ligado", 1h, 1s, "ok", 3600},
      {"desligado depois de ok", "desligado", 1h, 1s, "", 0},
      {"ligando", "ligando", 20s, std::nullopt, "", 0},
      {"desligando", "desligando", 20s, 1s, "", 0},
  };
  comConta("ABCDEFGH");
  for (auto& c : casos) {
    app->estado = c.estado;
    app->ligadoEm = T0 - c.desdeLigado;
    // A value of 0 is earlier than any ligadoEm used here, so it reads as no answer since
    // connecting.
    std::int64_t wg = c.respostaAposLigar ? ns(app->ligadoEm + *c.respostaAposLigar) : 0;
    auto e = montar(VistaDuplicador{wg, {}, {0, {true, true}}});
    EXPECT_EQ(e.Tunel, c.tunel) << c.nome;
    EXPECT_EQ(e.LigadoHa, c.ligadoHa) << c.nome;
  }
  // Without a duplicator there is no tunnel to speak of.
  app->estado = "ligado";
  app->ligadoEm = T0 - 20s;
  auto e = montar(std::nullopt);
  EXPECT_EQ(e.Tunel, "");
  EXPECT_EQ(e.LigadoHa, 20);
}

// emUso is turned into a display name by looking the id up among all infos, not just the first. An
// empty or unknown id such as "ppp0" gives "".
TEST_F(EstadoUI_, EmUsoDeUmLinkQueNaoEOPrimeiro) {
  app->infos = {cabo, wifi};
  struct {
    std::string emUso;
    const char* nome;
  } casos[] = {{"wlan0", "Wi-Fi"}, {"eth0", "Cabo de rede"}, {"", ""}, {"ppp0", ""}};
  for (auto& c : casos) {
    app->emUso = c.emUso;
    EXPECT_EQ(montar(std::nullopt).EmUso, c.nome) << c.emUso;
  }
}

// eventos stays null until the first event. Events are inserted at the front, so e24 is newest;
// the snapshot keeps 20 of the 25, starting with the newest.
TEST_F(EstadoUI_, EventosNuloAntesDoPrimeiroEMaximoVinte) {
  EXPECT_TRUE(json(montar(std::nullopt))["eventos"].is_null());
  for (int i = 0; i < 25; i++)
    app->eventos.insert(app->eventos.begin(), {"10:00", "e" + std::to_string(i), "info"});
  auto j = json(montar(std::nullopt));
  ASSERT_EQ(j["eventos"].size(), 20u);
  EXPECT_EQ(j["eventos"][0]["texto"], "e24");
}

// Quotes, angle brackets and invalid UTF-8 bytes in names, ids and error texts must come out
// exactly as utf8Valido makes them, so the JSON stays parseable.
TEST_F(EstadoUI_, NomeComAspasMenorQueEUtf8InvalidoViraJsonValido) {
  std::string ruim = "Rede \"da casa\" <b>\xC3\x28\xFF</b>";
  auto l = link("eth9\xFE", 9, ruim, "cabo");
  app->infos = {l};
  app->emUso = l.id;
  app->erro = "falha \xFF";
  auto e = montar(VistaDuplicador{0, {resumo(l, "ativa", 1, {1})}, {0, {true, true}}});
  auto j = json(e);
  EXPECT_EQ(j["links"][0]["nome"], utf8Valido(ruim));
  EXPECT_EQ(j["links"][0]["id"], utf8Valido("eth9\xFE"));
  EXPECT_EQ(j["emUso"], utf8Valido(ruim));
  EXPECT_EQ(j["erro"], utf8Valido("falha \xFF"));
}

// usarConta, called under the lock, creates the duplicator. estadoUI then takes its view itself.
// Even with no server answering, the first server is marked in use and both are named by position.
TEST_F(EstadoUI_, EstadoUIDoAppLeODuplicadorDeVerdade) {
  // Through App::estadoUI: a real duplicator (servers on loopback, none answering).
  Conta c;
  c.Codigo = "ABCDEFGH";
  c.ID = 7;
  {
    std::lock_guard l(app->mu);
    app->usarConta(c);
    ASSERT_TRUE(app->dup);
  }
  auto e = app->estadoUI();
  EXPECT_TRUE(e.Ativado);
  ASSERT_TRUE(e.Servidores);
  ASSERT_EQ(e.Servidores->size(), 2u);
  EXPECT_EQ((*e.Servidores)[0].Nome, "1");
  EXPECT_TRUE((*e.Servidores)[0].EmUso);
  EXPECT_EQ((*e.Servidores)[1].Nome, "2");
  // Closes the duplicator that usarConta started, before the fixture's App goes away.
  app->dup->fechar();
}

}  // namespace
