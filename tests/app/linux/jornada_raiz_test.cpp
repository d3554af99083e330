// A player's session, end to end, through the real window: the built program on a PC
// with three links (cable, Wi-Fi, a phone on USB), the relay stand-in forwarding to a
// relay-side WireGuard peer, the game server behind it, and the game stand-in started
// from a path that game detection recognises. The test uses the window only, with the
// mouse and the keyboard of an X server of its own: it enters an access code, turns
// protection on, plays while links fail and a relay server falls silent, makes the
// Wi-Fi the main link, runs the ping test and turns protection off. It checks what a
// player or a support person can see: the game's connection, the log, the data
// folder's files and the window. Screenshots of every step go to build/capturas/jornada/.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <future>
#include <sstream>

#include "apoio/bancada.h"
#include "apoio/lado_do_rele.h"
#include "apoio/linux/filhos.h"
#include "apoio/linux/programa.h"
#include "apoio/linux/tela.h"
#include "apoio/processo.h"
#include "base/configuracao.h"
#include "base/cripto.h"
#include "base/json.h"
#include "rele_ficticio.h"

using namespace varsolin;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr int JOGO_S = 80;  // the game session, from its connection on
// On the game's login screen first: "aberto", long enough to be seen on a loaded machine.
constexpr int LOGIN_DO_JOGO_S = 8;
constexpr int PERDA_PORCENTO = 20;

// Where things are in the page's layout, in window pixels at 1000×720 (the window's
// size; the X server has no window manager to change it).
struct Ponto {
  int x, y;
};
constexpr Ponto LINK_CODIGO{500, 574};       // login: "Tenho um código de ativação"
constexpr Ponto CAMPO_CODIGO{500, 354};      // code mode: the code field
constexpr Ponto BOTAO_GRANDE{190, 164};      // main screen: the big button
constexpr Ponto TORNAR_PRINCIPAL{666, 421};  // second link card's "Tornar principal"
constexpr Ponto PAINEL_DIREITO{690, 400};    // over the right pane, for the wheel
constexpr Ponto TESTAR_AGORA{896, 315};      // "Testar agora", once the right pane is scrolled to its end
constexpr Ponto REPOUSO{990, 60};            // the header's right edge: no tooltip
// The game card: its icon, and its title and line.
constexpr int ICONE_X = 36, ICONE_Y = 374, ICONE_LADO = 32;
constexpr int TEXTO_X = 78, TEXTO_Y = 360, TEXTO_L = 270, TEXTO_A = 52;

bool contem(const std::string& s, std::string_view parte) { return s.find(parte) != std::string::npos; }

// Pixels of a region in a picture that are near a colour (ImageMagick).
long pixelsDaCor(const std::string& png, int x, int y, int l, int a, const std::string& cor) {
  auto r = teste::rodar(
      {"convert", png, "-crop",
       std::to_string(l) + "x" + std::to_string(a) + "+" + std::to_string(x) + "+" + std::to_string(y),
       "+repage", "-fuzz", "12%", "-fill", "black", "+opaque", cor, "-fill", "white", "-opaque", cor,
       "-format", "%[fx:round(mean*w*h)]", "info:"});
  return r.status == 0 ? std::atol(r.saida.c_str()) : -1;
}

// Pixels that differ between the same region of two pictures.
long diferenca(const std::string& a, const std::string& b, int x, int y, int l, int al) {
  std::string g = "[" + std::to_string(l) + "x" + std::to_string(al) + "+" + std::to_string(x) + "+" +
                  std::to_string(y) + "]";
  auto r = teste::rodar({"compare", "-metric", "AE", "-fuzz", "8%", a + g, b + g, "null:"});
  return std::atol(r.erros.c_str());  // compare writes its figure to standard error
}

// Resident memory (kB) of a process, from /proc.
long residenteKb(int pid) {
  auto s = lerArquivo("/proc/" + std::to_string(pid) + "/status").value_or("");
  auto p = s.find("VmRSS:");
  return p == std::string::npos ? 0 : std::atol(s.c_str() + p + 6);
}
// CPU time (user + system, ms) of a process, from /proc/PID/stat.
long cpuMs(int pid) {
  auto s = lerArquivo("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto f = s.rfind(')');
  if (f == std::string::npos) return 0;
  std::istringstream in(s.substr(f + 2));
  std::string campo;
  long u = 0, k = 0;
  for (int i = 3; i <= 15 && in >> campo; i++) {
    if (i == 14) u = std::atol(campo.c_str());
    if (i == 15) k = std::atol(campo.c_str());
  }
  return (u + k) * 1000 / ::sysconf(_SC_CLK_TCK);
}
// The window's process (the program's child) and WebKit's processes below it.
std::vector<int> processosDaJanela(int programa) {
  auto janela = teste::filhoRodando(programa, "varsolin-janela");
  if (!janela) return {};
  std::vector<int> r{*janela};
  for (int f : teste::filhos(*janela))
    if (contem(teste::executavelDe(f), "WebKit")) r.push_back(f);
  return r;
}

class Jornada : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the bench needs root";
    ASSERT_TRUE(tela.ok());
    fs::create_directories(capturas);
    using teste::Fingir;
    auto b = teste::Bancada::criar({{"cabo0", 10, true, false, Fingir::nada},
                                    {"wlan0", 20, true, false, Fingir::wifi},
                                    {"usb0", 30, true, false, Fingir::celularRndis}});
    ASSERT_TRUE(b) << b.error().texto;
    bancada = std::move(*b);
    auto servidores = configuracao::servidores();
    ASSERT_EQ(servidores.size(), 2u);
    for (auto& s : servidores)
      ASSERT_EQ(
          teste::rodar({"ip", "-n", bancada->internet(), "addr", "add", textoIp(s.ip) + "/32", "dev", "lo"})
              .status,
          0);
    // The code's relay key is the relay-side WireGuard peer's.
    auto k = cripto::novaChaveX25519();
    ASSERT_TRUE(k);
    privadaRele = *k;
    rele::Codigo ana{
        "ABCDEFGH",         "Ana Souza",     41,
        "5e171e1ac0ffee42", "10.66.0.41/32", cripto::base64(*cripto::chavePublicaX25519(privadaRele))};
    ASSERT_TRUE(bancada->executar(bancada->internet(), [&] {
      rele::Opcoes o;
      o.enderecos = {servidores[0], servidores[1]};
      o.codigos = {ana};
      o.parWireGuard = teste::LadoDoRele::parWireGuard;
      auto r = rele::ReleFicticio::iniciar(o);
      if (r) rele = std::move(*r);
    }));
    ASSERT_TRUE(rele);
    // The game, installed where a player's Tibia lives.
    jogo = fs::path(a.dados.caminho()) / "Jogos" / "Tibia" / "bin" / "client";
    fs::create_directories(jogo.parent_path());
    fs::copy_file(VARSOLIN_JOGO_TESTE, jogo);
  }

  void TearDown() override {
    if (programa) programa->terminar();
    lado.reset();
    rele.reset();
    if (!bancada) return;
    for (auto& ns : {bancada->pc(), bancada->internet()})
      EXPECT_EQ(teste::rodar({"ip", "netns", "pids", ns}).saida, "") << "processes left in " << ns;
  }

  std::vector<std::string> naPc(const std::vector<std::string>& args) const {
    return bancada->comando(bancada->pc(), args);
  }
  bool noLog(std::string_view parte, std::chrono::seconds limite = 30s) {
    return teste::esperarAte([&] { return contem(a.log(), parte); }, limite);
  }
  // A picture of the window, kept for people to look at; its path.
  std::string foto(const std::string& nome) {
    auto arquivo = (capturas / (std::to_string(++fotos) + "-" + nome + ".png")).string();
    EXPECT_TRUE(tela.fotografar(janela, arquivo)) << nome;
    return arquivo;
  }
  // Waits until the page has drawn the next snapshot (it polls once a second).
  static void umaVolta() { std::this_thread::sleep_for(2s); }
  // A click, then the pointer rests where it covers nothing.
  bool clicar(Ponto p) { return tela.clicar(janela, p.x, p.y) && tela.mover(janela, REPOUSO.x, REPOUSO.y); }

  // The game card as the player reads it: the green shield is "protegido"; otherwise
  // the card's text tells "aberto" from "fechado" (same controller icon).
  std::string cartaoDoJogo(const std::string& png, const std::string& fechado) {
    if (pixelsDaCor(png, ICONE_X, ICONE_Y, ICONE_LADO, ICONE_LADO, "#2ff0a3") > 20) return "protegido";
    return diferenca(png, fechado, TEXTO_X, TEXTO_Y, TEXTO_L, TEXTO_A) > 200 ? "aberto" : "fechado";
  }

  teste::Tela tela;
  teste::AmbientePrograma a;
  fs::path capturas = fs::path(VARSOLIN_EXE).parent_path() / "capturas" / "jornada";
  int fotos = 0;
  std::unique_ptr<teste::Bancada> bancada;
  std::unique_ptr<rele::ReleFicticio> rele;
  std::unique_ptr<teste::LadoDoRele> lado;
  cripto::Chave privadaRele{};
  fs::path jogo;
  std::unique_ptr<teste::Processo> programa;
  std::string janela;
};

}  // namespace

TEST_F(Jornada, UmaSessaoDeJogoPelaJanela) {
  fs::remove_all(capturas);
  fs::create_directories(capturas);
  auto vars = a.vars();
  vars["DISPLAY"] = tela.display();
  vars["VARSOLIN_SUBSTITUTO"] = "wireguard";  // the embedded engine stand-in carries WireGuard
  programa = std::make_unique<teste::Processo>(naPc({VARSOLIN_EXE}), vars);
  janela = tela.janela("Varsolin", 60s);
  ASSERT_FALSE(janela.empty()) << a.log();
  std::this_thread::sleep_for(3s);
  foto("login");

  // The login screen: "Tenho um código de ativação", the code, Enter.
  ASSERT_TRUE(clicar(LINK_CODIGO));
  umaVolta();
  ASSERT_TRUE(tela.clicar(janela, CAMPO_CODIGO.x, CAMPO_CODIGO.y));
  ASSERT_TRUE(tela.digitar("abcd efgh"));
  foto("codigo");
  ASSERT_TRUE(tela.tecla("Return"));
  ASSERT_TRUE(noLog("evento: Código ativado. Bem-vindo, Ana Souza!")) << a.log();
  umaVolta();
  auto desligado = foto("principal-desligado");

  // The relay side of the tunnel learns the key that the PC made at enrolment.
  auto conta = a.carregarConta();
  ASSERT_TRUE(conta) << conta.error().texto;
  auto publicaPc = cripto::chavePublicaX25519(conta->chavePrivada);
  ASSERT_TRUE(publicaPc);
  auto l = teste::LadoDoRele::criar(*bancada, {privadaRele, *publicaPc, conta->Endereco}, VARSOLIN_SUBSTITUTO,
                                    VARSOLIN_JOGO_TESTE);
  ASSERT_TRUE(l) << l.error().texto;
  lado = std::move(*l);

  // The big button; protection comes on.
  int alvo = programa->pid();  // "ip netns exec" runs it in its own place
  auto clique = Relogio::now();
  ASSERT_TRUE(clicar(BOTAO_GRANDE));
  ASSERT_TRUE(noLog("evento: Ligado. Pode entrar no Tibia.", 60s)) << a.log();
  auto ateLigado = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - clique).count();
  auto ligadoEm = Relogio::now();
  long cpuInicio = cpuMs(alvo);
  umaVolta();
  auto fechado = foto("ligado");

  // The game: on its login screen first, then one connection for the whole session.
  auto inicioJogo = Relogio::now();
  auto partida = std::async(std::launch::async, [&] {
    return teste::rodar(
        naPc({jogo.string(), "cliente", textoIp(teste::LadoDoRele::jogo.ip), "7171", std::to_string(JOGO_S)}),
        {{"JOGO_TESTE_ESPERA", std::to_string(LOGIN_DO_JOGO_S)}}, std::chrono::seconds(JOGO_S + 90));
  });
  std::vector<std::string> estados;
  ASSERT_TRUE(teste::esperarAte(
      [&] {
        auto e = cartaoDoJogo(foto("jogo"), fechado);
        if (estados.empty() || estados.back() != e) estados.push_back(e);
        return e == "protegido";
      },
      40s))
      << "the game card never showed the game protected";
  // The first picture may come before the game started.
  if (!estados.empty() && estados.front() == "fechado") estados.erase(estados.begin());
  EXPECT_EQ(estados, (std::vector<std::string>{"aberto", "protegido"}));
  auto conectado = inicioJogo + std::chrono::seconds(LOGIN_DO_JOGO_S);

  // The Wi-Fi becomes the main link.
  ASSERT_TRUE(clicar(TORNAR_PRINCIPAL));
  ASSERT_TRUE(noLog("evento: Wi-Fi agora é a internet principal.")) << a.log();
  auto internets = lerArquivo(a.pasta() / "internets.json").value_or("");
  EXPECT_TRUE(contem(internets, "wlan0")) << internets;
  umaVolta();
  foto("wifi-principal");

  // The ping test, at the bottom of the right pane.
  ASSERT_TRUE(tela.rolar(janela, PAINEL_DIREITO.x, PAINEL_DIREITO.y, 10));
  umaVolta();
  foto("rolado");
  ASSERT_TRUE(clicar(TESTAR_AGORA));
  ASSERT_TRUE(noLog("teste de ping (", 30s)) << a.log();
  umaVolta();
  foto("teste-de-ping");
  ASSERT_TRUE(tela.rolar(janela, PAINEL_DIREITO.x, PAINEL_DIREITO.y, -10));

  // The faults, in seconds from here; the game plays on until well after the last.
  auto inicioRoteiro = Relogio::now();
  ASSERT_LT(inicioRoteiro, conectado + 35s)
      << "the steps before the faults took too long for the game's session";
  struct Falha {
    int em;
    std::function<Resultado<void>()> fazer;
    std::string nome;
  };
  Relogio::time_point silencio{};
  std::vector<Falha> roteiro{
      {0, [&] { return bancada->cortar(0); }, "cabo-cortado"},
      {5, [&] { return bancada->restaurar(0); }, "cabo-volta"},
      {8, [&] { return bancada->cortar(1); }, "wifi-cortado"},
      {13, [&] { return bancada->restaurar(1); }, "wifi-volta"},
      {16, [&] { return bancada->cortar(2); }, "celular-cortado"},
      {21, [&] { return bancada->restaurar(2); }, "celular-volta"},
      {24,
       [&] {
         for (std::size_t i = 0; i < 3; i++)
           if (auto r = bancada->perda(i, PERDA_PORCENTO); !r) return r;
         return Resultado<void>{};
       },
       "perda"},
      {32,
       [&] {
         for (std::size_t i = 0; i < 3; i++)
           if (auto r = bancada->restaurar(i); !r) return r;
         return Resultado<void>{};
       },
       "sem-perda"},
      {35,
       [&] {
         silencio = Relogio::now();
         rele->silenciar(0, true);
         return Resultado<void>{};
       },
       "servidor-0-mudo"},
  };
  for (auto& f : roteiro) {
    std::this_thread::sleep_until(inicioRoteiro + std::chrono::seconds(f.em));
    auto r = f.fazer();
    EXPECT_TRUE(r) << f.nome << ": " << r.error().texto;
    std::this_thread::sleep_for(1500ms);
    foto(f.nome);
  }
  ASSERT_TRUE(noLog("evento: O jogo passou do servidor 1 para o servidor 2.")) << a.log();
  umaVolta();
  foto("servidor-2");

  auto fim = partida.get();
  long cpuSessao = cpuMs(alvo) - cpuInicio;
  long memoria = residenteKb(alvo), memoriaWeb = 0, cpuWeb = 0;
  for (int w : processosDaJanela(alvo)) memoriaWeb += residenteKb(w), cpuWeb += cpuMs(w);
  auto sessaoMs = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - ligadoEm).count();

  // Protection off with the same button.
  ASSERT_TRUE(clicar(BOTAO_GRANDE));
  ASSERT_TRUE(noLog("evento: Desligado. O PC voltou para a internet normal.", 60s)) << a.log();
  auto protegido = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - ligadoEm).count();
  umaVolta();
  foto("desligado");
  // The player closes the window; the program saves the month's figures as it ends.
  ASSERT_TRUE(tela.pedirFechamento(janela));
  EXPECT_TRUE(teste::esperarAte([&] { return !programa->vivo(); }, 30s));
  EXPECT_EQ(programa->terminar(), 0);
  programa.reset();

  // The game's one connection never broke: every message back, in order.
  auto rel = lerJson(fim.saida);
  ASSERT_TRUE(rel) << fim.saida << fim.erros;
  auto& j = *rel;
  EXPECT_EQ(j.value("erro", "?"), "") << fim.saida;
  EXPECT_GT(j.value("enviadas", 0), 40 * JOGO_S);
  EXPECT_EQ(j.value("ecoadas", 0), j.value("enviadas", -1));
  EXPECT_EQ(j.value("lacunas", -1), 0);
  EXPECT_EQ(j.value("corrompidas", -1), 0);
  EXPECT_EQ(j.value("conexoes", 0), 1);

  // The log's events, in order.
  auto log = a.log();
  std::size_t pos = 0;
  for (std::string_view e :
       {"evento: Código ativado. Bem-vindo, Ana Souza!", "evento: Ligado. Pode entrar no Tibia.",
        "evento: Wi-Fi agora é a internet principal.", "evento: Cabo de rede caiu. Você continuou pelo ",
        "evento: Cabo de rede conectada.", "evento: Wi-Fi caiu. Você continuou pelo ",
        "evento: Wi-Fi conectada.", " caiu. Você continuou pelo ", " conectada.",
        "evento: O jogo passou do servidor 1 para o servidor 2.",
        "evento: Desligado. O PC voltou para a internet normal."}) {
    auto p = log.find(e, pos);
    EXPECT_NE(p, std::string::npos) << "not in order in the log: " << e << "\n" << log;
    if (p != std::string::npos) pos = p + e.size();
  }

  // The month's statistics: a drop for every cut link that was carrying the game, one
  // server change, and the protected time.
  auto est = lerJson(lerArquivo(a.pasta() / "estatisticas.json").value_or(""));
  ASSERT_TRUE(est);
  std::size_t caiu = 0;
  for (auto p = log.find(" caiu. Você continuou pelo "); p != std::string::npos;
       p = log.find(" caiu. Você continuou pelo ", p + 1))
    caiu++;
  EXPECT_EQ(est->value("quedas", -1), std::int64_t(caiu)) << jsonTexto(*est, false);
  EXPECT_EQ(est->value("trocas", -1), 1) << jsonTexto(*est, false);
  // Whole seconds, counted on the monitoring loop's once-a-second pass: from the first pass
  // after "Ligado" to the last before "Desligado", each of which a loaded machine may delay.
  auto segundos = double(est->value("segundos", -1));
  EXPECT_LE(segundos, protegido / 1000.0 + 0.5) << jsonTexto(*est, false);
  EXPECT_GE(segundos, protegido / 1000.0 - 3.0) << jsonTexto(*est, false);

  // Figures for docs/desempenho.md.
  auto pausaEntre = [&](Relogio::time_point de, Relogio::time_point ate) {
    std::int64_t maior = 0;
    auto ns = [](Relogio::time_point t) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    for (const auto& p : j.value("pausas", Json::array())) {
      std::int64_t inicio = p.at("inicioNs"), ms = p.at("ms");
      if (inicio <= ns(ate) && inicio + ms * 1'000'000 >= ns(de)) maior = std::max(maior, ms);
    }
    return maior;
  };
  std::printf("\njornada: do clique a \"Ligado\": %lld ms\n", static_cast<long long>(ateLigado));
  // Pauses under the game stand-in's listing threshold show as "<50".
  auto ms = [](std::int64_t v) { return v == 0 ? std::string("<50") : std::to_string(v); };
  std::printf("jornada: maior pausa do jogo com um link cortado: %s ms\n",
              ms(pausaEntre(inicioRoteiro, inicioRoteiro + 23s)).c_str());
  std::printf("jornada: maior pausa do jogo na troca de servidor: %lld ms\n",
              static_cast<long long>(pausaEntre(silencio, silencio + 10s)));
  std::printf("jornada: maior pausa do jogo na sessao: %lld ms\n",
              static_cast<long long>(j.value("maiorPausaMs", std::int64_t(0))));
  std::printf("jornada: retransmissoes TCP: %lld\n", static_cast<long long>(j.value("retransmissoes", 0)));
  std::printf(
      "jornada: programa: %.1f %% de um nucleo em %lld s, %ld MiB residentes; "
      "janela e processos web: %ld MiB, %.1f s de CPU desde o inicio\n",
      100.0 * double(cpuSessao) / double(sessaoMs), static_cast<long long>(sessaoMs / 1000), memoria / 1024,
      memoriaWeb / 1024, double(cpuWeb) / 1000.0);
  std::printf("jornada: segundos protegidos: %lld contados, %.1f medidos\n",
              static_cast<long long>(est->value("segundos", -1)), protegido / 1000.0);
}
