// Starting the installation, the progress rows (one per step) and the summary.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, loginWith, text, texts, visibleSection, STEPS } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const GROUPS = [{ id: 7, name: 'Loja Centro', parent_id: 0 }];
const ALIAS_ALERT = 'O apelido da máquina é obrigatório!';
const GROUP_ALERT = 'Selecione a pasta (posto) onde esta máquina deve aparecer no catálogo!';

// Each row as "state:title:message", state being the classes after install-step,
// plus which glyphs are displayed.
const rows = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.install-step')).map((r) =>
    r.className.replace(/^install-step ?/, '') + ':' + r.querySelector('.install-step-title').textContent +
    ':' + r.querySelector('.install-step-msg').textContent));
const shownGlyphs = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.install-step')).map((r) =>
    Array.from(r.querySelectorAll('.install-step-icon > *'))
      .filter((g) => getComputedStyle(g).display !== 'none').map((g) => g.textContent).join('')));
const TITLES = STEPS.titles;
const event = (step, status, message, title = '') => ({ step, total: TITLES.length, title, status, message });

async function readyToInstall(page, fake, alias = ' PDV-01 ') {
  await loginWith(page, fake, GROUPS);
  await page.fill('#cfg-alias', alias);
  await page.locator('#group-list .group-item').click();
}

test('Enter on step 2 alerts for a missing alias first, then for a missing group', async () => {
  const { page, fake, dialogs } = await openPage(browser);
  await loginWith(page, fake, GROUPS);
  await page.locator('.brand').click();
  await page.keyboard.press('Enter');
  await page.fill('#cfg-alias', 'PDV-01');
  await page.locator('.brand').click();
  await page.keyboard.press('Enter');
  assert.deepEqual(dialogs, [ALIAS_ALERT, GROUP_ALERT]);
  assert.deepEqual(await visibleSection(page), ['step-config']);
  assert.deepEqual(await fake.argsOf('StartInstall'), []);
});

test('Enter or Space on a focused "Voltar" goes back and installs nothing; on "Instalar" it installs', async () => {
  for (const key of ['Enter', ' ']) {
    const { page, fake } = await openPage(browser);
    await readyToInstall(page, fake);
    await page.focus('#btn-back');
    await page.keyboard.press(key);
    await settle(page);
    assert.deepEqual(await visibleSection(page), ['step-login'], key);
    assert.deepEqual(await fake.argsOf('StartInstall'), [], key);
    await page.close();
  }
  const { page, fake } = await openPage(browser);
  await readyToInstall(page, fake);
  await page.focus('#btn-install');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await visibleSection(page), ['step-install']);
  assert.equal((await fake.argsOf('StartInstall')).length, 1);
});

test('the click starts one installation with the choices and follows its events', async () => {
  const { page, fake, errors } = await openPage(browser);
  await readyToInstall(page, fake);
  await page.locator('.role-card', { hasText: 'Concentrador' }).click();
  // Left over from an earlier run: the reset clears it.
  await page.evaluate(() => { updateInstallStep({ step: 2, status: 'error', message: 'velho' }); });
  await page.click('#btn-install');
  assert.deepEqual(await visibleSection(page), ['step-install']);
  assert.deepEqual(await fake.argsOf('StartInstall'), [['PDV-01', 7, 'Loja Centro', 'Concentrador']]);
  assert.deepEqual(await rows(page), TITLES.map((t) => `pending:${t}:`));
  assert.deepEqual(await shownGlyphs(page), TITLES.map(() => '○'));
  // A second start (click or Enter) while it runs does nothing.
  await page.keyboard.press('Enter');
  await page.evaluate(() => startInstall());
  assert.equal((await fake.argsOf('StartInstall')).length, 1);

  await fake.emit(STEPS.event, event(1, 'running', 'Copiando aplicativo...'));
  await fake.emit(STEPS.event, event(4, 'running', 'Definindo senha', 'Senha <nova>'));
  // Row 1 was running, so it stays running; pending rows 2 and 3 pass.
  assert.deepEqual(await rows(page), [
    `running:${TITLES[0]}:Copiando aplicativo...`, `success:${TITLES[1]}:`, `success:${TITLES[2]}:`,
    'running:Senha <nova>:Definindo senha', `pending:${TITLES[4]}:`]);
  assert.deepEqual(await shownGlyphs(page), ['◌', '✓', '✓', '◌', '○']);
  assert.equal(await page.locator('.install-step.running .icon-running').first().evaluate((g) =>
    getComputedStyle(g).animationName), 'spin');

  // The answer ends the subscription: later events are not shown.
  await fake.resolve('StartInstall', { success: true, rd_id: '123456789', password: '',
    steps: TITLES.map((name) => ({ name, passed: true, detail: '' })), log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' });
  await settle(page);
  assert.equal(await fake.handlerCount(STEPS.event), 0);
  await fake.emit(STEPS.event, event(5, 'error', 'tarde demais'));
  assert.equal((await rows(page))[4], `pending:${TITLES[4]}:`);
  assert.deepEqual(errors, []);
});

test('progress rows: later events, kept states, titles, messages, unknown steps and statuses', async () => {
  const { page } = await openPage(browser);
  const apply = (...events) => page.evaluate((evs) => evs.forEach((e) => updateInstallStep(e)), events);
  await page.evaluate(() => goToStep(3));

  await apply(event(2, 'error', 'falhou'), event(3, 'warning', 'atenção'));
  assert.deepEqual(await rows(page), [`success:${TITLES[0]}:`, `error:${TITLES[1]}:falhou`,
    `warning:${TITLES[2]}:atenção`, `pending:${TITLES[3]}:`, `pending:${TITLES[4]}:`]);
  assert.deepEqual(await shownGlyphs(page), ['✓', '✗', '!', '○', '○']);

  // Empty title keeps the row's title; no message empties the line.
  await apply({ step: 3, total: TITLES.length, title: '', status: 'success' });
  assert.equal((await rows(page))[2], `success:${TITLES[2]}:`);

  // Steps outside the rows change nothing.
  const before = await rows(page);
  await apply(event(0, 'error', 'x'), event(7, 'success', 'y'));
  assert.deepEqual(await rows(page), before);

  // An unknown status: no glyph, no state colours, text still updated, earlier rows still pass.
  await apply(event(5, 'hidden', 'estado estranho', 'Registro'));
  assert.deepEqual((await rows(page)).slice(3), [`success:${TITLES[3]}:`, ':Registro:estado estranho']);
  assert.deepEqual((await shownGlyphs(page))[4], '');
  assert.equal(await page.locator('.install-step[data-install-step="5"]').evaluate((r) =>
    getComputedStyle(r).display + '|' + getComputedStyle(r).backgroundColor), 'flex|rgba(0, 0, 0, 0)');
});

// Summary cases: the result, then what step 4 shows.
const SUMMARIES = [
  { name: 'success with a log path keeps the log box hidden',
    result: { success: true, rd_id: '987 654 321', password: 'nunca-mostrar',
      steps: [{ name: TITLES[3], passed: true, detail: '' }], log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' },
    title: 'Instalação Concluída!', color: 'rgb(22, 163, 74)', subtitle: 'O RustDesk está pronto para uso nesta máquina',
    rdid: '987 654 321', log: null, checks: [`passed|✓|${TITLES[3]}|-`] },
  { name: 'failure with a log path shows it; markup in names and details stays literal',
    result: { success: false, rd_id: '', password: '',
      steps: [{ name: 'Iniciando <RustDesk>', passed: true, detail: 'ok & pronto' },
        { name: TITLES[4], passed: false, detail: 'HTTP 502 <html>' }],
      log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' },
    title: 'Instalação com Alertas', color: 'rgb(217, 119, 6)', subtitle: 'Verifique os itens abaixo',
    rdid: '—', log: '/Users/tecnico/Library/Logs/Quorvane/installer.log',
    checks: ['passed|✓|Iniciando <RustDesk>|ok & pronto', `failed|✗|${TITLES[4]}|HTTP 502 <html>`] },
  { name: 'failure without a log path and with null steps',
    result: { success: false, rd_id: '42', password: '', steps: null, log_path: '' },
    title: 'Instalação com Alertas', color: 'rgb(217, 119, 6)', subtitle: 'Verifique os itens abaixo',
    rdid: '42', log: null, checks: [] },
];

test('summary: heading, ID, log box and checklist', async () => {
  const { page } = await openPage(browser);
  for (const c of SUMMARIES) {
    await page.evaluate((r) => showSummary(r), c.result);
    assert.deepEqual(await visibleSection(page), ['step-done'], c.name);
    assert.equal(await text(page, '#done-title'), c.title, c.name);
    assert.equal(await page.locator('#done-title').evaluate((h) => getComputedStyle(h).color), c.color, c.name);
    assert.equal(await text(page, '#done-subtitle'), c.subtitle, c.name);
    assert.equal(await text(page, '#summary-rdid'), c.rdid, c.name);
    const logShown = await page.locator('#summary-log').isVisible();
    assert.equal(logShown, c.log !== null, c.name);
    if (c.log) assert.equal(await text(page, '#summary-log-path'), c.log, c.name);
    const checks = await page.evaluate(() => Array.from(document.querySelectorAll('#summary-checklist > .check-item'))
      .map((e) => [e.className.replace('check-item ', ''), e.querySelector('.check-icon').textContent,
        e.querySelector('.check-name').textContent,
        e.querySelector('.check-detail') ? e.querySelector('.check-detail').textContent : '-'].join('|')));
    assert.deepEqual(checks, c.checks, c.name);
    assert.equal(await page.evaluate(() => document.body.textContent.includes('nunca-mostrar')), false);
  }
});

test('a rejected installation shows "Erro geral" with the text and no log box; "Fechar" quits', async () => {
  const { page, fake } = await openPage(browser);
  await readyToInstall(page, fake);
  await page.click('#btn-install');
  await fake.reject('StartInstall', 'falha ao criar arquivos temporários');
  await settle(page);
  assert.deepEqual(await visibleSection(page), ['step-done']);
  assert.equal(await fake.handlerCount(STEPS.event), 0);
  assert.equal(await text(page, '#done-title'), 'Instalação com Alertas');
  assert.equal(await text(page, '#summary-rdid'), '—');
  assert.equal(await page.locator('#summary-log').isVisible(), false);
  assert.deepEqual(await texts(page, '.check-item.failed .check-name, .check-item.failed .check-detail'),
    ['Erro geral', 'falha ao criar arquivos temporários']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await visibleSection(page), ['step-done']);
  await page.getByRole('button', { name: 'Fechar' }).click();
  assert.equal(await fake.quitCount(), 1);
});

test('one click on the log path selects all of it', async () => {
  const { page } = await openPage(browser);
  await page.evaluate(() => showSummary({ success: false, rd_id: '1', password: '', steps: [],
    log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' }));
  await page.click('#summary-log-path');
  assert.equal(await page.evaluate(() => window.getSelection().toString()), '/Users/tecnico/Library/Logs/Quorvane/installer.log');
});
