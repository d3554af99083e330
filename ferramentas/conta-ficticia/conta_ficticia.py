#!/usr/bin/python3
"""A stand-in for the account service: real HTTPS on 127.0.0.1 (or the address given),
with a certificate from a test authority (ferramentas/autoridade-teste).

    conta_ficticia.py --pasta PASTA --contas CONTAS.json [--ip IP] [--registro ARQ]
                      [--portas ARQ] [--erros ARQ] [--vida S] [--parar ARQ] [--outro-nome] --servir MODO [--servir MODO ...]

Makes the test authority in PASTA when missing, then serves one port per --servir,
each in its own mode, and prints one line "pronto PORTA PORTA ..." on standard output
(and writes "PORTA PORTA ...", whole, to --portas when given).
CONTAS.json: an array of {"codigo", "nome", "email", "senha"}; an entry with an empty
"email" is a free code that a sign-up takes. Every request is appended to --registro
as "PORTA CAMINHO" (never the body). Ends on SIGTERM or when its parent process ends.

Modes:
  normal     the service: /api/entrar, /api/cadastro, /api/vincular from the table
  aviso      normal, and log-in and sign-up replies carry a notice in "aviso"
  recusar    nothing listens on the port (connections are refused)
  pagina502  a gateway's HTML error page, status 502
  erro401    JSON {"erro": ...}, status 401
  erro200    JSON {"erro": ...}, status 200
  erro500    JSON without "erro", status 500
  lento      answers after 60 s
  devagar    normal, but every answer comes after 2 s (a request still running)
  infinito   status 200, then a body that never ends (a byte a second)
  enorme     status 200, a JSON body of 8 MiB
  forma      status 200, JSON of another shape ("codigo" a number)
  utf8       status 200, "erro" holding invalid UTF-8
"""
import argparse
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "autoridade-teste"))
import autoridade  # noqa: E402

AVISO = "Sua assinatura vence em 3 dias."
trava = threading.Lock()  # guards contas and the registro file
contas = []
registro = None


def responder(h, status, corpo, tipo="application/json"):
    dados = corpo if isinstance(corpo, bytes) else json.dumps(corpo, ensure_ascii=False).encode()
    h.send_response(status)
    h.send_header("Content-Type", tipo)
    h.send_header("Content-Length", str(len(dados)))
    h.end_headers()
    h.wfile.write(dados)


def servico(h, pedido, aviso):
    caminho = h.path
    with trava:
        if caminho == "/api/entrar":
            for c in contas:
                if c["email"] and c["email"] == pedido.get("email") and c["senha"] == pedido.get("senha"):
                    r = {"codigo": c["codigo"], "nome": c["nome"], "email": c["email"]}
                    if aviso:
                        r["aviso"] = AVISO
                    return 200, r
            return 401, {"erro": "E-mail ou senha incorretos."}
        if caminho == "/api/cadastro":
            if any(c["email"] == pedido.get("email") for c in contas if c["email"]):
                return 409, {"erro": "Esse e-mail já tem conta."}
            for c in contas:
                if not c["email"]:
                    c.update(email=pedido.get("email", ""), senha=pedido.get("senha", ""), nome=pedido.get("nome", ""))
                    r = {"codigo": c["codigo"], "nome": c["nome"], "email": c["email"]}
                    if aviso:
                        r["aviso"] = AVISO
                    return 200, r
            return 503, {"erro": "Sem códigos livres."}
        if caminho == "/api/vincular":
            for c in contas:
                if c["codigo"] == pedido.get("codigo"):
                    c.update(email=pedido.get("email", ""), senha=pedido.get("senha", ""))
                    return 200, {"email": c["email"], "nome": c["nome"]}
            return 404, {"erro": "Código não encontrado."}
    return 404, {"erro": "Caminho desconhecido."}


def manipulador(modo, porta):
    class H(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def _corpo(self):
            n = int(self.headers.get("Content-Length") or 0)
            dados = self.rfile.read(n) if n else b""
            if len(dados) < n:
                raise ConnectionError("corpo incompleto")
            return dados

        def _registrar(self):
            if registro:
                with trava, open(registro, "a") as f:
                    f.write("%d %s\n" % (porta, self.path))

        def do_GET(self):
            self._registrar()
            responder(self, 405, {"erro": "Só POST."})

        def do_POST(self):
            try:
                bruto = self._corpo()
            except (ConnectionError, OSError):
                self.close_connection = True
                return  # only requests whose body arrived whole are recorded
            self._registrar()
            if modo == "pagina502":
                return responder(self, 502, b"<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html")
            if modo == "erro401":
                return responder(self, 401, {"erro": "Senha incorreta."})
            if modo == "erro200":
                return responder(self, 200, {"erro": "Conta bloqueada."})
            if modo == "erro500":
                return responder(self, 500, {"mensagem": "falhou"})
            if modo == "lento":
                time.sleep(60)
                return responder(self, 200, {"erro": "tarde demais"})
            if modo == "infinito":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                try:
                    self.wfile.write(b'{"codigo": "')
                    for _ in range(600):
                        self.wfile.write(b"A")
                        self.wfile.flush()
                        time.sleep(1)
                except OSError:
                    pass
                self.close_connection = True
                return
            if modo == "enorme":
                return responder(self, 200, b'{"codigo": "' + b"A" * (8 << 20) + b'"}')
            if modo == "forma":
                return responder(self, 200, b'{"codigo": 12345678, "email": ["x"]}')
            if modo == "utf8":
                return responder(self, 200, b'{"erro": "Falhou \xff\xfe aqui."}')
            try:
                pedido = json.loads(bruto)
                if not isinstance(pedido, dict):
                    raise ValueError
            except ValueError:
                return responder(self, 400, {"erro": "Pedido inválido."})
            if modo == "devagar":
                time.sleep(2)
            status, r = servico(self, pedido, modo == "aviso")
            responder(self, status, r)

    return H


def porta_livre(ip):
    s = socket.socket()
    s.bind((ip, 0))
    p = s.getsockname()[1]
    s.close()
    return p


def main():
    global contas, registro
    if "--erros" in sys.argv:  # before anything can fail: where a test reads our errors
        sys.stderr = open(sys.argv[sys.argv.index("--erros") + 1], "a", buffering=1)
    ap = argparse.ArgumentParser()
    ap.add_argument("--erros")
    ap.add_argument("--parar", help="ends when this file appears (wine cannot signal us)")
    ap.add_argument("--vida", type=float, default=900, help="seconds after which it ends by itself")
    ap.add_argument("--pasta", required=True)
    ap.add_argument("--contas", required=True)
    ap.add_argument("--ip", default="127.0.0.1")
    ap.add_argument("--registro")
    ap.add_argument("--portas")
    ap.add_argument("--outro-nome", action="store_true", help="a certificate that names another host")
    ap.add_argument("--servir", action="append", required=True)
    a = ap.parse_args()
    registro = a.registro
    with open(a.contas) as f:
        contas = [dict(codigo=c["codigo"], nome=c.get("nome", ""), email=c.get("email", ""),
                       senha=c.get("senha", "")) for c in json.load(f)]
    arq = autoridade.criar(a.pasta, ["outro.exemplo"] if a.outro_nome else ["localhost", "127.0.0.1", a.ip])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(arq["certificado"], arq["chave"])
    portas = []
    for modo in a.servir:
        if modo == "recusar":
            portas.append(porta_livre(a.ip))
            continue
        srv = ThreadingHTTPServer((a.ip, 0), None)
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
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    pai = os.getppid()
    fim = time.monotonic() + a.vida
    try:
        # A test that dies leaves nothing behind (under wine the parent may not be the test).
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
