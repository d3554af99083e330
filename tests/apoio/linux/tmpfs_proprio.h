#pragma once
// Runs a function on a fresh thread that has a mount namespace of its own with a tmpfs
// on the given folder: another file system that nobody else sees, gone with the thread.
// Processes started from that thread see it too. Needs root.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/erro.h"

namespace teste {

template <class F>
varsolin::Resultado<> comTmpfsProprio(const std::filesystem::path& ponto, F f) {
  varsolin::Resultado<> r;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
        ::mount("tmpfs", ponto.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
      r = varsolin::falha(varsolin::envolver("tmpfs em " + ponto.string(), varsolin::ultimoErroDoSistema()));
      return;
    }
    f();
  });
  t.join();
  return r;
}

}  // namespace teste
