// Texts from the snapshot are shown literally: markup in them never becomes markup,
// and script in them never runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { abrirNavegador, abrirPagina, mostrar, textoDe, snap, link } from './apoio.mjs';

let navegador;
before(async () => { navegador = await abrirNavegador(); });
after(async () => { await navegador?.close(); });

const HOSTIS = [
  '<img src=x onerror="window.__xss=1">',
  '"><script>window.__xss=2</script>',
  '</script><svg onload=window.__xss=3></svg>',
  "' onmouseover='window.__xss=4' x='",
  '&amp; &lt;b&gt; &quot;',
];

function hostil(t) {
  return snap({
    estado: 'ligado', tunel: 'ok', ligadoHa: 10, tibia: 'protegido', email: '', codigo: t,
    erro: t, emUso: t,
    links: [link({ id: t, nome: t, tipo: 'wifi', principal: true }), link({ id: t + '2', nome: t, tipo: t, status: t })],
    servidores: [{ nome: t, responde: true, emUso: true }],
    eventos: [{ hora: t, texto: t, tipo: 'queda' }, { hora: '21:00', texto: t, tipo: t }],
    atualizacao: { versao: t, notas: t, estado: '', erro: t },
    teste: { estado: 'pronto', erro: '', varso: 30, direto: 25, internet: t, hora: t },
    mes: { mes: t, quedas: 1, segundos: 60, trocas: 0 },
  });
}

async function semEfeito(pagina, pedidos, erros) {
  await pagina.clock.runFor(100);
  assert.equal(await pagina.evaluate(() => window.__xss), undefined, 'no script ran');
  assert.equal(await pagina.$$eval('img, iframe, object, embed', (e) => e.length), 0, 'no element came from a text');
  assert.equal(await pagina.$$eval('script', (e) => e.length), 1, 'the page\'s own script only');
  assert.equal(await pagina.$$eval('[onerror], [onload], [onmouseover]', (e) => e.length), 0);
  assert.deepEqual(pedidos, [], 'no request left the page');
  assert.deepEqual(erros, []);
}

test('hostile texts on the main screen are shown literally', async () => {
  for (const t of HOSTIS) {
    const { pagina, fechar, pedidos, erros } = await abrirPagina(navegador, hostil(t));
    try {
      const literal = t.replace(/\s+/g, ' ').trim();
      const lugares = {
        erro: '#regiao-erro', atualizaTitulo: '#regiao-atualiza .titulo', notas: '#regiao-atualiza .notas',
        aviso: '#regiao-atualiza .aviso', nomeLink: '#regiao-links .link-cartao .nome', servidor: '#regiao-servidores b',
        nota: '#regiao-nota b', evento: '#regiao-eventos .evento .texto', hora: '#regiao-eventos .evento .hora',
        internet: '#regiao-teste .medida:last-child .legenda', codigo: '#regiao-conta b',
      };
      for (const [onde, seletor] of Object.entries(lugares)) {
        const visto = await textoDe(pagina, seletor);
        assert.ok(visto.includes(literal), `${onde}: ${JSON.stringify(visto)} holds ${JSON.stringify(literal)}`);
      }
      assert.equal(await textoDe(pagina, '#regiao-atualiza .titulo'), 'Nova versão ' + literal);
      assert.equal(await textoDe(pagina, '#regiao-teste .medido'), `Medido às ${literal}. O número muda um pouco a cada teste.`);
      // The identifier reaches "tornarPrincipal" unchanged.
      await pagina.click('#regiao-links .link-cartao:nth-child(2) button');
      await pagina.waitForFunction(() => window.__chamadas.some((c) => c[0] === 'tornarPrincipal'));
      const chamada = await pagina.evaluate(() => window.__chamadas.find((c) => c[0] === 'tornarPrincipal'));
      assert.deepEqual(chamada, ['tornarPrincipal', t + '2']);
      // A test error and the version in the footer.
      await mostrar(pagina, snap({ versao: t, email: t, teste: { estado: 'erro', erro: t, varso: 0, direto: 0, internet: '', hora: '' } }));
      assert.equal(await textoDe(pagina, '#regiao-teste'), literal);
      assert.equal(await textoDe(pagina, '#versao'), 'v' + literal);
      assert.equal(await textoDe(pagina, '#regiao-conta'), `Conta ${literal} · Sair`);
      await mostrar(pagina, snap({ teste: { estado: 'pronto', erro: t, varso: 1, direto: 1, internet: t, hora: '' } }));
      assert.equal(await textoDe(pagina, '#regiao-teste .veredito'), literal);
      await pagina.hover('#regiao-teste');
      await semEfeito(pagina, pedidos, erros);
    } finally { await fechar(); }
  }
});

test('hostile texts on the login screen and in the dialog are shown literally', async () => {
  for (const t of HOSTIS) {
    const { pagina, fechar, pedidos, erros } = await abrirPagina(navegador, snap({ ativado: false, erroAtivacao: t }));
    try {
      const literal = t.replace(/\s+/g, ' ').trim();
      assert.equal(await textoDe(pagina, '#login-erro'), literal);
      await mostrar(pagina, snap({ erroVinculo: t }));
      await pagina.click('#regiao-conta >> text=Entrar com e-mail');
      await mostrar(pagina, snap({ erroVinculo: t }));
      assert.equal(await textoDe(pagina, '#vinc-erro'), literal);
      await semEfeito(pagina, pedidos, erros);
    } finally { await fechar(); }
  }
});
