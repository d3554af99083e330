// Self-update against the update-store stand-in (real HTTPS, a test authority):
// looking for a version, downloading with every fault the store can have, and the
// install on a copy of the built program in a temporary folder.
#include <gtest/gtest.h>

#include "apoio/linux/loja_ficticia.h"
#include "apoio/processo.h"
#include "app/app.h"
#include "app/troca.h"
#include "atualizacao/atualizacao.h"
#include "base/arquivos.h"
#include "base/cripto.h"

using namespace varsolin;
using atualizacao::Atualizacao;

namespace {

// A new "executable" that records how it was started, beside itself.
const std::string NOVO =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";

// Each test gets fresh temporary folders for the app's data, the store's files and the program
// copy, plus its own Ed25519 pair. app stays null until usar runs, so every test calls usar before
// touching it.
struct Atualizar : testing::Test {
  teste::PastaTemporaria dados, loja, programa;
  cripto::ParEd25519 chaves = cripto::novoParEd25519().value();
  std::shared_ptr<App> app;

  fs::path naLoja(const std::string& nome) const { return fs::path(loja.caminho()) / nome; }
  // The app's download folder, inside its data folder; baixar leaves a finished file here under
  // the manifest's Arquivo name.
  fs::path baixados() const { return fs::path(dados.caminho()) / "atualizacao"; }

  // Puts an executable in the store and returns its signed manifest (also served).
  Atualizacao publicar(const std::string& versao, const std::string& conteudo,
                       const std::string& notas = "Notas.", const std::string& nome = "varsolin-novo") {
    // The store serves whatever sits in this folder, so publishing is just writing the file and
    // the manifest beside it.
    EXPECT_TRUE(escreverArquivo(naLoja(nome), conteudo, 0644));
    Atualizacao m;
    m.Versao = versao;
    m.Arquivo = nome;
    m.Tamanho = std::int64_t(conteudo.size());
    // Lowercase hex of the content's SHA-256; the uppercase case below, with the same digits, is
    // refused, so the comparison is case-sensitive.
    m.SHA256 = cripto::hex(cripto::sha256(cripto::bytesDe(conteudo)));
    m.Notas = notas;
    // Signed with this fixture's private key, the one whose public half usar gives the app, so a
    // manifest from here passes the signature check.
    EXPECT_TRUE(atualizacao::assinar(m, chaves.privada));
    // Overwrites the previous manifest: the store only ever offers the last version published.
    EXPECT_TRUE(escreverArquivo(naLoja("atualizacao.json"), atualizacao::codificar(m), 0644));
    return m;
  }

  // A new App each call, so novaVersao and erroAtualiza start empty again. modo indexes the
  // store's behaviour list: with {"404", "enorme"}, modo 1 serves the oversized manifest.
  void usar(const teste::LojaFicticia& l, int modo) {
    app = novoApp(dados.caminho());
    app->fonteAtualizacoes.base = l.base(modo);
    app->fonteAtualizacoes.chave = cripto::base64(chaves.publica);
    app->fonteAtualizacoes.autoridade = l.autoridade();
  }

  // Zero when the folder does not exist; the error_code keeps exists from throwing.
  std::size_t arquivosBaixados() const {
    std::error_code ec;
    if (!fs::exists(baixados(), ec)) return 0;
    return size_t(std::distance(fs::directory_iterator(baixados()), fs::directory_iterator()));
  }
};

// Success becomes "<nil>" so one EXPECT_EQ on text covers both success and the exact error.
std::string textoDe(const Resultado<>& r) { return r ? "<nil>" : r.error().texto; }

}  // namespace

TEST_F(Atualizar, ProcurarGuardaSoVersaoNovaAssinada) {
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  usar(l, 0);

  // 1.7.0 is published first to show that an older or equal version never becomes an offer.
  publicar("1.7.0", "x");
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "<nil>");
  EXPECT_FALSE(app->novaVersao) << "not newer than the running one";

  // Preset so the next step can show a new offer clears it.
  app->erroAtualiza = "Não deu para atualizar: antes";
  auto v180 = publicar("1.8.0", "x", "primeira");
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "<nil>");
  ASSERT_TRUE(app->novaVersao);
  EXPECT_EQ(app->novaVersao->Versao, "1.8.0");
  EXPECT_EQ(app->erroAtualiza, "") << "a new offer starts without the old error";

  auto oferta = app->novaVersao;
  publicar("1.8.0", "x", "outras notas");
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "<nil>");
  EXPECT_EQ(app->novaVersao, oferta) << "same version: the offer stays as it was";
  EXPECT_EQ(app->novaVersao->Notas, "primeira");

  publicar("1.9.0", "x");
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "<nil>");
  EXPECT_EQ(app->novaVersao->Versao, "1.9.0");
  EXPECT_EQ(oferta->Versao, "1.8.0") << "a stored manifest is replaced, never changed in place";

  publicar("1.7.0", "x");
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "<nil>");
  EXPECT_EQ(app->novaVersao->Versao, "1.9.0");

  // Signed by another key: refused, and the offer stays.
  auto outra = cripto::novoParEd25519().value();
  // publicar signs with the app's key; the manifest is then signed again with another key and
  // served in its place.
  auto m = publicar("2.0.0", "x");
  ASSERT_TRUE(atualizacao::assinar(m, outra.privada));
  ASSERT_TRUE(escreverArquivo(naLoja("atualizacao.json"), atualizacao::codificar(m)));
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "assinatura invalida");
  EXPECT_EQ(app->novaVersao->Versao, "1.9.0");

  // Truncated JSON: a decode failure must also leave the standing offer untouched.
  ASSERT_TRUE(escreverArquivo(naLoja("atualizacao.json"), "{\"versao\": "));
  EXPECT_NE(textoDe(app->procurarAtualizacao()), "<nil>");
  EXPECT_EQ(app->novaVersao->Versao, "1.9.0");
}

TEST_F(Atualizar, ProcurarFalhas) {
  teste::LojaFicticia l({"404", "enorme"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  publicar("1.8.0", "x");
  usar(l, 0);
  EXPECT_EQ(textoDe(app->procurarAtualizacao()), "404 Not Found");
  usar(l, 1);
  auto r = app->procurarAtualizacao();
  ASSERT_FALSE(r) << "a manifest past 65,536 bytes is cut and fails to decode";
  EXPECT_FALSE(app->novaVersao);
  // Another authority's certificate: the client refuses the store.
  app->fonteAtualizacoes.autoridade.clear();
  EXPECT_NE(textoDe(app->procurarAtualizacao()), "<nil>");
}

TEST_F(Atualizar, VigiarProcuraAos20sEDepoisACada6h) {
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  publicar("1.8.0", "x");
  usar(l, 0);
  std::vector<std::chrono::milliseconds> sonos;
  std::vector<std::size_t> pedidosAntes;
  // The sleep callback records each wait and how many requests came before it, and stops the loop
  // on its third call. Trace: 20 s with 0 requests, a check, 6 h with 1, a check, 6 h with 2, then
  // false, so exactly two requests are made.
  app->vigiarAtualizacoes([&](std::chrono::milliseconds t) {
    sonos.push_back(t);
    pedidosAntes.push_back(l.pedidos(0).size());
    return sonos.size() < 3;
  });
  using namespace std::chrono_literals;
  EXPECT_EQ(sonos, (std::vector<std::chrono::milliseconds>{20s, 6h, 6h}));
  EXPECT_EQ(pedidosAntes, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(l.pedidos(0), (std::vector<std::string>{"/atualizacao.json", "/atualizacao.json"}));
  ASSERT_TRUE(app->novaVersao);
}

TEST_F(Atualizar, BaixarConfereTamanhoEResumo) {
  teste::LojaFicticia l({"normal", "404", "mais1", "menos1", "infinito", "parado"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  // 100,003 bytes ending in "fim", so one byte more or less changes both size and digest.
  std::string conteudo(100'000, 'v');
  conteudo += "fim";
  auto m = publicar("1.8.0", conteudo);

  usar(l, 0);
  auto ok = app->baixar(m);
  ASSERT_TRUE(ok) << ok.error().texto;
  EXPECT_EQ(*ok, baixados() / "varsolin-novo");
  EXPECT_EQ(lerArquivo(*ok).value_or(""), conteudo);
  EXPECT_TRUE(fs::remove(*ok));

  auto maiusculas = m;
  for (auto& c : maiusculas.SHA256) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string NAO_CONFERE = "o arquivo baixado não confere com a versão assinada";
  struct {
    const char* caso;
    int modo;
    Atualizacao manifesto;
    std::string erro;
  } casos[] = {
      {"404", 1, m, "servidor de atualizações respondeu 404 Not Found"},
      {"um byte a mais", 2, m, NAO_CONFERE},
      {"um byte a menos", 3, m, NAO_CONFERE},
      {"resumo em maiusculas", 0, maiusculas, NAO_CONFERE},
      {"corpo sem fim", 4, m, NAO_CONFERE},
      {"parado", 5, m, "sem conexão com o servidor de atualizações"},
  };
  for (auto& c : casos) {
    usar(l, c.modo);
    // Limits the two stalling modes to 3 s each; "infinito" is reported as a mismatch, "parado" as
    // no connection.
    app->fonteAtualizacoes.prazoDownload = std::chrono::seconds(3);
    auto r = app->baixar(c.manifesto);
    ASSERT_FALSE(r) << c.caso;
    EXPECT_EQ(r.error().texto, c.erro) << c.caso;
    // Every failure, whatever its cause, must remove the partial file.
    EXPECT_EQ(arquivosBaixados(), 0u) << c.caso << ": nothing left in the download folder";
  }
}

TEST_F(Atualizar, BaixarNuncaSaiDaPasta) {
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  auto m = publicar("1.8.0", "x");
  usar(l, 0);
  // Names that are empty, climb out of the folder or carry another system's separators or drive
  // prefix; each must be refused before any request is made, as the empty request list below
  // shows.
  for (const char* nome : {"..", "../conta.json", "", "C:x", "a\\b"}) {
    auto ruim = m;
    ruim.Arquivo = nome;
    auto r = app->baixar(ruim);
    ASSERT_FALSE(r) << nome;
    EXPECT_EQ(r.error().texto, "atualizacao mal formada") << nome;
  }
  EXPECT_TRUE(l.pedidos(0).empty());
  EXPECT_EQ(arquivosBaixados(), 0u);
}

TEST_F(Atualizar, InstalarTrocaEAbreAVersaoNova) {
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  fs::path exe = fs::path(programa.caminho()) / "varsolin";
  fs::copy_file(VARSOLIN_EXE, exe);
  auto velho = lerArquivo(exe).value();

  // Both rounds swap the same copy; religar decides whether the new program is started with
  // --ligar, and the versions differ so each round has a fresh manifest.
  for (bool religar : {true, false}) {
    SCOPED_TRACE(religar);
    auto m = publicar(religar ? "1.8.0" : "1.9.0", NOVO);
    usar(l, 0);
    app->executavel = [&] { return Resultado<fs::path>(exe); };
    int fechou = 0;
    app->fecharJanela = [&] { fechou++; };
    // Downloads, swaps the file, starts the new program and closes the window exactly once.
    auto r = app->instalar(religar, m);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(fechou, 1);
    EXPECT_EQ(lerArquivo(exe).value_or(""), NOVO);
    // The previous program is kept at caminhoAntigo(exe) after the swap, and the download folder
    // is emptied.
    EXPECT_EQ(lerArquivo(caminhoAntigo(exe)).value_or(""), velho);
    EXPECT_EQ(arquivosBaixados(), 0u);
    fs::path args = exe.string() + ".args";
    // The new program runs on its own after the swap; NOVO writes its arguments to a temporary
    // file and renames it, so the file appears only complete.
    ASSERT_TRUE(teste::esperarAte([&] { return fs::exists(args); }, std::chrono::seconds(20)));
    EXPECT_EQ(lerArquivo(args).value_or(""), religar ? "--atualizado\n--ligar\n" : "--atualizado\n");
    fs::remove(args);
    // The next round starts from the built program again.
    ASSERT_TRUE(renomear(caminhoAntigo(exe), exe));
  }
}

TEST_F(Atualizar, FalhaAoAbrirDevolveOVelho) {
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  fs::path exe = fs::path(programa.caminho()) / "varsolin";
  fs::copy_file(VARSOLIN_EXE, exe);
  auto velho = lerArquivo(exe).value();
  // Content that cannot run: starting it fails, so instalar must put the old program back, leave
  // no copy at caminhoAntigo and keep the window open.
  auto m = publicar("1.8.0", "nao e um programa que rode");
  usar(l, 0);
  app->executavel = [&] { return Resultado<fs::path>(exe); };
  bool fechou = false;
  app->fecharJanela = [&] { fechou = true; };
  auto r = app->instalar(false, m);
  ASSERT_FALSE(r);
  // The error names the program's path, so the player can tell which file was involved.
  EXPECT_NE(r.error().texto.find(exe.string()), std::string::npos) << r.error().texto;
  EXPECT_FALSE(fechou);
  EXPECT_EQ(lerArquivo(exe).value_or(""), velho);
  EXPECT_FALSE(fs::exists(caminhoAntigo(exe)));
}

TEST_F(Atualizar, AtualizarRecusaComOJogoProtegido) {
  teste::LojaFicticia l({"normal"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  auto m = publicar("1.8.0", NOVO);
  usar(l, 0);
  // With novaVersao empty the click is ignored: no error, no state.
  app->atualizar();
  EXPECT_EQ(app->atualizando, "") << "nothing on offer: nothing starts";

  app->novaVersao = std::make_shared<const Atualizacao>(m);
  // While the game is protected the update is refused with a reason, before any download.
  app->tibia = "protegido";
  app->atualizar();
  EXPECT_EQ(app->erroAtualiza,
            "Saia do personagem antes: durante a troca a proteção desliga por alguns segundos.");
  EXPECT_EQ(app->atualizando, "");
  EXPECT_TRUE(l.pedidos(0).empty()) << "no download started";
}

TEST_F(Atualizar, AtualizarComFalhaMostraOErro) {
  teste::LojaFicticia l({"parado"}, loja.caminho());
  ASSERT_EQ(l.erro(), "");
  auto m = publicar("1.8.0", NOVO);
  usar(l, 0);
  bool fechou = false;
  app->fecharJanela = [&] { fechou = true; };
  app->fonteAtualizacoes.prazoDownload = std::chrono::seconds(5);
  // The offer is set by hand, so no manifest is fetched; the only request the store sees is the
  // download.
  app->novaVersao = std::make_shared<const Atualizacao>(m);
  app->atualizar();
  // The store stalls for the 5 s limit: the second click lands while the first runs.
  ASSERT_TRUE(teste::esperarAte([&] { return l.pedidos(0).size() == 1; }));
  {
    std::lock_guard t(app->mu);
    EXPECT_EQ(app->atualizando, "baixando");
  }
  // A second click while the first download is still running must not start another one, as the
  // single request below shows.
  app->atualizar();
  // Up to 30 s, well past the 5 s download limit, for the failed attempt to clear atualizando.
  ASSERT_TRUE(teste::esperarAte(
      [&] {
        std::lock_guard t(app->mu);
        return app->atualizando.empty();
      },
      std::chrono::seconds(30)));
  std::lock_guard t(app->mu);
  EXPECT_EQ(app->erroAtualiza, "Não deu para atualizar: sem conexão com o servidor de atualizações");
  EXPECT_FALSE(fechou);
  EXPECT_EQ(l.pedidos(0).size(), 1u);
  // A failed update keeps the same offer, so the player can try again.
  EXPECT_EQ(app->novaVersao->Versao, "1.8.0") << "the same version stays on offer";
}
