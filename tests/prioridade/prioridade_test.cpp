/*
 * Checks Prioridade's ordering, metric writes, restore and file reading against SistemaFalso, an
 * in-memory table of interface rows keyed by LUID and address family whose ler, gravar and
 * adaptadores functions are plugged into Prioridade::sistema. Banco pairs a temporary
 * internets.json with such a Prioridade, so each write is counted, writes can be refused per LUID,
 * and the adapter list can be made to fail. The tests call ordenar, then aplicar; tornarPrincipal
 * and salvar store the order and the first-seen metrics in the file, and restaurar writes those
 * back and empties it. Logged errors are checked by capturing stderr.
 */
#include "prioridade/prioridade.h"

#include <gtest/gtest.h>

#include <set>

#include "apoio/arquivos.h"
#include "apoio/processo.h"
#include "base/arquivos.h"

using namespace varsolin;

namespace {

// The name is "nome de " plus the id, which is how a link shows up in the log lines checked below.
infoLink umLink(const std::string& id, const std::string& tipo, std::uint64_t luid = 0) {
  infoLink l;
  l.id = id;
  l.tipo = tipo;
  l.luid = luid;
  l.nome = "nome de " + id;
  return l;
}

std::vector<std::string> ids(const std::vector<infoLink>& links) {
  std::vector<std::string> r;
  for (const auto& l : links) r.push_back(l.id);
  return r;
}

// The adapters' rows as the OS would hold them, with every write counted.
struct SistemaFalso {
  // A missing key means the family is off for that adapter: ler fails for it and gravar refuses
  // it.
  std::map<std::pair<std::uint64_t, Familia>, MetricaInterface> linhas;
  std::vector<Adaptador> adaptadores;
  std::set<std::uint64_t> recusaGravar;
  bool listaFalha = false;
  int gravacoes = 0;

  MetricaInterface linha(std::uint64_t luid, Familia f) { return linhas.at({luid, f}); }

  SistemaMetricas sistema() {
    SistemaMetricas s;
    s.ler = [this](std::uint64_t luid, Familia f) -> Resultado<MetricaInterface> {
      auto it = linhas.find({luid, f});
      if (it == linhas.end()) return falha("element not found", 1168);
      return it->second;
    };
    s.gravar = [this](std::uint64_t luid, Familia f, MetricaInterface m) -> Resultado<> {
      // Counted before any refusal, so failed attempts count as writes too.
      gravacoes++;
      if (recusaGravar.count(luid) || !linhas.count({luid, f})) return falha("acesso negado", 5);
      linhas[{luid, f}] = m;
      return {};
    };
    s.adaptadores = [this]() -> Resultado<std::vector<Adaptador>> {
      if (listaFalha) return falha("lista indisponivel", 8);
      return adaptadores;
    };
    return s;
  }
};

struct Banco {
  teste::PastaTemporaria pasta;
  fs::path arquivo = fs::path(pasta.caminho()) / "internets.json";
  SistemaFalso so;
  Prioridade nova() {
    Prioridade p = novaPrioridade(arquivo);
    p.sistema = so.sistema();
    return p;
  }
  std::string texto() { return lerArquivo(arquivo).value_or("<ausente>"); }
};

}  // namespace

// Names in Ordem come first, in Ordem's order; the rest follow by kind (cable, then Wi-Fi, then
// mobile), keeping their given order within a kind. In the first case that gives c1, c2, then w1,
// w2, then m.
TEST(Prioridade, OrdenarPorEscolhaDepoisPorTipo) {
  struct Caso {
    const char* nome;
    std::vector<std::string> ordem;
    std::vector<infoLink> links;
    std::vector<std::string> esperado;
  } casos[] = {
      {"kind order, stable within a kind",
       {},
       {umLink("m", "celular"), umLink("w1", "wifi"), umLink("c1", "cabo"), umLink("w2", "wifi"),
        umLink("c2", "cabo")},
       {"c1", "c2", "w1", "w2", "m"}},
      {"an unknown kind ranks as cable", {}, {umLink("w", "wifi"), umLink("x", "satelite")}, {"x", "w"}},
      {"named links first, whatever their kinds",
       {"m", "w"},
       {umLink("c", "cabo"), umLink("w", "wifi"), umLink("m", "celular")},
       {"m", "w", "c"}},
      {"the first occurrence counts",
       {"b", "a", "b"},
       {umLink("a", "cabo"), umLink("b", "cabo")},
       {"b", "a"}},
      {"absent names take no place", {"sumiu", "w"}, {umLink("c", "cabo"), umLink("w", "wifi")}, {"w", "c"}},
  };
  // A default Prioridade is enough here, with no file and no system set.
  for (auto& c : casos) {
    Prioridade p;
    p.Ordem = c.ordem;
    p.ordenar(c.links);
    EXPECT_EQ(ids(c.links), c.esperado) << c.nome;
  }
}

// The chosen name moves to the front and the rest keep their relative order, even names absent
// from the current links: in case two, C, A, B with B chosen gives B, A, C.
TEST(Prioridade, TornarPrincipal) {
  struct Caso {
    std::vector<std::string> antes;
    std::string escolhido;
    std::vector<infoLink> links;
    std::vector<std::string> depois;
  } casos[] = {
      {{}, "C", {umLink("A", "cabo"), umLink("B", "wifi"), umLink("C", "celular")}, {"C", "A", "B"}},
      // Links that are absent now keep their place behind the present ones.
      {{"C", "A", "B"}, "B", {umLink("A", "cabo"), umLink("B", "wifi")}, {"B", "A", "C"}},
      {{"X", "Y"}, "Y", {}, {"Y", "X"}},
  };
  for (auto& c : casos) {
    Banco b;
    Prioridade p = b.nova();
    p.Ordem = c.antes;
    p.tornarPrincipal(c.escolhido, c.links);
    EXPECT_EQ(p.Ordem, c.depois);
    EXPECT_EQ(novaPrioridade(b.arquivo).Ordem, c.depois) << "saved at once";
  }
}

// A, B, C have LUIDs 1, 2, 3; after ordering, every family a link has takes the metric of its
// place, 5, 10 or 15, and stops being automatic.
TEST(Prioridade, AplicarMetricasNaOrdemERegistrarUmaVez) {
  Banco b;
  // A: cable, both families, automatic; B: Wi-Fi, fixed at 50, IPv4 only; C: mobile.
  b.so.linhas = {{{1, Familia::ipv4}, {true, 25}},
                 {{1, Familia::ipv6}, {true, 30}},
                 {{2, Familia::ipv4}, {false, 50}},
                 {{3, Familia::ipv4}, {true, 40}},
                 {{3, Familia::ipv6}, {true, 45}}};
  std::vector<infoLink> links{umLink("C", "celular", 3), umLink("B", "wifi", 2), umLink("A", "cabo", 1)};
  Prioridade p = b.nova();
  p.ordenar(links);
  p.aplicar(links);
  EXPECT_EQ(ids(links), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(b.so.linha(1, Familia::ipv4), (MetricaInterface{false, 5}));
  EXPECT_EQ(b.so.linha(1, Familia::ipv6), (MetricaInterface{false, 5}));
  EXPECT_EQ(b.so.linha(2, Familia::ipv4), (MetricaInterface{false, 10}));
  EXPECT_EQ(b.so.linha(3, Familia::ipv4), (MetricaInterface{false, 15}));
  EXPECT_FALSE(b.so.linhas.contains(std::pair{std::uint64_t(2), Familia::ipv6}))
      << "a family that is off stays off";
  // The file keeps each row as read before the change, keyed id/family and in alphabetical order
  // as shown; the empty order is written as null.
  EXPECT_EQ(b.texto(),
            "{\n"
            "  \"ordem\": null,\n"
            "  \"original\": {\n"
            "    \"A/4\": {\n      \"automatica\": true,\n      \"metrica\": 25\n    },\n"
            "    \"A/6\": {\n      \"automatica\": true,\n      \"metrica\": 30\n    },\n"
            "    \"B/4\": {\n      \"automatica\": false,\n      \"metrica\": 50\n    },\n"
            "    \"C/4\": {\n      \"automatica\": true,\n      \"metrica\": 40\n    },\n"
            "    \"C/6\": {\n      \"automatica\": true,\n      \"metrica\": 45\n    }\n"
            "  }\n"
            "}");
  EXPECT_TRUE(teste::soDoDono(b.arquivo));

  // Nothing differs: no row and no file is written.
  ASSERT_TRUE(apagarArquivo(b.arquivo));
  // Every row already matches its place, so the second aplicar writes no row and does not recreate
  // the deleted file.
  int antes = b.so.gravacoes;
  p.aplicar(links);
  EXPECT_EQ(b.so.gravacoes, antes);
  EXPECT_EQ(b.texto(), "<ausente>");

  // C becomes the main link: the records keep the settings from before the first change.
  p.tornarPrincipal("C", links);
  p.ordenar(links);
  p.aplicar(links);
  EXPECT_EQ(ids(links), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(b.so.linha(3, Familia::ipv4).metrica, 5u);
  EXPECT_EQ(b.so.linha(1, Familia::ipv4).metrica, 10u);
  EXPECT_EQ(b.so.linha(2, Familia::ipv4).metrica, 15u);
  Prioridade lida = novaPrioridade(b.arquivo);
  EXPECT_EQ(lida.Ordem, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(lida.Original["A/4"], (metricaOriginal{true, 25}));
  EXPECT_EQ(lida.Original["C/4"], (metricaOriginal{true, 40}));
}

// LUID 7 has a row but each write to it is refused; the failure is only logged and remembered
// nowhere, so the second aplicar tries again, giving two attempts.
TEST(Prioridade, FalhaAoGravarTentaDeNovoNaProxima) {
  Banco b;
  b.so.linhas = {{{7, Familia::ipv4}, {true, 20}}};
  b.so.recusaGravar = {7};
  std::vector<infoLink> links{umLink("A", "cabo", 7)};
  Prioridade p = b.nova();
  testing::internal::CaptureStderr();
  p.aplicar(links);
  p.aplicar(links);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.so.gravacoes, 2);
  EXPECT_NE(log.find(" prioridade nome de A: acesso negado\n"), std::string::npos) << log;
  EXPECT_EQ(p.Original["A/4"], (metricaOriginal{true, 20})) << "recorded before the failed write";
}

TEST(Prioridade, RestaurarDevolveEEsquece) {
  Banco b;
  b.so.linhas = {
      {{1, Familia::ipv4}, {true, 25}}, {{2, Familia::ipv4}, {false, 50}}, {{3, Familia::ipv4}, {true, 9}}};
  b.so.adaptadores = {{"A", "Cabo", 1}, {"B", "Sem fio", 2}, {"D", "", 4}, {"Q", "Qualquer", 3}};
  std::vector<infoLink> links{umLink("A", "cabo", 1), umLink("B", "wifi", 2)};
  Prioridade p = b.nova();
  p.tornarPrincipal("B", links);
  p.ordenar(links);
  p.aplicar(links);
  // A record of an adapter that is gone now, and one whose restore fails.
  p.Original["Z/4"] = {true, 1};
  // Z matches no adapter in the list; D does, but LUID 4 has no row, so its write is refused and
  // logged while the rest of the restore goes on.
  p.Original["D/6"] = {true, 2};
  p.salvar();

  Prioridade r = b.nova();
  ASSERT_EQ(r.Ordem, (std::vector<std::string>{"B", "A"}));
  testing::internal::CaptureStderr();
  // Succeeds despite D's refusal: each recorded row is written back and both the order and the
  // records are cleared, on disk and in memory.
  ASSERT_TRUE(r.restaurar());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.so.linha(1, Familia::ipv4), (MetricaInterface{true, 25})) << "automatic again";
  EXPECT_EQ(b.so.linha(2, Familia::ipv4), (MetricaInterface{false, 50}));
  EXPECT_EQ(b.so.linha(3, Familia::ipv4), (MetricaInterface{true, 9})) << "never recorded, never touched";
  EXPECT_NE(log.find(" restaurando : acesso negado\n"), std::string::npos) << log;
  EXPECT_EQ(b.texto(), "{\n  \"ordem\": null,\n  \"original\": {}\n}");
  EXPECT_TRUE(r.Ordem.empty());
  EXPECT_TRUE(r.Original.empty());
}

// Without the adapter list no record can be matched, so restaurar returns the list's error, writes
// nothing and leaves the records and the file byte for byte as they were.
TEST(Prioridade, RestaurarSemListaNaoMudaNada) {
  Banco b;
  b.so.linhas = {{{1, Familia::ipv4}, {false, 5}}};
  b.so.listaFalha = true;
  ASSERT_TRUE(
      escreverArquivo(b.arquivo, R"({"ordem":["A"],"original":{"A/4":{"automatica":true,"metrica":25}}})"));
  Prioridade p = b.nova();
  auto r = p.restaurar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "lista indisponivel");
  EXPECT_EQ(b.so.gravacoes, 0);
  EXPECT_EQ(p.Original.size(), 1u);
  EXPECT_EQ(b.texto(), R"({"ordem":["A"],"original":{"A/4":{"automatica":true,"metrica":25}}})");
}

// A missing file, null or null fields give empty state silently, unknown keys are ignored, a
// missing automatica reads false and a missing metrica 0. Broken JSON or a non-object is logged
// and gives empty state; a bad ordem loses only the order, and a metrica below 0 or at 4294967296
// (2^32) loses the records but keeps the order.
TEST(Prioridade, LeituraDoArquivo) {
  struct Caso {
    const char* conteudo;  // nullptr: no file
    std::vector<std::string> ordem;
    std::map<std::string, metricaOriginal> original;
    bool loga;
  } casos[] = {
      {nullptr, {}, {}, false},
      {"null", {}, {}, false},
      {R"({"ordem":null,"original":null})", {}, {}, false},
      {R"({"outro":1,"ordem":["x","y"]})", {"x", "y"}, {}, false},
      {R"({"original":{"a/4":{"metrica":7},"a/6":{"automatica":true}}})",
       {},
       {{"a/4", {false, 7}}, {"a/6", {true, 0}}},
       false},
      {"{\"ordem\":[", {}, {}, true},
      {"[1,2]", {}, {}, true},
      // A damaged order does not cost the records that lead back to the adapters' own metrics.
      {R"({"ordem":5,"original":{"a/4":{"automatica":true,"metrica":3}}})", {}, {{"a/4", {true, 3}}}, true},
      {R"({"ordem":["x"],"original":{"a/4":{"metrica":-1}}})", {"x"}, {}, true},
      {R"({"ordem":["x"],"original":{"a/4":{"metrica":4294967296}}})", {"x"}, {}, true},
  };
  for (auto& c : casos) {
    Banco b;
    if (c.conteudo) {
      ASSERT_TRUE(escreverArquivo(b.arquivo, c.conteudo));
    }
    testing::internal::CaptureStderr();
    Prioridade p = novaPrioridade(b.arquivo);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.arquivo, b.arquivo);
    EXPECT_EQ(p.Ordem, c.ordem) << (c.conteudo ? c.conteudo : "no file");
    EXPECT_EQ(p.Original, c.original) << (c.conteudo ? c.conteudo : "no file");
    EXPECT_EQ(log.find(" prioridade: ") != std::string::npos, c.loga) << log;
  }
}

// The file's folder does not exist, so saving fails and is logged, yet the recorded original stays
// in p.Original.
TEST(Prioridade, ArquivoQueNaoPodeSerEscritoFicaNaMemoria) {
  Banco b;
  b.so.linhas = {{{1, Familia::ipv4}, {true, 25}}};
  Prioridade p = b.nova();
  p.arquivo = fs::path(b.pasta.caminho()) / "nao-existe" / "internets.json";
  testing::internal::CaptureStderr();
  p.aplicar({umLink("A", "cabo", 1)});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" prioridade: "), std::string::npos) << log;
  EXPECT_EQ(p.Original["A/4"], (metricaOriginal{true, 25}));
}
