#pragma once
// The update-store stand-in (ferramentas/loja-ficticia) as a real HTTPS server for one
// test: one port per mode, the files of one folder, a test authority of its own.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apoio/processo.h"

namespace teste {

class LojaFicticia {
 public:
  // arquivos: the folder it serves ("atualizacao.json", the executables).
  LojaFicticia(const std::vector<std::string>& modos, const std::filesystem::path& arquivos);
  ~LojaFicticia();
  LojaFicticia(const LojaFicticia&) = delete;
  LojaFicticia& operator=(const LojaFicticia&) = delete;

  // Empty when it started; otherwise why not.
  const std::string& erro() const { return erro_; }
  // "https://127.0.0.1:PORT/", the store's base address for mode i.
  std::string base(int i) const;
  std::filesystem::path autoridade() const;
  // The paths asked of port i so far, in order.
  std::vector<std::string> pedidos(int i) const;

 private:
  PastaTemporaria pasta_;
  std::unique_ptr<Processo> processo_;
  std::vector<int> portas_;
  std::string erro_;
};

}  // namespace teste
