/*
 * Exercises the log on real files in temporary folders: rotation of an oversized log into the
 * .antigo file when the log is opened, the fall back to standard error alone when the file cannot
 * be created, and whole lines under concurrent writers. Each case opens with iniciarLog, writes
 * with registrar or logf and closes with fecharLog before the file is read back.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "apoio/arquivos.h"
#include "apoio/processo.h"
#include "base/arquivos.h"

using namespace varsolin;

namespace {
// A missing or unreadable file reads as empty and yields no lines; each line is returned without
// its newline.
std::vector<std::string> linhas(const fs::path& p) {
  std::vector<std::string> r;
  auto t = lerArquivo(p).value_or("");
  size_t i = 0;
  while (i < t.size()) {
    auto f = t.find('\n', i);
    r.push_back(t.substr(i, f - i));
    i = f + 1;
  }
  return r;
}
}  // namespace

TEST(Log, RotacaoSoAcimaDoLimite) {
  struct Caso {
    std::uintmax_t tamanho;
    bool roda;
  } casos[] = {{0, false}, {LIMITE_LOG, false}, {LIMITE_LOG + 1, true}};
  for (auto& c : casos) {
    teste::PastaTemporaria t;
    fs::path log = fs::path(t.caminho()) / "varsolin.log";
    fs::path antigo = fs::path(t.caminho()) / "varsolin.log.antigo";
    ASSERT_TRUE(escreverArquivo(antigo, "mais antigo"));
    ASSERT_TRUE(escreverArquivo(log, std::string(c.tamanho, 'x')));
    iniciarLog(log);
    registrar("depois");
    fecharLog();
    auto l = linhas(log);
    if (c.roda) {
      EXPECT_EQ(fs::file_size(antigo), c.tamanho) << "the big log replaces the older rotated one";
      ASSERT_EQ(l.size(), 2u);
    } else {
      EXPECT_EQ(*lerArquivo(antigo), "mais antigo");
      EXPECT_EQ(lerArquivo(log)->find_first_not_of('x'), c.tamanho) << "appended to the kept log";
    }
    // Opening the log writes a startup record naming the version just before the registrar record;
    // when the log is kept, that record follows the x bytes on the same line, hence ends_with.
    EXPECT_TRUE(l[l.size() - 2].ends_with(" Varsolin 1.7.0 iniciando")) << l[l.size() - 2];
    std::regex formato(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} depois)");
    EXPECT_TRUE(std::regex_match(l.back(), formato)) << l.back();
  }
}

TEST(Log, ArquivoQueNaoAbreFicaSoNaSaidaDeErro) {
  teste::PastaTemporaria t;
  fs::path log = fs::path(t.caminho()) / "nao" / "existe" / "varsolin.log";
  testing::internal::CaptureStderr();
  iniciarLog(log);
  registrar("so no stderr");
  auto erros = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(erros.find("iniciando"), std::string::npos) << "no first record without a file";
  EXPECT_NE(erros.find(" so no stderr\n"), std::string::npos);
}

TEST(Log, MuitasThreadsNaoMisturamLinhas) {
  teste::PastaTemporaria t;
  fs::path log = fs::path(t.caminho()) / "varsolin.log";
  iniciarLog(log);
  testing::internal::CaptureStderr();
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++)
    ts.emplace_back([i] {
      for (int j = 0; j < 200; j++) logf("thread %d linha %d %s", i, j, std::string(100, 'a' + i));
    });
  for (auto& th : ts) th.join();
  testing::internal::GetCapturedStderr();
  fecharLog();
  auto l = linhas(log);
  // One startup record plus 8 threads times 200 lines; the backreference demands that each line's
  // 100 letters all equal one thread's letter, so interleaved writes would fail.
  ASSERT_EQ(l.size(), 1u + 8 * 200);
  std::regex formato(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d) linha \d+ ([a-h])\2{99})");
  for (size_t i = 1; i < l.size(); i++) ASSERT_TRUE(std::regex_match(l[i], formato)) << l[i];
  EXPECT_TRUE(teste::soDoDono(log));
}
