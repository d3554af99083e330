// Route priority on real interfaces: a "PC" namespace with three links, each a veth
// pair towards an "internet" namespace with its own default route.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/json.h"
#include "prioridade/prioridade.h"

using namespace varsolin;

namespace {

// Runs through sh -c, so the shell splits the string; a failed ASSERT here returns only from ip,
// and the calling test goes on with the failure recorded.
void ip(const std::string& comando) {
  auto r = teste::rodar({"sh", "-c", "ip " + comando});
  ASSERT_EQ(r.status, 0) << "ip " << comando << ": " << r.erros;
}

// Two namespaces of our own, removed even when the test fails.
struct Bancada {
  // The process id in the names keeps namespaces of parallel runs apart.
  std::string pc = "vprio-pc-" + std::to_string(::getpid());
  std::string net = "vprio-net-" + std::to_string(::getpid());
  Bancada() {
    ip("netns add " + pc);
    ip("netns add " + net);
    ip("-n " + pc + " link set lo up");
  }
  ~Bancada() {
    teste::rodar({"ip", "netns", "del", pc});
    teste::rodar({"ip", "netns", "del", net});
  }
  void link(const std::string& nome, int sub, int metrica) {
    std::string s = std::to_string(sub);
    ip("-n " + pc + " link add " + nome + " type veth peer name " + nome + "p netns " + net);
    ip("-n " + pc + " addr add 10.77." + s + ".1/24 dev " + nome);
    ip("-n " + net + " addr add 10.77." + s + ".2/24 dev " + nome + "p");
    ip("-n " + pc + " link set " + nome + " up");
    ip("-n " + net + " link set " + nome + "p up");
    ip("-n " + pc + " route add default via 10.77." + s + ".2 dev " + nome + " metric " +
       std::to_string(metrica));
  }
  // Runs f on a thread that lives in the PC namespace (netns is per thread).
  template <class F>
  void noPc(F f) {
    // f is captured by reference and the thread is joined before noPc returns; a failed ASSERT
    // ends only the thread's lambda, before f runs.
    std::thread t([&] {
      int fd = ::open(("/run/netns/" + pc).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
      ::close(fd);
      f();
    });
    t.join();
  }
  // dev -> (metric, protocol) of the default routes of one family.
  std::map<std::string, std::pair<int, std::string>> rotas(const char* familia) {
    auto r = teste::rodar({"ip", familia, "-n", pc, "-j", "route", "show", "default"});
    std::map<std::string, std::pair<int, std::string>> m;
    auto j = lerJson(r.saida);
    if (!j) return m;
    // A missing metric reads as 0, and a second default route on the same device overwrites the
    // first entry.
    for (auto& e : *j) m[e.value("dev", "")] = {e.value("metric", 0), e.value("protocol", "")};
    return m;
  }
  std::map<std::string, int> metricas(const char* familia = "-4") {
    std::map<std::string, int> m;
    for (auto& [dev, v] : rotas(familia)) m[dev] = v.first;
    return m;
  }
};

infoLink linkDe(const std::string& nome, const std::string& tipo) {
  infoLink l;
  l.id = nome;
  l.nome = nome;
  l.tipo = tipo;
  l.luid = 0;
  return l;
}

}  // namespace

TEST(PrioridadeRaiz, MetricasNaOrdemEDevolvidas) {
  Bancada b;
  // B starts with the lowest metric, so the expected order by kind (cable, Wi-Fi, mobile) differs
  // from the system's own.
  b.link("vA", 1, 300);  // cable
  b.link("vB", 2, 100);  // Wi-Fi
  b.link("vC", 3, 200);  // mobile
  // IPv6 on A only: a family that B and C do not use is left alone there.
  ip("-n " + b.pc + " -6 addr add fd77:1::1/64 dev vA nodad");
  ip("-n " + b.net + " -6 addr add fd77:1::2/64 dev vAp nodad");
  ip("-n " + b.pc + " -6 route add default via fd77:1::2 dev vA metric 400");
  teste::PastaTemporaria dados;
  fs::path pasta = fs::path(dados.caminho()) / "Varsolin";
  ASSERT_TRUE(criarPastas(pasta));
  fs::path arquivo = pasta / "internets.json";

  // Given in reverse kind order; LUIDs are filled inside the PC namespace because if_nametoindex
  // resolves names in the calling thread's namespace.
  std::vector<infoLink> links{linkDe("vC", "celular"), linkDe("vB", "wifi"), linkDe("vA", "cabo")};
  b.noPc([&] {
    for (auto& l : links) l.luid = ::if_nametoindex(l.id.c_str());
    Prioridade p = novaPrioridade(arquivo);
    p.ordenar(links);
    p.aplicar(links);
  });
  // The place sets the metric: first 5, second 10, third 15, and vA's IPv6 route follows vA's
  // place.
  EXPECT_EQ(b.metricas(), (std::map<std::string, int>{{"vA", 5}, {"vB", 10}, {"vC", 15}}));
  EXPECT_EQ(b.metricas("-6"), (std::map<std::string, int>{{"vA", 5}}));
  for (auto& [dev, v] : b.rotas("-4")) EXPECT_NE(v.second, "boot") << dev << " is ours now";
  auto gravado = lerJson(lerArquivo(arquivo).value_or(""));
  ASSERT_TRUE(gravado);
  EXPECT_EQ((*gravado)["original"]["vA/4"]["metrica"], 300);
  EXPECT_EQ((*gravado)["original"]["vA/6"]["metrica"], 400);
  EXPECT_EQ((*gravado)["original"]["vA/6"]["automatica"], true);
  // Records are keyed "dev/4" or "dev/6"; vB has no IPv6 route, so there is no vB/6.
  EXPECT_FALSE((*gravado)["original"].contains("vB/6"));

  b.noPc([&] {
    Prioridade p = novaPrioridade(arquivo);
    p.tornarPrincipal("vC", links);
    p.ordenar(links);
    p.aplicar(links);
  });
  // With vC made main the order is vC, vA, vB, and 5, 10, 15 follow that order.
  EXPECT_EQ(b.metricas(), (std::map<std::string, int>{{"vA", 10}, {"vB", 15}, {"vC", 5}}));
  gravado = lerJson(lerArquivo(arquivo).value_or(""));
  EXPECT_EQ((*gravado)["ordem"], Json({"vC", "vA", "vB"}));
  EXPECT_EQ((*gravado)["original"]["vC/4"]["metrica"], 200) << "the first setting is kept";

  // Nothing differs now: no route and no file is written.
  ASSERT_TRUE(apagarArquivo(arquivo));
  // The same order built by hand with the file deleted: gravar is replaced so any write fails the
  // test, and the file must not come back.
  auto antes = b.rotas("-4");
  b.noPc([&] {
    Prioridade p;
    p.arquivo = arquivo;
    p.Ordem = {"vC", "vA", "vB"};
    p.sistema.gravar = [](std::uint64_t, Familia, MetricaInterface) -> Resultado<> {
      ADD_FAILURE() << "a row was written";
      return {};
    };
    p.ordenar(links);
    p.aplicar(links);
  });
  EXPECT_FALSE(fs::exists(arquivo));
  EXPECT_EQ(b.rotas("-4"), antes);

  // Put the file back as it was and restore through the program itself.
  b.noPc([&] {
    // The file gets back the metrics from before the bench's first change, so the program's own
    // restore has them to put back.
    Prioridade p = novaPrioridade(arquivo);
    p.Ordem = {"vC", "vA", "vB"};
    p.Original = {{"vA/4", {true, 300}}, {"vA/6", {true, 400}}, {"vB/4", {true, 100}}, {"vC/4", {true, 200}}};
    p.salvar();
  });
  // LOCALAPPDATA points the program at the temporary Varsolin folder; empty DISPLAY and
  // WAYLAND_DISPLAY keep it off any display.
  auto r = teste::rodar({"ip", "netns", "exec", b.pc, VARSOLIN_EXE, "--restaurar-rede"},
                        {{"LOCALAPPDATA", dados.caminho()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.erros.ends_with("Prioridade das internets devolvida para o automático do Windows.\n"))
      << r.erros;
  EXPECT_EQ(b.metricas(), (std::map<std::string, int>{{"vA", 300}, {"vB", 100}, {"vC", 200}}));
  EXPECT_EQ(b.metricas("-6"), (std::map<std::string, int>{{"vA", 400}}));
  for (auto& [dev, v] : b.rotas("-4")) EXPECT_NE(v.second, "86") << dev << " is automatic again";
  // After a restore the file holds a null order and no records.
  EXPECT_EQ(lerArquivo(arquivo).value_or(""), "{\n  \"ordem\": null,\n  \"original\": {}\n}");
}
