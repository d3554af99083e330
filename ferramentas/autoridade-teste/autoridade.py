#!/usr/bin/python3
"""A test certificate authority and one server certificate signed by it.

    autoridade.py PASTA [NOME...]

Writes into PASTA (created 0700 when missing), unless already there:
  ca.pem, ca.chave              the authority (10 years, EC P-256)
  servidor.pem, servidor.chave  a server certificate for every NOME (an IP address
                                or a DNS name); without one, localhost and 127.0.0.1
The private keys stay in PASTA (0600) and are made anew for every test folder: they
are never a built-in secret. Importable too: criar(pasta, nomes) returns the paths.
"""
import ipaddress
import os
import subprocess
import sys
import tempfile


def _openssl(*args):
    # An absolute path when there is one: a caller may hand us an odd PATH (wine does).
    programa = "/usr/bin/openssl" if os.path.exists("/usr/bin/openssl") else "openssl"
    subprocess.run([programa, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _san(nomes):
    itens = []
    for n in nomes or ["localhost", "127.0.0.1"]:
        try:
            ipaddress.ip_address(n)
            itens.append("IP:" + n)
        except ValueError:
            itens.append("DNS:" + n)
    return ",".join(dict.fromkeys(itens))


def criar(pasta, nomes=()):
    os.makedirs(pasta, mode=0o700, exist_ok=True)
    ca, ca_chave = os.path.join(pasta, "ca.pem"), os.path.join(pasta, "ca.chave")
    srv, srv_chave = os.path.join(pasta, "servidor.pem"), os.path.join(pasta, "servidor.chave")
    antiga = os.umask(0o077)
    try:
        if not os.path.exists(ca):
            _openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", ca_chave, "-out", ca, "-days", "3650", "-subj", "/CN=Autoridade de teste Varsolin",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        if not os.path.exists(srv):
            with tempfile.TemporaryDirectory() as t:
                pedido, ext = os.path.join(t, "pedido.csr"), os.path.join(t, "ext.cnf")
                _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                         "-keyout", srv_chave, "-out", pedido, "-subj", "/CN=localhost")
                with open(ext, "w") as f:
                    f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                            "extendedKeyUsage=serverAuth\nsubjectAltName=" + _san(nomes) + "\n")
                _openssl("x509", "-req", "-in", pedido, "-CA", ca, "-CAkey", ca_chave, "-CAcreateserial",
                         "-out", srv, "-days", "825", "-extfile", ext)
    finally:
        os.umask(antiga)
    return {"ca": ca, "certificado": srv, "chave": srv_chave}


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    for k, v in criar(sys.argv[1], sys.argv[2:]).items():
        print(k, v)
