// The main screen as a player reads it, fed snapshots from tables.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  abrirNavegador, abrirPagina, mostrar, chamadas, limparChamadas, textoDe, visivel, cor, CORES,
  snap, doisLinks, link, historico,
} from './apoio.mjs';

let navegador;
before(async () => { navegador = await abrirNavegador(); });
after(async () => { await navegador?.close(); });

const ativa = (o = {}) => link({ status: 'ativa', ...o });
const muda = (o = {}) => link({ id: 'wlan0', nome: 'Wi-Fi', tipo: 'wifi', status: 'sem_resposta', ping: -1, ...o });

test('pill and big button follow the first matching rule', async () => {
  const casos = [
    // [case, snapshot, pill, pill colour, label, line, button colour, button animation]
    ['ligando', snap({ estado: 'ligando' }), 'Ligando…', 'azul',
      'Ligando…', 'Preparando a conexão protegida. Na primeira vez pode levar até 1 minuto.', 'azul', 'gira'],
    ['desligando', snap({ estado: 'desligando', tunel: 'falhou' }), 'Desligando…', 'azul',
      'Desligando…', 'Voltando para a internet normal.', 'azul', 'gira'],
    ['off with two active links', snap({ links: [ativa(), ativa({ id: 'b' })] }), 'Desligado', 'suave',
      'Desligado', 'Ligue antes de entrar no Tibia.', 'suave', 'none'],
    ['on, tunnel failed, two active', doisLinks({ tunel: 'falhou' }), 'VPS sem resposta', 'vermelho',
      'Sem conexão com a VPS', 'O jogo não vai conectar assim. Desligue e ligue de novo; se continuar, avise.', 'amarelo', 'none'],
    ['on, tunnel waiting, two active', doisLinks({ tunel: 'aguardando' }), 'Conectando…', 'azul',
      'Protegido', 'Pode puxar o cabo: o jogo continua pela outra internet.', 'verde', 'pulso'],
    ['on, two active', doisLinks(), 'Protegido', 'verde',
      'Protegido', 'Pode puxar o cabo: o jogo continua pela outra internet.', 'verde', 'pulso'],
    ['on, three links, two active', doisLinks({ links: [ativa(), ativa({ id: 'b' }), muda()] }), 'Protegido', 'verde',
      'Protegido', 'Pode puxar o cabo: o jogo continua pela outra internet.', 'verde', 'pulso'],
    ['on, one of two active', doisLinks({ links: [ativa(), muda()] }), 'Só 1 internet', 'amarelo',
      'Ligado', 'Conecte uma segunda internet para segurar as quedas.', 'amarelo', 'none'],
    ['on, links connecting', doisLinks({ links: [ativa({ status: 'conectando' }), muda({ status: 'conectando' })] }), 'Sem conexão', 'vermelho',
      'Sem internet', 'Nenhuma internet está respondendo agora.', 'amarelo', 'none'],
    ['on, no links', doisLinks({ links: [] }), 'Sem conexão', 'vermelho',
      'Sem internet', 'Nenhuma internet está respondendo agora.', 'amarelo', 'none'],
  ];
  const { pagina, fechar, erros } = await abrirPagina(navegador, snap());
  try {
    for (const [caso, s, texto, corPilula, rotulo, linha, corBotao, animacao] of casos) {
      await mostrar(pagina, s);
      assert.equal(await textoDe(pagina, '#pilula'), texto, caso);
      assert.equal(await cor(pagina, '#pilula'), CORES[corPilula], caso);
      assert.equal(await textoDe(pagina, '#rotulo'), rotulo, caso);
      assert.equal(await textoDe(pagina, '#linha'), linha, caso);
      assert.equal(await cor(pagina, '#botao-grande'), CORES[corBotao], caso);
      const anim = await pagina.$eval('#botao-grande', (e) => getComputedStyle(e, '::after').animationName);
      assert.equal(anim, animacao, caso);
    }
    assert.equal(await pagina.getAttribute('#botao-grande', 'title'), 'Ligar / desligar');
    assert.deepEqual(erros, []);
  } finally { await fechar(); }
});

test('the big button calls by state, then fetches a snapshot at once', async () => {
  const casos = [
    ['ligado', doisLinks(), [['desligar'], ['estado']]],
    ['desligado', snap(), [['ligar'], ['estado']]],
    ['ligando', snap({ estado: 'ligando' }), [['estado']]],
    ['desligando', snap({ estado: 'desligando' }), [['estado']]],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, snap());
  try {
    for (const [caso, s, esperado] of casos) {
      await mostrar(pagina, s);
      await limparChamadas(pagina);
      await pagina.click('#botao-grande');
      await pagina.waitForFunction((n) => window.__chamadas.length >= n, esperado.length);
      assert.deepEqual(await chamadas(pagina, false), esperado, caso);
    }
  } finally { await fechar(); }
});

test('the game card by "tibia" and by whether protection is on', async () => {
  const casos = [
    ['fechado', 'controle', 'Tibia fechado', 'Pode abrir o jogo.', 'Ligue o Varsolin antes de entrar.', 'suave'],
    ['aberto', 'controle', 'Tibia aberto', 'Entre no personagem: o jogo já vai pela proteção.', 'Ligue o Varsolin antes de entrar no personagem.', 'suave'],
    ['protegido', 'escudo', 'Tibia protegido', 'A conexão do jogo está indo pelas suas internets.', 'A conexão do jogo está indo pelas suas internets.', 'verde'],
    ['sem_protecao', 'aviso', 'Tibia sem proteção', 'O personagem entrou antes de ligar. Saia do personagem e entre de novo.', 'Ligue o Varsolin e entre de novo no personagem.', 'amarelo'],
    ['outro', 'controle', 'Tibia fechado', 'Pode abrir o jogo.', 'Ligue o Varsolin antes de entrar.', 'suave'],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, snap());
  try {
    for (const [tibia, icone, titulo, ligado, desligado, corIcone] of casos) {
      for (const [estado, linha] of [['ligado', ligado], ['desligado', desligado]]) {
        await mostrar(pagina, doisLinks({ tibia, estado }));
        assert.equal(await textoDe(pagina, '#regiao-jogo .titulo'), titulo, tibia);
        assert.equal(await textoDe(pagina, '#regiao-jogo .texto'), linha, `${tibia} ${estado}`);
        assert.equal(await pagina.getAttribute('#regiao-jogo use', 'href'), '#i-' + icone, tibia);
        assert.equal(await cor(pagina, '#regiao-jogo svg'), CORES[corIcone], tibia);
      }
    }
    await mostrar(pagina, snap({ tibia: 'sem_protecao' }));
    const borda = await pagina.$eval('#regiao-jogo .jogo', (e) => getComputedStyle(e).borderTopColor);
    assert.match(borda, /^rgba\(255, 204, 77/, 'the card turns amber');
  } finally { await fechar(); }
});

test('ping test: button, result and the verdict at d = 10, 11, 30, 31', async () => {
  const pronto = (varso, direto, o = {}) => ({ estado: 'pronto', erro: '', varso, direto, internet: 'Cabo de rede', hora: '21:14', ...o });
  const casos = [
    [40, 30, 'Ótimo:', ' o Varsolin quase não muda o seu ping.', 'verde'],
    [41, 30, 'Normal:', ' o desvio até São Paulo soma 11 ms, em troca de o personagem não cair quando a internet falhar.', 'amarelo'],
    [60, 30, 'Normal:', ' o desvio até São Paulo soma 30 ms, em troca de o personagem não cair quando a internet falhar.', 'amarelo'],
    [41, 10, 'Caminho longo:', ' pela sua internet, o desvio até o servidor do Varsolin em São Paulo soma 31 ms. Mande um print deste teste para quem te passou o Varsolin.', 'vermelho'],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, snap());
  try {
    assert.equal(await textoDe(pagina, '#botao-teste'), 'Testar agora');
    assert.equal(await pagina.isEnabled('#botao-teste'), true);
    assert.equal(await visivel(pagina, '#regiao-teste'), false);
    for (const [varso, direto, primeiras, resto, corVer] of casos) {
      await mostrar(pagina, doisLinks({ teste: pronto(varso, direto) }));
      const ver = await pagina.$eval('#regiao-teste .veredito', (e) => [e.firstChild.textContent, e.textContent.slice(e.firstChild.textContent.length)]);
      assert.deepEqual(ver, [primeiras, resto], `${varso} ${direto}`);
      assert.equal(await cor(pagina, '#regiao-teste .veredito b'), CORES[corVer]);
      assert.equal(await pagina.$eval('#regiao-teste .veredito b', (e) => getComputedStyle(e).fontWeight >= 600), true);
    }
    assert.equal(await textoDe(pagina, '#botao-teste'), 'Testar de novo');
    assert.equal(await textoDe(pagina, '#regiao-teste .medida:first-child'), 'Pelo Varsolin 41ms');
    assert.equal(await cor(pagina, '#regiao-teste .medida:first-child .valor'), CORES.verde);
    assert.equal(await textoDe(pagina, '#regiao-teste .medida:last-child'), 'Direto (Cabo de rede) 10ms');
    assert.equal(await textoDe(pagina, '#regiao-teste .medido'), 'Medido às 21:14. O número muda um pouco a cada teste.');
    // The result is rewritten only when it changes.
    await pagina.$eval('#regiao-teste .medidas', (e) => { e.__marca = 1; });
    await mostrar(pagina, doisLinks({ teste: pronto(41, 10), ligadoHa: 999 }));
    assert.equal(await pagina.$eval('#regiao-teste .medidas', (e) => e.__marca), 1);

    // A finished test with an error: both numbers may be missing, the error stands for the verdict.
    await mostrar(pagina, doisLinks({ teste: pronto(-1, 12, { erro: 'Não deu para medir pelo Varsolin: sem resposta.' }) }));
    assert.equal(await textoDe(pagina, '#regiao-teste .medida:first-child .valor'), '–');
    assert.equal(await textoDe(pagina, '#regiao-teste .veredito'), 'Não deu para medir pelo Varsolin: sem resposta.');
    assert.equal(await cor(pagina, '#regiao-teste .veredito'), CORES.vermelho);

    await mostrar(pagina, doisLinks({ teste: { estado: 'medindo', erro: '', varso: 0, direto: 0, internet: 'Cabo de rede', hora: '' } }));
    assert.equal(await textoDe(pagina, '#botao-teste'), 'Medindo…');
    assert.equal(await pagina.isEnabled('#botao-teste'), false);
    assert.equal(await textoDe(pagina, '#regiao-teste'), 'Medindo os dois caminhos até o servidor do Tibia…');

    await mostrar(pagina, doisLinks({ teste: { estado: 'erro', erro: 'Abra o Tibia e entre no personagem primeiro.', varso: 0, direto: 0, internet: '', hora: '' } }));
    assert.equal(await textoDe(pagina, '#regiao-teste'), 'Abra o Tibia e entre no personagem primeiro.');
    assert.equal(await cor(pagina, '#regiao-teste div'), CORES.vermelho);
    assert.equal(await textoDe(pagina, '#botao-teste'), 'Testar de novo');

    // A click disables at once, calls testarPing and, when it returns, fetches a snapshot.
    await limparChamadas(pagina);
    await pagina.evaluate(() => window.__segurar.add('testarPing'));
    await pagina.click('#botao-teste');
    assert.equal(await pagina.isEnabled('#botao-teste'), false);
    assert.deepEqual(await chamadas(pagina, false), [['testarPing']]);
    await pagina.evaluate(() => window.__soltar.testarPing());
    await pagina.waitForFunction(() => window.__chamadas.length >= 2);
    assert.equal(await pagina.isEnabled('#botao-teste'), true, 'the redraw from the "erro" snapshot enables it');
    assert.deepEqual(await chamadas(pagina, false), [['testarPing'], ['estado']]);
  } finally { await fechar(); }
});

test('numbers: protected time, "Tempo ligado", ping, drops and the month', async () => {
  const { pagina, fechar } = await abrirPagina(navegador, snap());
  try {
    const protegido = [[0, '0 min'], [89, '1 min'], [3599, '60 min'], [3600, '1,0 h'], [9000, '2,5 h'], [36000, '10 h'], [55800, '16 h']];
    for (const [segundos, esperado] of protegido) {
      await mostrar(pagina, snap({ mes: { mes: '2026-11', quedas: 3, segundos, trocas: 2 } }));
      assert.equal(await textoDe(pagina, '#mes-tempo'), esperado, String(segundos));
    }
    assert.equal(await textoDe(pagina, '#mes-quedas'), '3');
    assert.equal(await textoDe(pagina, '#mes-trocas'), '2');
    assert.equal(await textoDe(pagina, '#nome-mes'), 'novembro');
    await mostrar(pagina, snap({ mes: { mes: '2027-03' } }));
    assert.equal(await textoDe(pagina, '#nome-mes'), 'março');
    assert.deepEqual([await textoDe(pagina, '#mes-quedas'), await textoDe(pagina, '#mes-tempo'), await textoDe(pagina, '#mes-trocas')], ['0', '0 min', '0'], 'missing numbers count as 0');
    await mostrar(pagina, snap({ mes: { mes: '', quedas: 1, segundos: 60, trocas: 0 } }));
    assert.equal(await textoDe(pagina, '#nome-mes'), 'março', 'a month-less report leaves the name');

    const ligado = [[307, '5m 07s'], [3720, '1h 02m'], [59, '0m 59s'], [3600, '1h 00m'], [36061, '10h 01m']];
    for (const [segundos, esperado] of ligado) {
      await mostrar(pagina, doisLinks({ ligadoHa: segundos }));
      assert.equal(await textoDe(pagina, '#num-tempo'), esperado, String(segundos));
    }
    await mostrar(pagina, snap({ ligadoHa: 307 }));
    assert.equal(await textoDe(pagina, '#num-tempo'), '–');

    await mostrar(pagina, doisLinks({ quedas: 4, links: [ativa({ ping: 30 }), ativa({ id: 'b', ping: 20 }), muda({ ping: 5 }), ativa({ id: 'c', ping: -1 })] }));
    assert.equal(await textoDe(pagina, '#num-ping'), '20ms');
    assert.equal(await textoDe(pagina, '#num-quedas'), '4');
    await mostrar(pagina, doisLinks({ links: [muda()] }));
    assert.equal(await textoDe(pagina, '#num-ping'), '–');
  } finally { await fechar(); }
});

test('events: the newest 4, drops in amber, none hides the section', async () => {
  const eventos = Array.from({ length: 6 }, (_, i) => ({ hora: `21:0${6 - i}`, texto: `evento ${6 - i}`, tipo: i === 1 ? 'queda' : 'ok' }));
  const { pagina, fechar } = await abrirPagina(navegador, snap({ eventos }));
  try {
    assert.equal(await visivel(pagina, '#secao-eventos'), true);
    const linhas = await pagina.$$eval('#regiao-eventos .evento', (es) => es.map((e) => e.innerText.replace(/\s+/g, ' ')));
    assert.deepEqual(linhas, ['21:06 evento 6', '21:05 evento 5', '21:04 evento 4', '21:03 evento 3']);
    assert.equal(await cor(pagina, '#regiao-eventos .evento:nth-child(2) .texto'), 'rgb(255, 211, 138)');
    assert.notEqual(await cor(pagina, '#regiao-eventos .evento:nth-child(1) .texto'), 'rgb(255, 211, 138)');
    for (const vazio of [null, []]) {
      await mostrar(pagina, snap({ eventos: vazio }));
      assert.equal(await visivel(pagina, '#secao-eventos'), false);
      assert.equal(await pagina.$$eval('text=Acontecimentos', (x) => x.filter((e) => e.offsetWidth).length), 0);
    }
  } finally { await fechar(); }
});

test('servers line, and "servidores" null shows none and no error', async () => {
  const { pagina, fechar, erros } = await abrirPagina(navegador, doisLinks({ servidores: null }));
  try {
    assert.equal(await pagina.$$eval('#regiao-servidores .servidor', (e) => e.length), 0);
    assert.equal(await visivel(pagina, '#regiao-servidores'), false);
    const casos = [
      [[{ nome: '1', responde: true, emUso: true }, { nome: '2', responde: true, emUso: false }],
        ['Servidor 1 (em uso)', 'Servidor 2 (de prontidão)'], ['verde', 'verde']],
      [[{ nome: '1', responde: false, emUso: false }, { nome: '2', responde: true, emUso: true }],
        ['Servidor 1 sem resposta', 'Servidor 2 (em uso)'], ['vermelho', 'verde']],
      [[{ nome: '1', responde: false, emUso: true }, { nome: '2', responde: false, emUso: false }],
        ['Servidor 1 (em uso) sem resposta', 'Servidor 2 sem resposta'], ['vermelho', 'vermelho']],
    ];
    for (const [servidores, textos, pontos] of casos) {
      await mostrar(pagina, doisLinks({ servidores }));
      const lidos = await pagina.$$eval('#regiao-servidores .servidor', (es) => es.map((e) => [e.innerText.trim(), getComputedStyle(e.querySelector('.ponto')).backgroundColor, getComputedStyle(e.querySelector('b')).fontWeight]));
      assert.deepEqual(lidos.map((l) => l[0]), textos);
      assert.deepEqual(lidos.map((l) => l[1]), pontos.map((p) => CORES[p]));
      assert.ok(lidos.every((l) => Number(l[2]) >= 600), 'the number is bold');
    }
    assert.deepEqual(erros, []);
  } finally { await fechar(); }
});

test('link cards: icon, role line, ping, status and "Tornar principal"', async () => {
  const links = [
    link({ id: 'eth0', nome: 'Cabo de rede', tipo: 'cabo', status: 'ativa', ping: 18, principal: true }),
    link({ id: 'wlan0', nome: 'Wi-Fi de casa com um nome muito comprido que não cabe no cartão', tipo: 'wifi', status: 'sem_resposta', ping: 40 }),
    link({ id: 'usb0', nome: 'Celular', tipo: 'celular', status: 'conectando', ping: -1, historico: [] }),
    link({ id: 'x0', nome: 'Outra', tipo: 'desconhecido', status: 'ativa', ping: 0 }),
  ];
  const { pagina, fechar } = await abrirPagina(navegador, doisLinks({ links }));
  try {
    const ler = () => pagina.$$eval('#regiao-links .link-cartao', (cs) => cs.map((c) => ({
      icone: c.querySelector('use').getAttribute('href'),
      nome: c.querySelector('.nome').textContent,
      papel: c.querySelector('.papel').innerText.replace(/\s+/g, ' ').trim(),
      ping: c.querySelector('.ping').innerText.replace(/\s+/g, ''),
      situacao: c.querySelector('.situacao').innerText.trim(),
      corSituacao: getComputedStyle(c.querySelector('.situacao')).color,
      borda: getComputedStyle(c).borderTopColor,
      corIcone: getComputedStyle(c.querySelector('svg')).color,
      corPapel: getComputedStyle(c.querySelector('.papel span span') || c.querySelector('.papel span')).color,
      corta: getComputedStyle(c.querySelector('.nome')).textOverflow,
    })));
    let cs = await ler();
    assert.deepEqual(cs.map((c) => c.icone), ['#i-cabo', '#i-wifi', '#i-celular', '#i-cabo']);
    assert.deepEqual(cs.map((c) => c.papel), ['Principal · PC e jogo', 'Secundária · só o jogo Tornar principal', 'Reserva · só o jogo Tornar principal', 'Reserva · só o jogo Tornar principal']);
    assert.deepEqual(cs.map((c) => c.ping), ['18ms', '–', '–', '0ms']);
    assert.deepEqual(cs.map((c) => c.situacao), ['Ativa', 'Sem resposta', 'Conectando', 'Ativa']);
    assert.equal(cs[0].corPapel, CORES.verde);
    assert.equal(cs[1].corSituacao, CORES.vermelho);
    assert.match(cs[1].borda, /^rgba\(255, 92, 111/);
    assert.equal(cs[1].corIcone, CORES.vermelho);
    assert.notEqual(cs[0].corIcone, CORES.vermelho);
    assert.equal(cs[1].corta, 'ellipsis');
    assert.equal(await pagina.$eval('#regiao-links .link-cartao:nth-child(2) .nome', (e) => e.scrollWidth > e.clientWidth), true, 'the long name is cut');
    assert.equal(await pagina.getAttribute('#regiao-links .link-cartao:nth-child(2) .nome', 'title'), links[1].nome, 'the whole name on hover');
    const ponto = await pagina.$eval('#regiao-links .link-cartao .situacao .ponto', (e) => getComputedStyle(e).boxShadow);
    assert.notEqual(ponto, 'none', 'the active dot glows');
    assert.equal(await textoDe(pagina, '#contagem-links'), '2 de 4 respondendo');

    await mostrar(pagina, doisLinks({ estado: 'desligado', links }));
    cs = await ler();
    assert.deepEqual(cs.map((c) => c.papel), ['Principal', 'Secundária Tornar principal', 'Reserva Tornar principal', 'Reserva Tornar principal']);

    await limparChamadas(pagina);
    await pagina.click('#regiao-links .link-cartao:nth-child(3) >> text=Tornar principal');
    await pagina.waitForFunction(() => window.__chamadas.length >= 2);
    assert.deepEqual(await chamadas(pagina, false), [['tornarPrincipal', 'usb0'], ['estado']]);

    await mostrar(pagina, doisLinks({ links: [] }));
    assert.equal(await textoDe(pagina, '#regiao-links'), 'Nenhuma internet conectada.');
    assert.equal(await textoDe(pagina, '#contagem-links'), '');
  } finally { await fechar(); }
});

test('the note and the tip under the links', async () => {
  const wifi = link({ id: 'wlan0', nome: 'Wi-Fi', tipo: 'wifi' });
  const celular = link({ id: 'usb0', nome: 'Celular', tipo: 'celular' });
  const cabo = link({ principal: true });
  const copia = 'Com o Varsolin ligado, as outras levam uma cópia do jogo e assumem se a principal cair.';
  const icone = 'O ícone da barra do Windows pode mostrar o Wi-Fi mesmo assim: ele não indica qual internet está em uso. ';
  const dica = 'Conecte uma segunda internet para segurar as quedas: o celular no cabo USB (ancoragem USB), o roteador do celular pelo Wi-Fi ou um segundo roteador.';
  const casos = [
    ['in use is the main one, with Wi-Fi', [cabo, wifi], 'Cabo de rede', ['✓ Conferido no Windows: o PC todo está usando o Cabo de rede.', icone + copia], 'verde', false],
    ['in use is another one', [cabo, celular], 'Celular', ['O Windows ainda está usando o Celular. Ajustando…', copia], 'amarelo', false],
    ['nothing in use, two links', [cabo, wifi], '', [copia], null, false],
    ['one link in use', [cabo], 'Cabo de rede', ['✓ Conferido no Windows: o PC todo está usando o Cabo de rede.'], 'verde', true],
    ['in use unknown, no links', [], 'Cabo de rede', ['O Windows ainda está usando o Cabo de rede. Ajustando…'], 'amarelo', true],
    ['one link, nothing in use', [wifi], '', [], null, true],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, snap());
  try {
    for (const [caso, links, emUso, linhas, corNome, comDica] of casos) {
      await mostrar(pagina, doisLinks({ links, emUso }));
      const lidas = await pagina.$$eval('#regiao-nota .nota > div', (ds) => ds.map((d) => d.textContent));
      assert.deepEqual(lidas, linhas, caso);
      if (corNome) assert.equal(await cor(pagina, '#regiao-nota b'), CORES[corNome], caso);
      assert.equal(await visivel(pagina, '#regiao-dica .dica'), comDica, caso);
      if (comDica) {
        assert.equal(await textoDe(pagina, '#regiao-dica'), dica);
        assert.equal(await pagina.getAttribute('#regiao-dica use', 'href'), '#i-aviso');
      }
    }
  } finally { await fechar(); }
});

test('error box shows "erro" with the warning icon', async () => {
  const { pagina, fechar } = await abrirPagina(navegador, snap({ erro: 'O motor não abriu o adaptador.' }));
  try {
    assert.equal(await textoDe(pagina, '#regiao-erro'), 'O motor não abriu o adaptador.');
    assert.equal(await pagina.getAttribute('#regiao-erro use', 'href'), '#i-aviso');
    const fundo = await pagina.$eval('#regiao-erro .caixa-erro', (e) => getComputedStyle(e).backgroundColor);
    assert.match(fundo, /^rgba\(255, 92, 111/);
    await mostrar(pagina, snap());
    assert.equal(await visivel(pagina, '#regiao-erro'), false);
  } finally { await fechar(); }
});

test('update box: button states, notice, and a click that is not lost to a redraw', async () => {
  const atualiza = (o = {}) => ({ versao: '1.8.0', notas: 'Mais rápido.\nMenos quedas.', estado: '', erro: '', ...o });
  const casos = [
    ['offered', { atualizacao: atualiza(), tibia: 'fechado' }, 'Atualizar', true, null],
    ['playing', { atualizacao: atualiza(), tibia: 'protegido' }, 'Atualizar', false, 'Saia do personagem para atualizar.'],
    ['downloading', { atualizacao: atualiza({ estado: 'baixando' }) }, 'Baixando…', false, null],
    ['installing while playing', { atualizacao: atualiza({ estado: 'instalando' }), tibia: 'protegido' }, 'Instalando…', false, null],
    ['failed', { atualizacao: atualiza({ erro: 'Assinatura inválida.' }) }, 'Atualizar', true, 'Assinatura inválida.'],
    ['failed while playing', { atualizacao: atualiza({ erro: 'Assinatura inválida.' }), tibia: 'protegido' }, 'Atualizar', false, 'Assinatura inválida.'],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, snap());
  try {
    assert.equal(await visivel(pagina, '#regiao-atualiza'), false);
    for (const [caso, over, rotulo, habilitado, aviso] of casos) {
      await mostrar(pagina, snap(over));
      assert.equal(await textoDe(pagina, '#regiao-atualiza .titulo'), 'Nova versão 1.8.0', caso);
      assert.equal(await pagina.$eval('#regiao-atualiza .notas', (e) => e.innerText), 'Mais rápido.\nMenos quedas.', caso);
      assert.equal(await textoDe(pagina, '#regiao-atualiza button'), rotulo, caso);
      assert.equal(await pagina.isEnabled('#regiao-atualiza button'), habilitado, caso);
      if (aviso) {
        assert.equal(await textoDe(pagina, '#regiao-atualiza .aviso'), aviso, caso);
        assert.equal(await cor(pagina, '#regiao-atualiza .aviso'), CORES.amarelo, caso);
      } else {
        assert.equal(await pagina.$('#regiao-atualiza .aviso'), null, caso);
      }
    }
    // The same box across redraws is the same element: a press in progress survives.
    await mostrar(pagina, snap({ atualizacao: atualiza() }));
    await pagina.$eval('#regiao-atualiza button', (b) => { b.__marca = 1; });
    await mostrar(pagina, snap({ atualizacao: atualiza() }));
    assert.equal(await pagina.$eval('#regiao-atualiza button', (b) => b.__marca), 1);

    await limparChamadas(pagina);
    await pagina.click('#regiao-atualiza button');
    assert.equal(await pagina.isEnabled('#regiao-atualiza button'), false, 'disabled at once');
    await pagina.waitForFunction(() => window.__chamadas.length >= 1);
    assert.deepEqual(await chamadas(pagina, false), [['instalarAtualizacao']], 'no snapshot fetched after it');

    await mostrar(pagina, snap());
    assert.equal(await visivel(pagina, '#regiao-atualiza'), false);
  } finally { await fechar(); }
});

test('footer: account line, version and the confirmation boxes', async () => {
  const casos = [
    ['e-mail, dismissed', { email: 'ana@exemplo.com' }, 'Conta ana@exemplo.com · Sair', 'Sair',
      'Sair da conta? O Varsolin desliga. Para voltar, entre com o seu e-mail e senha.', false],
    ['e-mail, confirmed', { email: 'ana@exemplo.com' }, 'Conta ana@exemplo.com · Sair', 'Sair',
      'Sair da conta? O Varsolin desliga. Para voltar, entre com o seu e-mail e senha.', true],
    ['code, dismissed', { email: '' }, 'Código ABCD-EFGH · Entrar com e-mail · Trocar', 'Trocar',
      'Trocar o código? O Varsolin desliga e pede um código novo.', false],
    ['code, confirmed', { email: '' }, 'Código ABCD-EFGH · Entrar com e-mail · Trocar', 'Trocar',
      'Trocar o código? O Varsolin desliga e pede um código novo.', true],
  ];
  for (const [caso, over, linha, botao, pergunta, aceita] of casos) {
    const { pagina, fechar, confirmacoes } = await abrirPagina(navegador, snap(over), { confirmar: aceita });
    try {
      assert.equal(await textoDe(pagina, '#regiao-conta'), linha, caso);
      assert.equal(await textoDe(pagina, '#versao'), 'v1.7.0');
      assert.equal(await pagina.$eval('#regiao-conta b', (e) => Number(getComputedStyle(e).fontWeight) >= 600), true);
      // A redraw with the same snapshot keeps the very same footer nodes.
      await pagina.$eval('#regiao-conta span', (s) => { s.__marca = 1; });
      await mostrar(pagina, snap(over));
      assert.equal(await pagina.$eval('#regiao-conta span', (s) => s.__marca), 1);
      await limparChamadas(pagina);
      await pagina.click(`#regiao-conta >> text=${botao}`);
      assert.deepEqual(confirmacoes, [pergunta], caso);
      await pagina.clock.runFor(10);
      assert.deepEqual(await chamadas(pagina, false), aceita ? [['trocarCodigo']] : [], caso);
      assert.equal((await chamadas(pagina, false)).length, aceita ? 1 : 0);
    } finally { await fechar(); }
  }
});

test('ping chart read back from the canvas', async () => {
  // Ten values, the newest one high: they stand at the right, the left of the chart stays empty.
  const dez = [20, 20, 20, 20, -1, 20, 20, 20, 20, 100];
  const longo = historico(70, 30);
  longo[69] = 30;
  longo[65] = -1;
  const links = [
    link({ id: 'a', historico: dez, principal: true }),
    link({ id: 'b', nome: 'Wi-Fi', tipo: 'wifi', status: 'sem_resposta', ping: -1, historico: longo }),
    link({ id: 'c', nome: 'Vazio', historico: [] }),
  ];
  const { pagina, fechar } = await abrirPagina(navegador, doisLinks({ links }));
  try {
    const ler = (i) => pagina.$$eval('#regiao-links canvas', (cs, i) => {
      const c = cs[i];
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      const px = (x, y) => Array.from(d.data.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4));
      // The strongest pixel of a column: where the line crosses it.
      const linha = (x) => {
        let melhor = null;
        for (let y = 0; y < c.height; y++) { const p = px(x, y); if (!melhor || p[3] > melhor.p[3]) melhor = { y, p }; }
        return melhor;
      };
      const vazio = (x0, x1) => {
        for (let x = x0; x < x1; x++) for (let y = 0; y < c.height - 3; y++) if (px(x, y)[3] > 0) return false;
        return true;
      };
      const passo = (c.width - 1) / 59;
      return { w: c.width, h: c.height, cssW: c.getBoundingClientRect().width, direita: linha(c.width - 1), passo,
        esquerdaVazia: vazio(0, Math.floor(49 * passo)), px: (() => { const r = {}; for (let s = 0; s < 60; s++) { const x = Math.min(c.width - 1, Math.round(s * (c.width / 59))); r[s] = px(x, c.height - 4); } return r; })() };
    }, i);
    const a = await ler(0);
    assert.equal(a.h, 30);
    assert.equal(Math.round(a.w), Math.round(a.cssW));
    // Newest value 100: top = 125, y = 30 - 2 - 100/125 * 24 = 8.8.
    assert.ok(Math.abs(a.direita.y - 8.8) <= 1.5, `line at the right edge at y=${a.direita.y}`);
    assert.ok(a.direita.p[1] > 180 && a.direita.p[0] < 120 && a.direita.p[3] > 120, `green line ${a.direita.p}`);
    assert.equal(a.esquerdaVazia, true, 'fewer than 60 values stay on the right');
    // The lost ping (value 5 of 10) is slot 54: a red bar on the bottom.
    const bar = a.px[54];
    assert.ok(bar[0] > 200 && bar[1] < 130 && bar[3] > 100, `red bar ${bar}`);
    assert.ok(!(a.px[53][0] > 200 && a.px[53][1] < 130), 'no bar beside it');

    const b = await ler(1);
    // 70 values: the last 60 shown; the lost one (index 65) is slot 55. A link without answer draws red.
    const barB = b.px[55];
    assert.ok(barB[0] > 200 && barB[1] < 130 && barB[3] > 100, `red bar ${barB}`);
    assert.ok(b.direita.p[0] > 200 && b.direita.p[1] < 130, `red line ${b.direita.p}`);
    // Values 30..32 under a top of 50: the line sits near the middle.
    assert.ok(b.direita.y >= 12 && b.direita.y <= 16, `y=${b.direita.y}`);

    const c = await ler(2);
    assert.equal(c.esquerdaVazia, true);
    assert.equal(c.direita.p[3] < 40, true, 'an empty history draws only the faint baseline');
  } finally { await fechar(); }
});

test('polling: the next poll starts 1 s after the previous one ends, and a failure does not stop it', async () => {
  // Each snapshot takes 3 s to come; the second call fails.
  const lento = (nomes) => {
    for (const n of nomes) window[n] = () => Promise.resolve(null);
    window.__horas = [];
    window.estado = () => {
      window.__horas.push(Date.now());
      const n = window.__horas.length;
      return new Promise((ok, falha) => setTimeout(() => (n === 2 ? falha(new Error('falha de teste')) : ok({ ativado: false })), 3000));
    };
  };
  const { pagina, fechar, erros } = await abrirPagina(navegador, null, { init: lento });
  try {
    await pagina.clock.runFor(15000);
    const horas = await pagina.evaluate(() => window.__horas.map((h) => h - window.__horas[0]));
    assert.deepEqual(horas.slice(0, 4), [0, 4000, 8000, 12000]);
    assert.ok(erros.some((e) => e.includes('falha de teste')), 'the failure went to the console');
    assert.equal(await visivel(pagina, '#tela-login'), true);
  } finally { await fechar(); }
});

test('an unchanged snapshot leaves the document untouched; a change or a click redraws', async () => {
  const { pagina, fechar, erros } = await abrirPagina(navegador, doisLinks());
  try {
    await mostrar(pagina, doisLinks());
    // Document changes and chart drawing both cost a repaint of the view.
    await pagina.evaluate(() => {
      window.__mudancas = 0;
      new MutationObserver((m) => { window.__mudancas += m.length; })
        .observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      const limpar = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...a) { window.__mudancas++; return limpar.apply(this, a); };
    });
    const polls = async (n) => {
      const antes = (await chamadas(pagina, false)).length;
      await pagina.clock.runFor(1000 * n);
      await pagina.waitForFunction((k) => window.__chamadas.length >= k, antes + n);
    };
    await polls(3);
    assert.equal(await pagina.evaluate(() => window.__mudancas), 0, 'three polls of the same snapshot');

    await mostrar(pagina, doisLinks({ links: [link({ principal: true, ping: 44 }), link({ id: 'wlan0', nome: 'Wi-Fi', tipo: 'wifi', ping: 31 })] }));
    assert.ok(await pagina.evaluate(() => window.__mudancas) > 0, 'a new ping is drawn');
    assert.match(await textoDe(pagina, '#regiao-links'), /44/);

    // Something the player did may need the screen again although the snapshot is the same.
    await pagina.evaluate(() => { document.getElementById('versao').textContent = 'estragado'; });
    await pagina.click('#pilula');
    await polls(1);
    assert.equal(await textoDe(pagina, '#versao'), 'v1.7.0');
    assert.deepEqual(erros, []);
  } finally { await fechar(); }
});

test('the ring pulses only while the window has the focus', async () => {
  const { pagina, fechar } = await abrirPagina(navegador, doisLinks());
  try {
    await mostrar(pagina, doisLinks());
    const estadoAnel = () => pagina.$eval('#botao-grande', (e) => getComputedStyle(e, '::after').animationPlayState);
    const foco = (tem) => pagina.evaluate((t) => {
      document.hasFocus = () => t;
      window.dispatchEvent(new Event(t ? 'focus' : 'blur'));
    }, tem);
    await foco(false);
    assert.equal(await estadoAnel(), 'paused', 'another window in front');
    await foco(true);
    assert.equal(await estadoAnel(), 'running', 'the player looks at the window');
  } finally { await fechar(); }
});
