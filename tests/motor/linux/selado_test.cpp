// On Linux the engine and its document are sealed in-memory files: the data folder is the
// user's, and the engine may hold network rights the user lacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "apoio/ambiente.h"
#include "apoio/processo.h"
#include "base/arquivos.h"
#include "base/log.h"
#include "conta/conta.h"
#include "motor/config.h"
#include "motor/motor.h"

using namespace varsolin;

namespace {
constexpr int SELOS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::vector<std::string> linhaDeComando(int pid) {
  auto bruto = lerArquivo("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::vector<std::string> r;
  for (size_t i = 0; i < bruto.size();) {
    auto fim = bruto.find('\0', i);
    r.push_back(bruto.substr(i, fim - i));
    i = fim + 1;
  }
  return r;
}
}  // namespace

TEST(MotorSelado, ArquivosFixosNaoMudam) {
  teste::PastaTemporaria temp;
  auto exe = fs::path(temp.caminho()) / "motor" / EXECUTAVEL_MOTOR;
  auto e = fixarExecutavel(exe, "conteudo do motor");
  ASSERT_TRUE(e) << e.error().texto;
  EXPECT_EQ(e->caminho(), exe);
  EXPECT_FALSE(fs::exists(exe)) << "nothing on disk";
  auto d = fixarArquivo(exe.parent_path() / "config.json", "{}");
  ASSERT_TRUE(d) << d.error().texto;
  EXPECT_EQ(lerArquivo(exe.parent_path() / "config.json").value_or("?"), "{}");
  EXPECT_EQ(d->caminho(), "/proc/self/fd/" + std::to_string(d->nativo()));

  for (const ArquivoFixo* f : {&*e, &*d}) {
    int fd = int(f->nativo());
    EXPECT_GE(fd, 3);
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS), SELOS);
    // Not through our descriptor, nor through one opened again by its name in /proc.
    EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    int outro = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(outro, 0);
    EXPECT_EQ(::write(outro, "x", 1), -1);
    EXPECT_EQ(::ftruncate(outro, 0), -1);
    ::close(outro);
  }
  char b[64] = {};
  EXPECT_EQ(::pread(int(d->nativo()), b, sizeof b, 0), 2);
  EXPECT_STREQ(b, "{}");
}

TEST(MotorSelado, MotorRodaDaCopiaSelada) {
  teste::PastaTemporaria temp;
  iniciarLog(fs::path(temp.caminho()) / "varsolin.log");
  auto pasta = fs::path(temp.caminho()) / "dados";
  Conta c;
  c.Endereco = "10.66.0.2/32";
  c.ChaveServidor = "c2Vydmlkb3Itd2lyZWd1YXJkLWNoYXZlLXB1YmxpY2E=";
  auto doc = configMotor(c, 40123, false).value();
  teste::Ambiente modo("VARSOLIN_SUBSTITUTO", "sem-adaptador");
  auto m = iniciarMotor(pasta, doc);
  ASSERT_TRUE(m) << m.error().texto;
  // The stand-in read its document through the sealed copy before it said this.
  ASSERT_TRUE(
      teste::esperarAte([&] { return (*m)->ultimaLinha().find("sing-box started") != std::string::npos; }));
  auto dir = pastaDoMotor(pasta);
  EXPECT_FALSE(fs::exists(dir / EXECUTAVEL_MOTOR)) << "the engine was written to the user's folder";
  EXPECT_EQ(lerArquivo(dir / "config.json").value_or("?"), doc);

  auto pid = std::to_string((*m)->pid());
  std::error_code ec;
  auto imagem = fs::read_symlink("/proc/" + pid + "/exe", ec).string();
  EXPECT_TRUE(imagem.starts_with("/memfd:" + std::string(EXECUTAVEL_MOTOR))) << imagem;
  auto args = linhaDeComando((*m)->pid());
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], (dir / EXECUTAVEL_MOTOR).string());
  EXPECT_TRUE(args[3].starts_with("/proc/self/fd/")) << args[3];
  EXPECT_EQ(args[5], dir.string());
  // The document the engine holds is the one we wrote, whatever happens to the file now.
  ASSERT_TRUE(escreverArquivo(dir / "config.json", "trocado"));
  auto noMotor = lerArquivo("/proc/" + pid + "/fd/" + args[3].substr(std::string("/proc/self/fd/").size()));
  EXPECT_EQ(noMotor.value_or("?"), doc);
  (*m)->parar();
  fecharLog();
}
