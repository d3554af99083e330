#!/usr/bin/python3
"""A stand-in for the update store: real HTTPS on 127.0.0.1 with a certificate from a
test authority (ferramentas/autoridade-teste), serving the files of one folder.

    loja_ficticia.py --pasta PASTA --arquivos DIR [--portas ARQ] [--erros ARQ]
                     [--registro ARQ] [--vida S] [--parar ARQ] --servir MODO [--servir MODO ...]

Makes the test authority in PASTA when missing, serves one port per --servir, each in
its own mode, and writes "PORTA PORTA ..." whole to --portas (or prints "pronto ...").
GET /NAME answers with the file DIR/NAME ("atualizacao.json" and the executables).
Every request is appended to --registro as "PORTA CAMINHO".

Modes:
  normal     the files as they are; 404 Not Found for a missing one
  404        404 Not Found for everything
  mais1      every file with one byte more
  menos1     every file with its last byte missing
  infinito   status 200, then a body that never ends
  parado     status 200 and the file's length, a few bytes, then nothing (a stall)
  enorme     "atualizacao.json" padded with blanks past 65,536 bytes; the rest normal
"""
import argparse
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "autoridade-teste"))
import autoridade  # noqa: E402

trava = threading.Lock()  # guards the registro file
registro = None
arquivos = None


def manipulador(modo, porta):
    class H(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def _enviar(self, status, corpo, tamanho=None):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(corpo) if tamanho is None else tamanho))
            self.end_headers()
            self.wfile.write(corpo)

        def do_GET(self):
            if registro:
                with trava, open(registro, "a") as f:
                    f.write("%d %s\n" % (porta, self.path))
            nome = urllib.parse.unquote(self.path.lstrip("/"))
            caminho = os.path.join(arquivos, nome)
            if modo == "404" or "/" in nome or not nome or not os.path.isfile(caminho):
                return self._enviar(404, b"nao encontrado\n")
            with open(caminho, "rb") as f:
                dados = f.read()
            if modo == "mais1":
                return self._enviar(200, dados + b"x")
            if modo == "menos1":
                return self._enviar(200, dados[:-1])
            if modo == "enorme" and nome == "atualizacao.json":
                fim = dados.rindex(b"}")
                return self._enviar(200, dados[:fim] + b" " * 70000 + dados[fim:])
            if modo == "infinito":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.end_headers()
                self.close_connection = True
                try:
                    while True:
                        self.wfile.write(b"\0" * 65536)
                except OSError:
                    pass
                return
            if modo == "parado":
                self.send_response(200)
                self.send_header("Content-Length", str(len(dados)))
                self.end_headers()
                self.close_connection = True
                try:
                    self.wfile.write(dados[:10])
                    self.wfile.flush()
                    time.sleep(600)
                except OSError:
                    pass
                return
            self._enviar(200, dados)

    return H


def main():
    global registro, arquivos
    if "--erros" in sys.argv:  # before anything can fail: where a test reads our errors
        sys.stderr = open(sys.argv[sys.argv.index("--erros") + 1], "a", buffering=1)
    ap = argparse.ArgumentParser()
    ap.add_argument("--erros")
    ap.add_argument("--parar", help="ends when this file appears")
    ap.add_argument("--vida", type=float, default=900, help="seconds after which it ends by itself")
    ap.add_argument("--pasta", required=True)
    ap.add_argument("--arquivos", required=True)
    ap.add_argument("--registro")
    ap.add_argument("--portas")
    ap.add_argument("--servir", action="append", required=True)
    a = ap.parse_args()
    registro, arquivos = a.registro, a.arquivos
    import ssl
    arq = autoridade.criar(a.pasta, ["localhost", "127.0.0.1"])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(arq["certificado"], arq["chave"])
    portas = []
    for modo in a.servir:
        srv = ThreadingHTTPServer(("127.0.0.1", 0), None)
        srv.daemon_threads = True
        srv.handle_error = lambda *_: None  # clients that hang up early are normal here
        porta = srv.server_address[1]
        srv.RequestHandlerClass = manipulador(modo, porta)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        portas.append(porta)
    texto = " ".join(str(p) for p in portas)
    if a.portas:
        with open(a.portas + ".tmp", "w") as f:
            f.write(texto + "\n")
        os.replace(a.portas + ".tmp", a.portas)
    else:
        print("pronto " + texto, flush=True)
    pai = os.getppid()
    fim = time.monotonic() + a.vida
    try:
        # A test that dies leaves nothing behind.
        while os.getppid() == pai and time.monotonic() < fim:
            if a.parar and os.path.exists(a.parar):
                break
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass
    if a.parar:
        open(a.parar + ".feito", "w").close()
    os._exit(0)


if __name__ == "__main__":
    main()
