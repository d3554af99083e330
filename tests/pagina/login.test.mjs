// The login screen and the log-in dialog: modes, fields, checks and calls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  abrirNavegador, abrirPagina, mostrar, chamadas, limparChamadas, textoDe, visivel, cor, CORES, snap,
} from './apoio.mjs';

let navegador;
before(async () => { navegador = await abrirNavegador(); });
after(async () => { await navegador?.close(); });

const semConta = (o = {}) => snap({ ativado: false, nome: '', codigo: '', ...o });
const foco = (pagina) => pagina.evaluate(() => document.activeElement && document.activeElement.id);

test('login screen: the three modes', async () => {
  const casos = [
    // [how to get there, mode name, heading, tabs, highlighted tab, name, password placeholder, code block, help, switch link, focus]
    [null, 'entrar', 'Bem-vindo ao Varsolin', true, 'Entrar', false, 'Senha', false,
      'Esqueceu a senha? Fale com quem te passou o Varsolin.', 'Tenho um código de ativação', 'campo-email'],
    ['#aba-criar', 'criar', 'Criar a sua conta', true, 'Criar conta', true, 'Crie uma senha (mínimo 6)', false,
      null, 'Tenho um código de ativação', 'campo-nome'],
    ['#login-troca', 'codigo', 'Ativar com código', false, null, false, null, true,
      null, 'Entrar com e-mail e senha', 'campo-codigo'],
    ['#login-troca', 'entrar', 'Bem-vindo ao Varsolin', true, 'Entrar', false, 'Senha', false,
      'Esqueceu a senha? Fale com quem te passou o Varsolin.', 'Tenho um código de ativação', 'campo-email'],
    ['#aba-criar', 'criar', 'Criar a sua conta', true, 'Criar conta', true, 'Crie uma senha (mínimo 6)', false,
      null, 'Tenho um código de ativação', 'campo-nome'],
    ['#aba-entrar', 'entrar', 'Bem-vindo ao Varsolin', true, 'Entrar', false, 'Senha', false,
      'Esqueceu a senha? Fale com quem te passou o Varsolin.', 'Tenho um código de ativação', 'campo-email'],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, semConta());
  try {
    assert.equal(await visivel(pagina, '#tela-login'), true);
    assert.equal(await visivel(pagina, '#tela-principal'), false);
    assert.equal(await pagina.title(), 'Varsolin');
    assert.equal(await pagina.getAttribute('html', 'lang'), 'pt-BR');
    for (const [clique, modo, titulo, abas, abaAtiva, nome, senha, codigo, ajuda, troca, focado] of casos) {
      if (clique) await pagina.click(clique);
      assert.equal(await textoDe(pagina, '#login-titulo'), titulo, modo);
      assert.equal(await visivel(pagina, '#login-abas'), abas, modo);
      assert.equal(await visivel(pagina, '#login-form'), abas, modo);
      if (abaAtiva) {
        const destacada = await pagina.$$eval('.aba', (as) => as.filter((a) => a.classList.contains('ativa')).map((a) => a.textContent));
        assert.deepEqual(destacada, [abaAtiva], modo);
        const fundos = await pagina.$$eval('.aba', (as) => as.map((a) => getComputedStyle(a).backgroundColor));
        assert.notEqual(fundos[0], fundos[1], 'the highlighted tab looks different');
      }
      assert.equal(await visivel(pagina, '#campo-nome'), nome, modo);
      if (senha) {
        assert.equal(await pagina.getAttribute('#campo-senha', 'placeholder'), senha, modo);
        assert.equal(await pagina.getAttribute('#campo-senha', 'autocomplete'), modo === 'criar' ? 'new-password' : 'current-password');
      } else {
        assert.equal(await visivel(pagina, '#campo-senha'), false, modo);
      }
      assert.equal(await visivel(pagina, '#bloco-codigo'), codigo, modo);
      if (ajuda) assert.equal(await textoDe(pagina, '#login-ajuda'), ajuda, modo);
      else assert.notEqual(await textoDe(pagina, '#login-ajuda'), '', modo);
      assert.equal(await textoDe(pagina, '#login-troca'), troca, modo);
      assert.equal(await foco(pagina), focado, modo);
    }
    // The fields' limits and placeholders.
    const campos = await pagina.$$eval('#tela-login input', (is) => is.map((i) => [i.id, i.maxLength, i.placeholder]));
    assert.deepEqual(campos, [
      ['campo-nome', 30, 'Seu personagem no Tibia'], ['campo-email', 120, 'E-mail'], ['campo-senha', 100, 'Senha'], ['campo-codigo', 9, 'ABCD-EFGH'],
    ]);
    await pagina.click('#login-troca');
    assert.equal(await textoDe(pagina, '#bloco-codigo .texto'), 'Digite o código de acesso que você recebeu.');
    const estilo = await pagina.$eval('#campo-codigo', (e) => { const s = getComputedStyle(e); return [s.textAlign, s.textTransform, parseFloat(s.letterSpacing) > 2, parseFloat(s.fontSize) > 20, /mono/i.test(s.fontFamily)]; });
    assert.deepEqual(estilo, ['center', 'uppercase', true, true, true]);
  } finally { await fechar(); }
});

test('login screen: busy labels and the error line', async () => {
  const { pagina, fechar } = await abrirPagina(navegador, semConta());
  try {
    const casos = [
      ['entrar', false, 'Entrar', 'Ativar'],
      ['entrar', true, 'Entrando…', 'Ativando…'],
      ['criar', true, 'Criando a conta…', 'Ativando…'],
      ['criar', false, 'Criar conta', 'Ativar'],
    ];
    for (const [modo, ativando, form, ativar] of casos) {
      await pagina.click(modo === 'criar' ? '#aba-criar' : '#aba-entrar');
      await mostrar(pagina, semConta({ ativando }));
      assert.equal(await textoDe(pagina, '#botao-form'), form);
      assert.equal(await pagina.isEnabled('#botao-form'), !ativando);
      assert.equal(await pagina.$eval('#botao-ativar', (b) => [b.textContent, b.disabled].join()), [ativar, ativando].join());
    }
    await pagina.click('#aba-entrar');
    await mostrar(pagina, semConta({ erroAtivacao: 'E-mail ou senha errados.' }));
    assert.equal(await textoDe(pagina, '#login-erro'), 'E-mail ou senha errados.');
    assert.equal(await cor(pagina, '#login-erro'), CORES.vermelho);
    // A local message stands until the mode changes or a check passes.
    await pagina.click('#botao-form');
    assert.equal(await textoDe(pagina, '#login-erro'), 'Confira o e-mail.');
    await mostrar(pagina, semConta({ erroAtivacao: 'Outro erro.' }));
    assert.equal(await textoDe(pagina, '#login-erro'), 'Confira o e-mail.');
    await pagina.click('#login-troca');
    assert.equal(await textoDe(pagina, '#login-erro'), 'Outro erro.', 'switching clears the local mark and redraws');
    await mostrar(pagina, semConta());
    assert.equal(await textoDe(pagina, '#login-erro'), '');
  } finally { await fechar(); }
});

test('login form: every check, in order, sends nothing; good input is sent trimmed', async () => {
  const casos = [
    // [mode, name, e-mail, password, message or the call]
    ['criar', ' a ', 'ana@exemplo.com', '123456', 'Digite o nome do seu personagem no Tibia.'],
    ['criar', '', 'x', '', 'Digite o nome do seu personagem no Tibia.'],
    ['criar', 'Ana', 'ana@exemplo', '123456', 'Confira o e-mail.'],
    ['criar', 'Ana', 'ana@exemplo.c', '123456', 'Confira o e-mail.'],
    ['criar', 'Ana', 'ana @exemplo.com', '123456', 'Confira o e-mail.'],
    ['criar', 'Ana', 'ana@@exemplo.com', '123456', 'Confira o e-mail.'],
    ['criar', 'Ana', '@exemplo.com', '123456', 'Confira o e-mail.'],
    ['criar', 'Ana', 'ana@exemplo.com', '12345', 'A senha precisa de pelo menos 6 caracteres.'],
    ['entrar', 'nome ignorado', 'ana@exemplo.com', '', 'Digite a senha.'],
    ['entrar', '', 'sem-arroba.com', '1', 'Confira o e-mail.'],
    ['criar', '  Ana Knight  ', '  ana@exemplo.com.br ', '123456', ['cadastrar', 'Ana Knight', 'ana@exemplo.com.br', '123456']],
    ['entrar', '', ' ana@exemplo.com', ' 1 ', ['entrar', 'ana@exemplo.com', ' 1 ']],
  ];
  const { pagina, fechar } = await abrirPagina(navegador, semConta());
  try {
    for (const [modo, nome, email, senha, esperado] of casos) {
      await pagina.click(modo === 'criar' ? '#aba-criar' : '#aba-entrar');
      if (modo === 'criar') await pagina.fill('#campo-nome', nome);
      await pagina.fill('#campo-email', email);
      await pagina.fill('#campo-senha', senha);
      await limparChamadas(pagina);
      await pagina.click('#botao-form');
      if (typeof esperado === 'string') {
        assert.equal(await textoDe(pagina, '#login-erro'), esperado, `${modo} ${nome}|${email}|${senha}`);
        await pagina.clock.runFor(10);
        assert.deepEqual(await chamadas(pagina, false), [], 'nothing sent');
      } else {
        await pagina.waitForFunction(() => window.__chamadas.length >= 2);
        assert.deepEqual(await chamadas(pagina, false), [esperado, ['estado']]);
      }
    }
    // The Enter key in each field presses the button.
    await pagina.click('#aba-criar');
    for (const campo of ['#campo-nome', '#campo-email', '#campo-senha']) {
      await pagina.fill('#campo-nome', 'Ana');
      await pagina.fill('#campo-email', 'ana@exemplo.com');
      await pagina.fill('#campo-senha', 'segredo');
      await limparChamadas(pagina);
      await pagina.press(campo, 'Enter');
      await pagina.waitForFunction(() => window.__chamadas.length >= 1);
      assert.deepEqual((await chamadas(pagina))[0], ['cadastrar', 'Ana', 'ana@exemplo.com', 'segredo'], campo);
    }
    // While busy the button sends nothing.
    await mostrar(pagina, semConta({ ativando: true }));
    await limparChamadas(pagina);
    await pagina.press('#campo-senha', 'Enter');
    await pagina.clock.runFor(10);
    assert.deepEqual(await chamadas(pagina), []);
  } finally { await fechar(); }
});

test('code field: typed and pasted input, and "Ativar"', async () => {
  const { pagina, fechar, contexto } = await abrirPagina(navegador, semConta());
  try {
    await contexto.grantPermissions(['clipboard-read', 'clipboard-write']);
    await pagina.click('#login-troca');
    const digitados = [
      ['abcd', 'ABCD'],
      ['abcde', 'ABCD-E'],
      ['ab cd-ef gh', 'ABCD-EFGH'],
      ['ABCD-EFGH', 'ABCD-EFGH'],
      ['abcd-efghz', 'ABCD-EFGH'],
      ['a1b2c3d4e5', 'A1B2-C3D4'],
      ['çãé!@#x', 'X'],
    ];
    for (const [teclas, esperado] of digitados) {
      await pagina.fill('#campo-codigo', '');
      await pagina.type('#campo-codigo', teclas);
      assert.equal(await pagina.inputValue('#campo-codigo'), esperado, `typed ${teclas}`);
    }
    const colados = [
      ['  abcd efgh  ', 'ABCD-EFGH'],
      ['abcd-efgh-1234', 'ABCD-EFGH'],
      ['wx-yz', 'WXYZ'],
      ['\tq w e r t y u i o p', 'QWER-TYUI'],
    ];
    for (const [texto, esperado] of colados) {
      await pagina.fill('#campo-codigo', '');
      await pagina.evaluate((t) => navigator.clipboard.writeText(t), texto);
      await pagina.focus('#campo-codigo');
      await pagina.keyboard.press('Control+V');
      assert.equal(await pagina.inputValue('#campo-codigo'), esperado, `pasted ${JSON.stringify(texto)}`);
    }
    // A paste after what is there already.
    await pagina.fill('#campo-codigo', '');
    await pagina.type('#campo-codigo', 'ab');
    await pagina.evaluate(() => navigator.clipboard.writeText(' cd ef '));
    await pagina.keyboard.press('Control+V');
    assert.equal(await pagina.inputValue('#campo-codigo'), 'ABCD-EF');

    // Seven characters: the message, nothing sent; by click and by Enter.
    for (const enviar of [() => pagina.click('#botao-ativar'), () => pagina.press('#campo-codigo', 'Enter')]) {
      await pagina.fill('#campo-codigo', '');
      await pagina.type('#campo-codigo', 'abcdefg');
      await limparChamadas(pagina);
      await enviar();
      assert.equal(await textoDe(pagina, '#login-erro'), 'O código tem 8 letras e números, tipo ABCD-EFGH.');
      await pagina.clock.runFor(10);
      assert.deepEqual(await chamadas(pagina, false), []);
    }
    await pagina.fill('#campo-codigo', '');
    await limparChamadas(pagina);
    await pagina.click('#botao-ativar');
    assert.equal(await textoDe(pagina, '#login-erro'), 'O código tem 8 letras e números, tipo ABCD-EFGH.');
    assert.deepEqual(await chamadas(pagina, false), []);

    for (const enviar of [() => pagina.click('#botao-ativar'), () => pagina.press('#campo-codigo', 'Enter')]) {
      await pagina.fill('#campo-codigo', '');
      await pagina.type('#campo-codigo', 'wxyz2345');
      await limparChamadas(pagina);
      await enviar();
      await pagina.waitForFunction(() => window.__chamadas.length >= 2);
      assert.deepEqual(await chamadas(pagina, false), [['ativar', 'WXYZ-2345'], ['estado']]);
    }
    // Busy: "Ativar" sends nothing.
    await mostrar(pagina, semConta({ ativando: true }));
    await limparChamadas(pagina);
    await pagina.press('#campo-codigo', 'Enter');
    await pagina.clock.runFor(10);
    assert.deepEqual(await chamadas(pagina), []);
  } finally { await fechar(); }
});

test('a redraw while typing leaves the fields, the caret and the focus alone', async () => {
  const { pagina, fechar } = await abrirPagina(navegador, semConta());
  try {
    await pagina.click('#aba-criar');
    await pagina.type('#campo-nome', 'Cavaleiro');
    await pagina.type('#campo-email', 'ana@exem');
    await pagina.keyboard.press('Home');
    for (let i = 0; i < 3; i++) await pagina.keyboard.press('ArrowRight');
    for (const s of [semConta({ ativando: true }), semConta({ erroAtivacao: 'Erro.' }), semConta()]) await mostrar(pagina, s);
    assert.equal(await foco(pagina), 'campo-email');
    await pagina.keyboard.type('X');
    assert.equal(await pagina.inputValue('#campo-email'), 'anaX@exem');
    assert.equal(await pagina.inputValue('#campo-nome'), 'Cavaleiro');

    await pagina.click('#login-troca');
    await pagina.type('#campo-codigo', 'abc');
    await mostrar(pagina, semConta({ ativando: true }));
    await mostrar(pagina, semConta());
    await pagina.keyboard.type('d1');
    assert.equal(await pagina.inputValue('#campo-codigo'), 'ABCD-1');

    // The dialog's fields too.
    await mostrar(pagina, snap());
    await pagina.click('#regiao-conta >> text=Entrar com e-mail');
    await pagina.type('#vinc-email', 'ana@');
    await mostrar(pagina, snap({ vinculando: true }));
    await mostrar(pagina, snap({ erroVinculo: 'Erro.' }));
    await pagina.keyboard.type('x.com');
    assert.equal(await pagina.inputValue('#vinc-email'), 'ana@x.com');
    assert.equal(await foco(pagina), 'vinc-email');
  } finally { await fechar(); }
});

test('dialog: opening, checks, the call, busy state, errors and closing', async () => {
  const { pagina, fechar } = await abrirPagina(navegador, snap({ erroVinculo: 'Antigo.' }));
  try {
    assert.equal(await visivel(pagina, '#dialogo'), false);
    await pagina.click('#regiao-conta >> text=Entrar com e-mail');
    assert.equal(await visivel(pagina, '#dialogo'), true);
    assert.equal(await foco(pagina), 'vinc-email');
    assert.equal(await textoDe(pagina, '#dialogo h2'), 'Entrar com e-mail e senha');
    assert.equal(await textoDe(pagina, '#dialogo .texto'), 'Crie um login para a sua conta. Assim você entra em outro PC sem precisar do código, e quem te passou o Varsolin acha a sua conta pelo e-mail.');
    const campos = await pagina.$$eval('#dialogo input', (is) => is.map((i) => [i.maxLength, i.placeholder]));
    assert.deepEqual(campos, [[120, 'E-mail'], [100, 'Senha (mínimo 6)'], [100, 'Repita a senha']]);
    assert.equal(await textoDe(pagina, '#vinc-erro'), 'Antigo.');
    const fundo = await pagina.$eval('#dialogo', (e) => { const r = e.getBoundingClientRect(); return [r.width, r.height, getComputedStyle(e).backgroundColor]; });
    assert.deepEqual(fundo.slice(0, 2), [1000, 720], 'the backdrop covers the window');
    assert.match(fundo[2], /^rgba\(.*0\.72\)$/);

    const casos = [
      ['ana@exemplo', '123456', '123456', 'Confira o e-mail.'],
      ['ana@exemplo.com', '12345', '12345', 'A senha precisa de pelo menos 6 caracteres.'],
      ['ana@exemplo.com', '123456', '123457', 'As duas senhas não são iguais.'],
      ['x', '1', '2', 'Confira o e-mail.'],
    ];
    for (const [email, senha, repete, msg] of casos) {
      await pagina.fill('#vinc-email', email);
      await pagina.fill('#vinc-senha', senha);
      await pagina.fill('#vinc-repete', repete);
      await limparChamadas(pagina);
      await pagina.click('#vinc-criar');
      assert.equal(await textoDe(pagina, '#vinc-erro'), msg);
      await mostrar(pagina, snap({ erroVinculo: 'Do sistema.' }));
      assert.equal(await textoDe(pagina, '#vinc-erro'), msg, 'the local message stands');
      assert.deepEqual(await chamadas(pagina), [], 'nothing sent');
    }
    await pagina.fill('#vinc-email', '  ana@exemplo.com ');
    await pagina.fill('#vinc-senha', 'segredo1');
    await pagina.fill('#vinc-repete', 'segredo1');
    await limparChamadas(pagina);
    await pagina.press('#vinc-repete', 'Enter');
    await pagina.waitForFunction(() => window.__chamadas.length >= 2);
    assert.deepEqual(await chamadas(pagina, false), [['vincular', 'ana@exemplo.com', 'segredo1'], ['estado']]);

    await mostrar(pagina, snap({ vinculando: true }));
    assert.equal(await textoDe(pagina, '#vinc-criar'), 'Criando…');
    assert.equal(await pagina.isEnabled('#vinc-criar'), false);
    await mostrar(pagina, snap({ erroVinculo: 'Esse e-mail já tem conta.' }));
    assert.equal(await textoDe(pagina, '#vinc-criar'), 'Criar login');
    assert.equal(await pagina.isEnabled('#vinc-criar'), true);
    assert.equal(await textoDe(pagina, '#vinc-erro'), 'Esse e-mail já tem conta.');
    assert.equal(await visivel(pagina, '#dialogo'), true);

    await mostrar(pagina, snap({ email: 'ana@exemplo.com' }));
    assert.equal(await visivel(pagina, '#dialogo'), false, 'closed once the log-in exists');
    assert.equal(await textoDe(pagina, '#regiao-conta'), 'Conta ana@exemplo.com · Sair');

    // "Agora não" closes; reopening clears the error line and its mark.
    await mostrar(pagina, snap());
    await pagina.click('#regiao-conta >> text=Entrar com e-mail');
    await pagina.fill('#vinc-email', 'x');
    await pagina.click('#vinc-criar');
    assert.equal(await textoDe(pagina, '#vinc-erro'), 'Confira o e-mail.');
    await pagina.click('#vinc-fechar');
    assert.equal(await visivel(pagina, '#dialogo'), false);
    await pagina.click('#regiao-conta >> text=Entrar com e-mail');
    assert.equal(await textoDe(pagina, '#vinc-erro'), '');
    await mostrar(pagina, snap({ erroVinculo: 'Do sistema.' }));
    assert.equal(await textoDe(pagina, '#vinc-erro'), 'Do sistema.');

    // Losing the account closes the dialog and shows the login screen.
    await mostrar(pagina, semConta());
    assert.equal(await visivel(pagina, '#dialogo'), false);
    assert.equal(await visivel(pagina, '#tela-login'), true);
    assert.equal(await foco(pagina), 'campo-email');
  } finally { await fechar(); }
});
