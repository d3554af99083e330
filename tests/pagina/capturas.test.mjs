// The screens at the window's two sizes, written to build/capturas/ for people to look at,
// and the page opened in an ordinary browser, where it brings its own example functions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, abrirPagina, mostrar, chamadas, textoDe, visivel, capturar, pastaCapturas, snap, doisLinks, link, historico, NOMES,
} from './apoio.mjs';

let navegador;
before(async () => { navegador = await abrirNavegador(); });
after(async () => { await navegador?.close(); });

const TAMANHOS = [[1000, 720], [480, 560]];

const eventos = [
  { hora: '21:14', texto: 'Wi-Fi caiu. O jogo seguiu pelo Cabo de rede.', tipo: 'queda' },
  { hora: '21:02', texto: 'Ligado. Pode entrar no Tibia.', tipo: 'ok' },
  { hora: '20:58', texto: 'Cabo de rede virou a principal.', tipo: 'info' },
];
const comPerdas = historico(60, 24).map((v, i) => (i === 20 || i === 47 ? -1 : v + (i % 7)));
const TELAS = [
  ['ligado-duas', doisLinks({ eventos, quedas: 3, ligadoHa: 3720, mes: { mes: '2026-11', quedas: 9, segundos: 30600, trocas: 1 },
    links: [link({ principal: true, ping: 18 }), link({ id: 'wlan0', nome: 'Wi-Fi', tipo: 'wifi', ping: 29, historico: comPerdas })] }), 'Protegido'],
  ['desligado', snap({ links: [link({ principal: true, status: 'conectando', ping: -1, historico: [] }), link({ id: 'usb0', nome: 'Celular', tipo: 'celular', status: 'conectando', ping: -1, historico: [] })] }), 'Desligado'],
  ['um-link', doisLinks({ tibia: 'sem_protecao', quedas: 0, emUso: 'Cabo de rede', eventos,
    links: [link({ principal: true, ping: 22 }), link({ id: 'wlan0', nome: 'Wi-Fi', tipo: 'wifi', status: 'sem_resposta', ping: -1, historico: historico(40, 30).concat(Array(20).fill(-1)) })],
    servidores: [{ nome: '1', responde: false, emUso: false }, { nome: '2', responde: true, emUso: true }] }), 'Só 1 internet'],
  ['atualizacao', doisLinks({ tibia: 'protegido', atualizacao: { versao: '1.8.0', notas: 'Troca de servidor mais rápida.\nCorrige o ícone do Wi-Fi.', estado: '', erro: '' }, erro: 'O motor saiu: adaptador ocupado.' }), 'Protegido'],
  ['teste-pronto', doisLinks({ teste: { estado: 'pronto', erro: '', varso: 52, direto: 31, internet: 'Cabo de rede', hora: '21:20' } }), 'Protegido'],
];

test('main screens at both sizes: layout and screenshots', async () => {
  for (const [largura, altura] of TAMANHOS) {
    const { pagina, fechar, erros } = await abrirPagina(navegador, snap(), { largura, altura });
    try {
      for (const [nome, s, pilula] of TELAS) {
        await mostrar(pagina, s);
        assert.equal(await textoDe(pagina, '#pilula'), pilula, nome);
        // Nothing spills sideways; under 820 px the panes stack, else they sit side by side.
        const caixa = await pagina.evaluate(() => {
          const e = document.querySelector('.painel.esquerdo').getBoundingClientRect();
          const d = document.querySelector('.painel.direito').getBoundingClientRect();
          return { larguraDoc: document.documentElement.scrollWidth, e: [e.left, e.width, e.bottom], d: [d.left, d.top] };
        });
        assert.ok(caixa.larguraDoc <= largura, `${nome} ${largura}: no sideways scroll`);
        if (largura >= 820) {
          assert.equal(Math.round(caixa.e[1]), 380, 'left pane 380 px');
          assert.equal(Math.round(caixa.d[0]), 380, 'right pane beside it');
        } else {
          assert.ok(caixa.d[1] >= caixa.e[2] - 1, 'right pane under the left one');
        }
        if (nome === 'teste-pronto') {
          await pagina.$eval('#regiao-teste', (e) => e.scrollIntoView());
        }
        await capturar(pagina, `${nome}-${largura}x${altura}`);
      }
      assert.deepEqual(erros, []);
    } finally { await fechar(); }
  }
});

test('login screen in its three modes and the dialog at both sizes', async () => {
  for (const [largura, altura] of TAMANHOS) {
    const { pagina, fechar, erros } = await abrirPagina(navegador, snap({ ativado: false }), { largura, altura });
    try {
      await pagina.type('#campo-email', 'ana@exemplo.com');
      await capturar(pagina, `login-entrar-${largura}x${altura}`);
      await pagina.click('#aba-criar');
      await pagina.type('#campo-nome', 'Cavaleiro');
      await pagina.click('#botao-form');
      assert.equal(await textoDe(pagina, '#login-erro'), 'A senha precisa de pelo menos 6 caracteres.');
      await capturar(pagina, `login-criar-${largura}x${altura}`);
      await pagina.click('#login-troca');
      await pagina.type('#campo-codigo', 'abcd1234');
      await capturar(pagina, `login-codigo-${largura}x${altura}`);
      await mostrar(pagina, doisLinks());
      await pagina.click('#regiao-conta >> text=Entrar com e-mail');
      await pagina.type('#vinc-email', 'ana@exemplo.com');
      await pagina.click('#vinc-criar');
      assert.equal(await textoDe(pagina, '#vinc-erro'), 'A senha precisa de pelo menos 6 caracteres.');
      // The dialog's box fits inside the window.
      const r = await pagina.$eval('.dialogo', (e) => e.getBoundingClientRect().toJSON());
      assert.ok(r.left >= 0 && r.right <= largura && r.top >= 0 && r.bottom <= altura, JSON.stringify(r));
      await capturar(pagina, `dialogo-${largura}x${altura}`);
      assert.deepEqual(erros, []);
    } finally { await fechar(); }
  }
  const escritas = fs.readdirSync(pastaCapturas).filter((n) => n.endsWith('.png'));
  for (const n of ['login-entrar-1000x720.png', 'login-codigo-480x560.png', 'dialogo-480x560.png', 'ligado-duas-1000x720.png']) {
    assert.ok(escritas.includes(n), n);
    assert.ok(fs.statSync(path.join(pastaCapturas, n)).size > 5000, n);
  }
});

test('in an ordinary browser the page shows its example', async () => {
  const { pagina, fechar, erros, pedidos } = await abrirPagina(navegador, null, { bound: false });
  try {
    await pagina.clock.runFor(1000);
    assert.equal(await visivel(pagina, '#tela-principal'), true);
    assert.equal(await textoDe(pagina, '#pilula'), 'Protegido');
    assert.equal(await textoDe(pagina, '#regiao-jogo .titulo'), 'Tibia protegido');
    const links = await pagina.$$eval('#regiao-links .link-cartao', (cs) => cs.map((c) => [c.querySelector('use').getAttribute('href'), c.querySelector('.situacao').textContent]));
    assert.deepEqual(links, [['#i-cabo', 'Ativa'], ['#i-wifi', 'Ativa']]);
    // One lost ping in the Wi-Fi's chart: exactly one red bar on its bottom row.
    const barras = await pagina.$$eval('#regiao-links canvas', (cs) => cs.map((c) => {
      const d = c.getContext('2d').getImageData(0, c.height - 3, c.width, 1).data;
      let n = 0, dentro = false;
      for (let x = 0; x < c.width; x++) {
        const v = d[x * 4] > 200 && d[x * 4 + 1] < 130 && d[x * 4 + 3] > 100;
        if (v && !dentro) n++;
        dentro = v;
      }
      return n;
    }));
    assert.deepEqual(barras, [0, 1]);
    assert.deepEqual(await pagina.$$eval('#regiao-servidores .servidor', (s) => s.map((e) => e.innerText.trim())), ['Servidor 1 (de prontidão)', 'Servidor 2 (em uso)']);
    assert.equal(await pagina.$$eval('#regiao-eventos .evento', (e) => e.length), 3);
    assert.equal(await visivel(pagina, '#regiao-teste .veredito'), true);
    assert.notEqual(await textoDe(pagina, '#nome-mes'), '');
    // The other ten functions do nothing: clicks change nothing and break nothing.
    await pagina.click('#botao-grande');
    await pagina.click('#botao-teste');
    await pagina.clock.runFor(2000);
    assert.equal(await textoDe(pagina, '#pilula'), 'Protegido');
    assert.deepEqual(await chamadas(pagina), []);
    // No element may take a bound function's name: ids become globals of the window.
    assert.deepEqual(await pagina.evaluate((nomes) => nomes.filter((n) => document.getElementById(n) || document.getElementsByName(n).length), NOMES), []);
    await capturar(pagina, 'exemplo-1000x720');
    assert.deepEqual(erros, []);
    assert.deepEqual(pedidos, []);
  } finally { await fechar(); }
});

test('the panes stack below 820 px; font, size and selection of the document', async () => {
  for (const [largura, lado] of [[820, true], [819, false]]) {
    const { pagina, fechar } = await abrirPagina(navegador, doisLinks(), { largura, altura: 700 });
    try {
      const r = await pagina.evaluate(() => {
        const e = document.querySelector('.painel.esquerdo').getBoundingClientRect();
        const d = document.querySelector('.painel.direito').getBoundingClientRect();
        const corpo = getComputedStyle(document.body);
        return { lado: Math.abs(d.top - e.top) < 1 && d.left >= e.right - 1, largura: e.width, fonte: corpo.fontFamily, tamanho: corpo.fontSize,
          selecao: corpo.userSelect || corpo.webkitUserSelect, campo: getComputedStyle(document.getElementById('campo-email')).userSelect,
          fundo: corpo.backgroundColor };
      });
      assert.equal(r.lado, lado, `${largura}px`);
      if (lado) assert.equal(Math.round(r.largura), 380);
      assert.match(r.fonte, /^"Segoe UI Variable Text", "Segoe UI"/);
      assert.equal(r.tamanho, '14px');
      assert.equal(r.selecao, 'none');
      assert.equal(r.campo, 'text');
      assert.equal(r.fundo, 'rgb(7, 11, 22)');
    } finally { await fechar(); }
  }
});
