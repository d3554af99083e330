// Self-update: the watcher that finds a signed newer version, and the player's
// install (download, check, swap, start the new version, close).
#include <cctype>
#include <fstream>
#include <limits>
#include <thread>

#include "app/app.h"
#include "app/troca.h"
#include "base/arquivos.h"
#include "base/cripto.h"
#include "base/log.h"
#include "plataforma/http.h"
#include "plataforma/processo.h"
#include "plataforma/troca.h"

namespace varsolin {

using atualizacao::Atualizacao;

namespace {

// A receiver's own way to end a transfer early; never shown.
constexpr std::string_view BASTA = "corpo lido ate o limite";

// "arquivo" in a URL path: everything but unreserved characters percent-encoded.
std::string paraUrl(std::string_view nome) {
  // Each byte outside the unreserved set becomes "%" plus two uppercase hex digits. A space (0x20)
  // gives "%20"; 0xC3 gives "%C3", high nibble first.
  static const char* hexa = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : nome) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      r += char(c);
    } else {
      r += '%';
      r += hexa[c >> 4];
      r += hexa[c & 15];
    }
  }
  return r;
}

}  // namespace

Resultado<> App::procurarAtualizacao() {
  ClienteHttp cliente(fonteAtualizacoes.autoridade);
  std::string corpo;
  bool cortado = false;
  auto receber = [&](std::span<const std::uint8_t> d) -> Resultado<> {
    // Only what still fits under LIMITE_MANIFESTO is appended. With L the limit, 10 bytes short of
    // it and a 50-byte chunk: 10 are kept, corpo reaches L, and the error stops the transfer.
    size_t cabe = std::min(d.size(), atualizacao::LIMITE_MANIFESTO - corpo.size());
    corpo.append(reinterpret_cast<const char*>(d.data()), cabe);
    if (corpo.size() < atualizacao::LIMITE_MANIFESTO) return {};
    cortado = true;
    return falha(std::string(BASTA));
  };
  LimitesHttp limites;
  limites.tempo = fonteAtualizacoes.prazoManifesto;
  // The client's own cap is lifted so that the receiver above alone bounds the body and can mark
  // it as cut.
  limites.maxCorpo = std::numeric_limits<std::uint64_t>::max();
  auto r = cliente.get(fonteAtualizacoes.base + "atualizacao.json", receber, limites);
  // A manifest cut at the limit goes on to the decoder, which refuses it.
  if (!r && !cortado) return falha(r.error());
  // A complete transfer with any status but 200 fails with the status line.
  if (r && r->codigo != 200) return falha(r->status);
  auto m = atualizacao::decodificar(corpo);
  if (!m) return falha(m.error());
  if (auto c = m->Conferir(fonteAtualizacoes.chave); !c) return c;

  // Decoding and checking the signature happen without mu; the lock is taken only to swap the
  // offer.
  auto nova = std::make_shared<const Atualizacao>(std::move(*m));
  std::lock_guard l(mu);
  // substituiOferta decides from the current offer, the new manifest and the running VERSAO;
  // otherwise the held offer stays.
  if (atualizacao::substituiOferta(novaVersao.get(), *nova, VERSAO)) {
    logf("versao nova disponivel: %s", nova->Versao);
    novaVersao = std::move(nova);
    erroAtualiza.clear();
  }
  return {};
}

void App::vigiarAtualizacoes(const std::function<bool(std::chrono::milliseconds)>& dormir) {
  // A failed search is only logged; the watch goes on until dormir returns false.
  if (!dormir(std::chrono::seconds(20))) return;
  for (;;) {
    if (auto r = procurarAtualizacao(); !r) logf("procurando atualizacao: %v", r.error());
    if (!dormir(std::chrono::hours(6))) return;
  }
}

void App::vigiarAtualizacoes() {
  vigiarAtualizacoes([](std::chrono::milliseconds t) {
    std::this_thread::sleep_for(t);
    return true;
  });
}

void App::atualizar() {
  std::shared_ptr<const Atualizacao> m;
  bool religar = false;
  {
    std::lock_guard l(mu);
    // Returns without a message when nothing is on offer or an install is already running.
    if (!novaVersao || !atualizando.empty()) return;
    if (tibia == "protegido") {
      erroAtualiza = "Saia do personagem antes: durante a troca a proteção desliga por alguns segundos.";
      return;
    }
    // Refused before anything stops or downloads: the swap would fail, and a program
    // installed by the system's package manager is that manager's to update.
    if (auto exe = executavel(); exe && !podeTrocarArquivo(*exe)) {
      erroAtualiza = "Não deu para atualizar: este usuário não pode trocar o programa em " +
                     exe->parent_path().string() +
                     ". Instalado pelo gerenciador de pacotes do sistema, o Varsolin é atualizado por ele "
                     "(por exemplo: sudo apt upgrade).";
      logf("atualizacao %s: pasta do programa sem permissao de escrita (%s)", novaVersao->Versao,
           exe->parent_path().string());
      return;
    }
    atualizando = "baixando";
    erroAtualiza.clear();
    // Remembered so the new version is started with "--ligar" when protection was on.
    religar = estado == LIGADO;
    m = novaVersao;
  }
  // The task holds its own reference to the App and to the manifest, so a later replacement of
  // novaVersao does not affect this install.
  std::thread([self = shared_from_this(), m, religar] {
    auto r = self->instalar(religar, *m);
    std::lock_guard l(self->mu);
    // Cleared after success too; by then the window has been asked to close.
    self->atualizando.clear();
    if (!r) {
      logf("atualizacao %s: %v", m->Versao, r.error());
      self->erroAtualiza = "Não deu para atualizar: " + r.error().texto;
    }
  }).detach();
}

Resultado<> App::instalar(bool religar, const Atualizacao& m) {
  // The download happens while protection is still on; only after it succeeds is protection turned
  // off and the program swapped.
  auto baixado = baixar(m);
  if (!baixado) return falha(baixado.error());
  {
    std::lock_guard l(mu);
    atualizando = "instalando";
  }
  // Waits for the engine to stop before the executable is replaced.
  desligar(true);
  auto exe = executavel();
  if (!exe) return falha(exe.error());
  auto noLugar = trocarExecutavel(*baixado, *exe);
  if (!noLugar) return falha(noLugar.error());
  std::vector<std::string> args{"--atualizado"};
  if (religar) args.push_back("--ligar");
  if (auto r = iniciarSolto(*noLugar, args); !r) {
    // The old executable goes back over the new one in one rename.
    if (auto v = desfazerTroca(*noLugar); !v)
      logf("atualizacao: devolvendo %s: %v", noLugar->string(), v.error());
    return r;
  }
  logf("atualizado para %s; abrindo a versao nova", m.Versao);
  if (fecharJanela) fecharJanela();
  return {};
}

Resultado<fs::path> App::baixar(const Atualizacao& m) {
  fs::path pastaBaixados = pasta / "atualizacao";
  if (auto r = criarPastas(pastaBaixados); !r) return falha(r.error());
  // The manifest is verified, but its name still must not leave the folder.
  if (!atualizacao::arquivoValido(m.Arquivo) || m.Tamanho <= 0) return falha("atualizacao mal formada");
  // The name's bytes are taken as UTF-8 for the path.
  fs::path alvo = pastaBaixados / fs::path(std::u8string(m.Arquivo.begin(), m.Arquivo.end()));

  std::ofstream arquivo(alvo, std::ios::binary | std::ios::trunc);
  if (!arquivo) return falha(envolver("open " + alvo.string(), ultimoErroDoSistema()));
  // It becomes the program: executable, as moverArquivo's copy makes it (the folder
  // itself is owner-only).
  std::error_code ec;
  // A failure to set the mode is ignored through ec.
  fs::permissions(alvo, fs::perms(0755), ec);
  cripto::Sha256 resumo;
  std::uint64_t copiados = 0;
  // One byte more than announced is allowed in, so an oversized body shows up in the final size
  // check. With Tamanho 1000 the limit is 1001; a 1500-byte body writes 1001 bytes, stops, and
  // fails because 1001 is not 1000.
  const std::uint64_t limite = std::uint64_t(m.Tamanho) + 1;
  std::optional<Erro> erroCopia;
  bool cheio = false;
  auto receber = [&](std::span<const std::uint8_t> d) -> Resultado<> {
    // Each chunk is clipped to what remains below the limit before it is written and hashed.
    auto parte = d.first(size_t(std::min<std::uint64_t>(d.size(), limite - copiados)));
    if (!arquivo.write(reinterpret_cast<const char*>(parte.data()), std::streamsize(parte.size()))) {
      erroCopia = envolver("write " + alvo.string(), ultimoErroDoSistema());
      return falha(*erroCopia);
    }
    resumo.acrescentar(parte);
    copiados += parte.size();
    if (copiados < limite) return {};
    cheio = true;
    return falha(std::string(BASTA));
  };
  LimitesHttp limites;
  limites.tempo = fonteAtualizacoes.prazoDownload;
  limites.maxCorpo = std::numeric_limits<std::uint64_t>::max();
  auto r = ClienteHttp(fonteAtualizacoes.autoridade)
               .get(fonteAtualizacoes.base + paraUrl(m.Arquivo), receber, limites);
  arquivo.close();
  // Checked after close because buffered data is written out then and may fail.
  bool fechado = !arquivo.fail();
  auto desistir = [&](Erro e) -> Resultado<fs::path> {
    (void)apagarArquivo(alvo);
    return falha(std::move(e));
  };
  // Checks run in order: write error, transfer failure not caused by the limit, HTTP status,
  // close, then size and hash. Every failure deletes the partial file through desistir.
  if (erroCopia) return desistir(*erroCopia);
  if (!r && !cheio) return desistir(Erro{"sem conexão com o servidor de atualizações"});
  if (r && r->codigo != 200)
    return desistir(Erro{formatar("servidor de atualizações respondeu %s", r->status)});
  if (!fechado) return desistir(Erro{"close " + alvo.string()});
  // Both the byte count and the hex SHA-256 digest must match the signed manifest.
  if (copiados != std::uint64_t(m.Tamanho) || cripto::hex(resumo.fim()) != m.SHA256)
    return desistir(Erro{"o arquivo baixado não confere com a versão assinada"});
  return alvo;
}

}  // namespace varsolin
