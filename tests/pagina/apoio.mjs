// Runs the page in Debian's Chromium with stand-in bound functions and a fake clock,
// so each poll happens when a test says and every call the page makes is recorded.
import { chromium } from 'playwright-core';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import fs from 'node:fs';

const aqui = path.dirname(fileURLToPath(import.meta.url));
export const raiz = path.resolve(aqui, '..', '..');
export const enderecoPagina = pathToFileURL(path.join(raiz, 'src', 'app', 'pagina.html')).href;
export const pastaCapturas = process.env.VARSOLIN_CAPTURAS || path.join(raiz, 'build', 'capturas');

export const NOMES = ['estado', 'ligar', 'desligar', 'ativar', 'entrar', 'cadastrar', 'vincular',
  'tornarPrincipal', 'trocarCodigo', 'instalarAtualizacao', 'testarPing'];

// The machine has no network: nothing in the browser may try to reach out.
// launch() gives every browser a fresh temporary user-data folder of its own.
export function abrirNavegador() {
  return chromium.launch({
    executablePath: process.env.VARSOLIN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export function historico(n, valor = 20) {
  return Array.from({ length: n }, (_, i) => valor + (i % 3));
}

export function link(over = {}) {
  return { id: 'eth0', nome: 'Cabo de rede', tipo: 'cabo', status: 'ativa', ping: 20, historico: historico(60), principal: false, ...over };
}

// A complete snapshot: protection off, one account with a code, nothing else.
export function snap(over = {}) {
  return {
    versao: '1.7.0', ativado: true, ativando: false, erroAtivacao: '', email: '',
    vinculando: false, erroVinculo: '', nome: 'Jogador', codigo: 'ABCD-EFGH',
    estado: 'desligado', erro: '', tunel: '', links: [], servidores: null, emUso: '',
    tibia: 'fechado', quedas: 0, ligadoHa: 0, eventos: null, atualizacao: null,
    teste: { estado: '', erro: '', varso: 0, direto: 0, internet: '', hora: '' },
    mes: { mes: '2026-11', quedas: 0, segundos: 0, trocas: 0 },
    ...over,
  };
}

export function doisLinks(over = {}) {
  return snap({
    estado: 'ligado', tunel: 'ok', ligadoHa: 307, tibia: 'protegido',
    links: [link({ principal: true }), link({ id: 'wlan0', nome: 'Wi-Fi', tipo: 'wifi', ping: 31 })],
    servidores: [{ nome: '1', responde: true, emUso: true }, { nome: '2', responde: true, emUso: false }],
    emUso: 'Cabo de rede',
    ...over,
  });
}

function instalarSubstitutos({ nomes, inicial, bound }) {
  window.__snap = inicial;
  window.__versao = 0;
  window.__entregue = -1;
  window.__chamadas = [];
  window.__segurar = new Set();  // names whose calls stay pending until __soltar
  window.__soltar = {};
  if (!bound) return;
  for (const n of nomes) {
    window[n] = (...args) => {
      window.__chamadas.push([n, ...args]);
      if (!window.__segurar.has(n)) return Promise.resolve(null);
      return new Promise((ok) => { window.__soltar[n] = () => ok(null); });
    };
  }
  window.estado = () => {
    window.__chamadas.push(['estado']);
    window.__entregue = window.__versao;
    return Promise.resolve(JSON.parse(JSON.stringify(window.__snap)));
  };
}

// One page in a context of its own, the first snapshot drawn.
// `init` replaces the stand-ins with a script of the test's own.
export async function abrirPagina(navegador, inicial, { largura = 1000, altura = 720, bound = true, confirmar, init } = {}) {
  const contexto = await navegador.newContext({ viewport: { width: largura, height: altura }, deviceScaleFactor: 1 });
  const pagina = await contexto.newPage();
  const erros = [];
  pagina.on('pageerror', (e) => erros.push(String(e)));
  pagina.on('console', (m) => { if (m.type() === 'error') erros.push(m.text()); });
  const confirmacoes = [];
  pagina.on('dialog', async (d) => {
    confirmacoes.push(d.message());
    if (typeof confirmar === 'function' ? confirmar(d.message()) : confirmar) await d.accept(); else await d.dismiss();
  });
  // Any request leaving the page is a fault: the document has no outside resource.
  const pedidos = [];
  await contexto.route('**/*', (rota) => {
    const url = rota.request().url();
    if (url === enderecoPagina) return rota.continue();
    pedidos.push(url);
    return rota.abort();
  });
  // Time stands still; tests move it, so each poll happens when a test says.
  await pagina.clock.install({ time: new Date('2026-11-20T21:00:00') });
  await pagina.clock.pauseAt(new Date('2026-11-20T21:00:01'));
  await pagina.addInitScript(instalarSubstitutos, { nomes: NOMES, inicial, bound: bound && !init });
  if (init) await pagina.addInitScript(init, NOMES);
  await pagina.goto(enderecoPagina);
  if (bound && !init) await pagina.waitForFunction(() => window.__entregue >= 0);
  return { pagina, contexto, erros, pedidos, confirmacoes, fechar: () => contexto.close() };
}

// Hands the page a new snapshot and lets one poll take it and redraw.
export async function mostrar(pagina, s) {
  await pagina.evaluate((x) => { window.__snap = x; window.__versao++; }, s);
  await pagina.clock.runFor(1000);
  await pagina.waitForFunction(() => window.__entregue === window.__versao);
}

export async function chamadas(pagina, semEstado = true) {
  const todas = await pagina.evaluate(() => window.__chamadas.slice());
  return semEstado ? todas.filter((c) => c[0] !== 'estado') : todas;
}

export async function limparChamadas(pagina) {
  await pagina.evaluate(() => { window.__chamadas.length = 0; });
}

// Visible text of an element, blanks folded, as a player reads it.
export async function textoDe(pagina, seletor) {
  return pagina.$eval(seletor, (e) => (e.innerText || '').replace(/\s+/g, ' ').trim());
}

export async function visivel(pagina, seletor) {
  return pagina.$eval(seletor, (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length)).catch(() => false);
}

export async function cor(pagina, seletor) {
  return pagina.$eval(seletor, (e) => getComputedStyle(e).color);
}

export const CORES = {
  verde: 'rgb(47, 240, 163)',
  amarelo: 'rgb(255, 204, 77)',
  vermelho: 'rgb(255, 92, 111)',
  azul: 'rgb(95, 168, 255)',
  suave: 'rgb(141, 154, 186)',
};

export async function capturar(pagina, nome) {
  fs.mkdirSync(pastaCapturas, { recursive: true });
  await pagina.screenshot({ path: path.join(pastaCapturas, nome + '.png') });
}
