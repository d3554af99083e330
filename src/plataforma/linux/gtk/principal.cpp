// The window's program: only the program starts it, without any capability, with its
// socket at FD_DA_JANELA.
#include "plataforma/linux/janela_separada.h"

int main() { varsolin::linux_::servirJanela(varsolin::linux_::FD_DA_JANELA); }
