// Watches a window come up and prints two figures, in milliseconds from a given start
// (epoch ms): the page's first paint, when the visible top-level window with the given
// title first shows more than the flat colours of an empty window (black, then GTK's
// background, then the view's white); and the page complete, the last change before
// the picture stays the same for a second. -1 for a figure not reached in 30 s.
// It looks only when the X server reports that something was drawn in the window
// (DAMAGE extension): a watch that copied the window every 15 ms took about a tenth of
// the CPU that the start it measured was using.
//   primeira-pintura TITLE START_MS
// PRIMEIRA_PINTURA_FOTO=prefix keeps both frames (prefix-1.ppm, prefix-2.ppm) to check
// by eye.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define CORES 16

static long long agora(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

typedef struct {
  int cores;      // distinct colours on a grid of pixels, at most CORES
  uint64_t hash;  // of the whole picture
  XImage* img;
} Quadro;

static Quadro olhar(Display* d, Window w) {
  Quadro q = {0, 0, NULL};
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return q;
  // The middle of the window, half its width and height, where the page's content is:
  // a quarter of the pixels to copy and look at.
  q.img = XGetImage(d, w, a.width / 4, a.height / 4, a.width / 2, a.height / 2, AllPlanes, ZPixmap);
  if (!q.img) return q;
  unsigned long vistas[CORES];
  q.hash = 1469598103934665603ull;
  // Every other pixel of every other row: a change of the page is never that thin, and
  // the watch must take little of the CPU it shares with the start.
  for (int y = 0; y < q.img->height; y += 2)
    for (int x = 0; x < q.img->width; x += 2) {
      unsigned long p =
          (q.img->bits_per_pixel == 32 ? ((const uint32_t*)(q.img->data + (long)y * q.img->bytes_per_line))[x]
                                       : XGetPixel(q.img, x, y)) &
          0xffffff;
      q.hash = (q.hash ^ p) * 1099511628211ull;
      if (x % 6 || y % 6 || q.cores == CORES) continue;
      int i = 0;
      while (i < q.cores && vistas[i] != p) i++;
      if (i == q.cores) vistas[q.cores++] = p;
    }
  return q;
}

static void guardar(const XImage* img, int n) {
  const char* prefixo = getenv("PRIMEIRA_PINTURA_FOTO");
  if (!prefixo) return;
  char nome[4096];
  snprintf(nome, sizeof nome, "%s-%d.ppm", prefixo, n);
  FILE* f = fopen(nome, "wb");
  if (!f) return;
  fprintf(f, "P6 %d %d 255\n", img->width, img->height);
  for (int y = 0; y < img->height; y++)
    for (int x = 0; x < img->width; x++) {
      unsigned long p = XGetPixel((XImage*)img, x, y);
      unsigned char rgb[3] = {p >> 16 & 255, p >> 8 & 255, p & 255};
      fwrite(rgb, 1, 3, f);
    }
  fclose(f);
}

// A viewable top-level (a child of the root, with or without a window manager's frame)
// named `titulo`, or 0.
static Window procurar(Display* d, Window w, const char* titulo, int nivel) {
  Window raiz, pai, *filhas = NULL, achada = 0;
  unsigned n = 0;
  if (!XQueryTree(d, w, &raiz, &pai, &filhas, &n)) return 0;
  for (unsigned i = 0; i < n && !achada; i++) {
    char* nome = NULL;
    XWindowAttributes a;
    if (XFetchName(d, filhas[i], &nome) && nome && strcmp(nome, titulo) == 0 &&
        XGetWindowAttributes(d, filhas[i], &a) && a.map_state == IsViewable)
      achada = filhas[i];
    if (nome) XFree(nome);
    if (!achada && nivel < 2) achada = procurar(d, filhas[i], titulo, nivel + 1);
  }
  if (filhas) XFree(filhas);
  return achada;
}

static int ignorar(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;  // the window may go away between two samples
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "uso: %s TITULO INICIO_MS\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignorar);
  long long inicio = atoll(argv[2]), primeira = -1, mudou = -1;
  uint64_t ultimo = 0;
  XImage* completa = NULL;
  int evento, erro;
  if (!XDamageQueryExtension(d, &evento, &erro)) {
    fprintf(stderr, "o servidor X não tem a extensão DAMAGE\n");
    return 2;
  }
  // Until the window exists, a look at the tree every 15 ms; then a look at the window
  // after each report of drawing in it.
  struct timespec pausa = {0, 15 * 1000 * 1000};
  Window w = 0;
  while (!w && agora() - inicio < 30000) {
    w = procurar(d, DefaultRootWindow(d), argv[1], 0);
    if (!w) nanosleep(&pausa, NULL);
  }
  Damage dano = w ? XDamageCreate(d, w, XDamageReportNonEmpty) : 0;
  int desenhou = 1;  // look once at once: it may have drawn before the watch began
  while (w && agora() - inicio < 30000) {
    if (desenhou) {
      // Cleared before looking: what is drawn after the look reports again.
      XDamageSubtract(d, dano, None, None);
      XSync(d, False);
      Quadro q = olhar(d, w);
      long long t = agora() - inicio;
      if (q.img && primeira < 0 && q.cores == CORES) {
        primeira = t;
        guardar(q.img, 1);
      }
      if (q.img && primeira >= 0 && q.hash != ultimo) {
        ultimo = q.hash;
        mudou = t;
        if (completa) XDestroyImage(completa);
        completa = q.img;
      } else if (q.img) {
        XDestroyImage(q.img);
      }
      desenhou = 0;
    }
    long long t = agora() - inicio;
    if (primeira >= 0 && t - mudou >= 1000) break;
    long long espera = primeira >= 0 ? mudou + 1000 - t : 30000 - t;
    while (!XPending(d)) {
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, (int)(espera > 0 ? espera : 0)) <= 0) break;
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == evento + XDamageNotify) desenhou = 1;
    }
  }
  if (completa) guardar(completa, 2);
  int pronta = primeira >= 0 && agora() - inicio - mudou >= 1000;
  printf("%lld %lld\n", primeira, pronta ? mudou : -1);
  return pronta ? 0 : 1;
}
