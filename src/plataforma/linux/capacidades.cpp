// Capabilities of the calling thread: what the window's process gives up before GTK.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plataforma/linux/janela_separada.h"

namespace varsolin::linux_ {

bool soltarCapacidades() {
  bool ok = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
  __user_cap_header_struct cabecalho{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct dados[_LINUX_CAPABILITY_U32S_3]{};
  ok = ::syscall(SYS_capset, &cabecalho, dados) == 0 && ok;
  ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ok;
  // What the kernel now says, not what was asked.
  return semCapacidades() && ok;
}

bool semCapacidades() {
  // The ambient set is part of the permitted one.
  __user_cap_header_struct cabecalho{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct agora[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &cabecalho, agora) != 0) return false;
  for (auto& d : agora)
    if (d.effective || d.permitted || d.inheritable) return false;
  return true;
}

}  // namespace varsolin::linux_
