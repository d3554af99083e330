/* A GTK module as any user may name one in GTK_MODULES: GTK runs gtk_module_init in
   the process that starts it. This one appends what that process holds (its name and
   its effective capability set, from /proc/self/status) to the file named by
   VARSOLIN_RELATO_MODULO, so a test can tell which processes ran it and with what. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void copiar(const char* arquivo, const char* campo, char* saida, size_t tam) {
  FILE* f = fopen(arquivo, "r");
  char linha[256];
  saida[0] = 0;
  if (!f) return;
  while (fgets(linha, sizeof linha, f))
    if (strncmp(linha, campo, strlen(campo)) == 0) {
      snprintf(saida, tam, "%s", linha);
      break;
    }
  fclose(f);
  saida[strcspn(saida, "\n")] = 0;
}

void gtk_module_init(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  const char* relato = getenv("VARSOLIN_RELATO_MODULO");
  if (!relato) return;
  char nome[128], efetivo[128], linha[300];
  copiar("/proc/self/status", "Name:", nome, sizeof nome);
  copiar("/proc/self/status", "CapEff:", efetivo, sizeof efetivo);
  int n = snprintf(linha, sizeof linha, "%d %s %s\n", (int)getpid(), nome, efetivo);
  int fd = open(relato, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (write(fd, linha, (size_t)n) != n) {
  }
  close(fd);
}
