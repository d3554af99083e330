// The engine's file on Windows lives in a folder of the machine's that only administrators
// change; before every start it is compared with the embedded engine while held open.
#include <gtest/gtest.h>
#include <windows.h>

#include "apoio/processo.h"
#include "base/arquivos.h"
#include "motor/motor.h"

using namespace varsolin;

namespace {
struct Arquivo {
  HANDLE h;
  ~Arquivo() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
}  // namespace

TEST(ExtracaoDoMotor, ConferidoComOEmbutidoAntesDeCadaInicio) {
  teste::PastaTemporaria temp;
  auto pasta = fs::path(temp.caminho()) / "dados";
  auto exe = pastaDoMotor(pasta) / EXECUTAVEL_MOTOR;
  auto tmp = exe;
  tmp += ".tmp";
  auto embutido = lerArquivo(VARSOLIN_SUBSTITUTO).value_or("?");
  struct {
    const char* nome;
    const char* existente;  // nullptr: no file; "=": the embedded engine itself
    const char* tmpQueSobrou;
    bool trocado;
  } casos[] = {
      {"missing", nullptr, nullptr, true},
      {"zero length", "", nullptr, true},
      {"left-over .tmp", nullptr, "metade de uma copia", true},
      {"another program in its place", "outro programa", nullptr, true},
      {"the embedded engine", "=", nullptr, false},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove(exe, ec);
    fs::remove(tmp, ec);
    ASSERT_TRUE(prepararPastaProtegida(exe.parent_path()));
    if (c.existente) {
      ASSERT_TRUE(escreverArquivo(exe, std::string_view(c.existente) == "=" ? embutido : c.existente));
    }
    if (c.tmpQueSobrou) {
      ASSERT_TRUE(escreverArquivo(tmp, c.tmpQueSobrou));
    }
    auto antes = fs::last_write_time(exe, ec);

    auto r = prepararMotor(pasta);
    ASSERT_TRUE(r) << r.error().texto;
    EXPECT_EQ(r->caminho(), exe);
    EXPECT_EQ(lerArquivo(exe).value_or("?"), embutido);
    EXPECT_FALSE(fs::exists(tmp));
    if (!c.trocado) {
      EXPECT_EQ(fs::last_write_time(exe, ec), antes) << "a right file is used as it is";
    }

    // Held: nobody may write, rename or delete it until the start is over.
    Arquivo escrita{CreateFileW(exe.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr)};
    EXPECT_EQ(escrita.h, INVALID_HANDLE_VALUE);
    auto outro = exe;
    outro += ".outro";
    EXPECT_FALSE(MoveFileExW(exe.c_str(), outro.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(exe.c_str()));
    r->fechar();
    EXPECT_TRUE(fs::exists(exe));
  }
}

TEST(ExtracaoDoMotor, RecusadoQuandoOutroOSeguraParaEscrever) {
  teste::PastaTemporaria temp;
  auto pasta = fs::path(temp.caminho()) / "dados";
  auto exe = pastaDoMotor(pasta) / EXECUTAVEL_MOTOR;
  ASSERT_TRUE(prepararMotor(pasta));
  // Held open for writing, as by a program waiting to change it right after a check.
  Arquivo escrita{CreateFileW(exe.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr)};
  ASSERT_NE(escrita.h, INVALID_HANDLE_VALUE);
  auto r = prepararMotor(pasta);
  EXPECT_FALSE(r) << "started while another process could still change it";
}
