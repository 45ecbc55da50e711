// The wizard with the keyboard alone: no click once the page is open.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, PRIVACY_ADVICE, STEPS } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// The focused element, as a person would name it.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  if (e.id) return `#${e.id}`;
  if (e.classList.contains('group-item')) return `row ${e.getAttribute('data-index')} ${e.title}`;
  if (e.classList.contains('role-card')) return `role ${e.querySelector('.role-name').textContent}`;
  return `${e.className} ${e.textContent.trim()}`;
});
const press = async (page, ...keys) => { for (const key of keys) await page.keyboard.press(key); };
const checkedRoles = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.role-card'))
  .map((c) => `${c.querySelector('.role-name').textContent}:${c.getAttribute('aria-checked')}:${c.tabIndex}`));

const GROUPS = [
  { id: 1, name: 'Rede Sul', parent_id: 0 },
  { id: 2, name: 'Loja Curitiba', parent_id: 1 },
  { id: 3, name: 'Loja Joinville', parent_id: 1 },
  { id: 4, name: 'Depósito Central', parent_id: 0 },
];
const TITLES = STEPS.titles;

test('login, configuration, installation and summary with the keyboard alone', async () => {
  const { page, fake, errors, dialogs } = await openPage(browser, { GetVersion: { value: '2.0.2' } });
  await settle(page);
  assert.equal(await focused(page), '#login-user');
  await page.keyboard.type('tecnico');
  await press(page, 'Tab');
  await page.keyboard.type('segredo');
  await press(page, 'Enter');
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
  await fake.resolve('FetchGroups', GROUPS);
  await settle(page);

  // Configuration: the alias first, then every control in order.
  assert.equal(await focused(page), '#cfg-alias');
  await page.keyboard.type('PDV-01');
  await press(page, 'Tab');
  assert.equal(await focused(page), '#group-search');
  await page.keyboard.type('joinv');
  assert.equal(await page.locator('#group-list .group-item').count(), 1);
  await press(page, 'Escape');
  assert.equal(await page.inputValue('#group-search'), '');
  assert.equal(await page.locator('#group-list .group-item').count(), 2);
  await press(page, 'ArrowDown');
  assert.equal(await focused(page), 'row 0 Depósito Central');
  await press(page, 'Shift+Tab');
  assert.equal(await focused(page), 'crumb crumb-root Raiz');
  await press(page, 'Tab');
  assert.equal(await focused(page), 'row 0 Depósito Central');
  // Down to the folder, Enter opens it and the focus goes to its first row.
  await press(page, 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowDown');
  assert.equal(await focused(page), 'row 1 Rede Sul');
  await press(page, 'Enter');
  assert.equal(await focused(page), 'row -1 Selecionar "Rede Sul"');
  await press(page, 'End', 'Space');
  assert.equal(await page.locator('.group-selected-label').textContent(), 'Grupo: Loja Joinville');
  // The crumb back to the root, and the row Tab reaches is the first again.
  await press(page, 'Shift+Tab');
  assert.equal(await focused(page), 'crumb crumb-root Raiz');
  await press(page, 'Space');
  assert.equal(await focused(page), 'row 0 Depósito Central');
  await press(page, 'Shift+Tab');
  assert.equal(await focused(page), 'crumb crumb-root Raiz');
  await press(page, 'Tab', 'Enter');
  assert.equal(await page.locator('.group-selected-label').textContent(), 'Grupo: Depósito Central');
  assert.deepEqual(await fake.argsOf('StartInstall'), [], 'Enter on a row only picks it');
  // "Limpar" forgets it; the row is picked again.
  await press(page, 'Tab');
  assert.equal(await focused(page), '#btn-clear-group');
  await press(page, 'Enter');
  assert.equal(await page.locator('.group-selected-label').textContent(), 'Nenhum grupo selecionado');
  await press(page, 'Shift+Tab', 'Enter', 'Tab');

  // The role cards: one stop for Tab, the arrows choose, round the ends.
  await press(page, 'Tab');
  assert.equal(await focused(page), 'role PDV');
  assert.deepEqual(await checkedRoles(page), ['PDV:false:0', 'Concentrador:false:-1', 'Servidor:false:-1', 'Outro:false:-1']);
  await press(page, 'ArrowLeft');
  assert.equal(await focused(page), 'role Outro');
  await press(page, 'ArrowRight', 'ArrowRight');
  assert.deepEqual(await checkedRoles(page), ['PDV:false:-1', 'Concentrador:true:0', 'Servidor:false:-1', 'Outro:false:-1']);
  await press(page, 'Tab');
  assert.equal(await focused(page), '#btn-back');
  await press(page, 'Shift+Tab');
  assert.equal(await focused(page), 'role Concentrador');
  await press(page, 'Tab', 'Tab');
  assert.equal(await focused(page), '#btn-install');
  await press(page, 'Enter');
  assert.deepEqual(await fake.argsOf('StartInstall'), [['PDV-01', 4, 'Depósito Central', 'Concentrador']]);

  // Installation: the heading has the focus; the rows are a polite live
  // region, each row read whole with its state in words.
  assert.equal(await focused(page), '#install-title');
  assert.equal(await page.getAttribute('#install-steps', 'aria-live'), 'polite');
  const running = { step: 2, total: TITLES.length, title: '', status: 'running', message: 'Aplicando...' };
  await fake.emit(STEPS.event, running);
  const spoken = [];
  for (let i = 0; i < 3; i++) {
    const row = page.locator('.install-step').nth(i);
    spoken.push(`${await row.getAttribute('aria-atomic')} ${await row.ariaSnapshot()}`);
  }
  assert.deepEqual(spoken, [`true - text: ${TITLES[0]} concluído`,
    `true - text: ${TITLES[1]} em andamento Aplicando...`, `true - text: ${TITLES[2]} pendente`]);
  // The same event again changes nothing in the region, so nothing is read again.
  await page.evaluate(() => {
    window.__changes = 0;
    new MutationObserver((m) => { window.__changes += m.length; })
      .observe(document.getElementById('install-steps'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await fake.emit(STEPS.event, running);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__changes), 0);

  // Summary: the heading, then its buttons in order, each with Enter or Space.
  await fake.resolve('StartInstall', { success: false, rd_id: '123456789', password: '', log_path: '/tmp/installer.log',
    steps: TITLES.map((name, i) => ({ name, passed: i < 4, detail: i === 4 ? 'HTTP 502' : '' })) });
  await settle(page);
  await fake.resolve('PrivacyPermissions', PRIVACY_ADVICE);
  await settle(page);
  assert.equal(await focused(page), '#done-title');
  await press(page, 'Tab');
  assert.equal(await focused(page), '#btn-retry');
  await press(page, 'Tab', 'Enter');
  assert.deepEqual(await fake.argsOf('OpenPrivacyPane'), [['screen-recording']]);
  await press(page, 'Tab', 'Tab', 'Tab', 'Space');
  assert.equal((await fake.argsOf('RestartClient')).length, 1);
  // The log box's "Mostrar o log", then "Fechar".
  await press(page, 'Tab');
  assert.equal(await focused(page), '#btn-show-log');
  await press(page, 'Enter');
  assert.equal((await fake.argsOf('ShowLog')).length, 1);
  await press(page, 'Tab', 'Enter');
  assert.equal(await fake.quitCount(), 1);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(errors, []);
});

test('Down through a level of thousands: the focused row stays in the document and in view', async () => {
  const { page, fake } = await openPage(browser);
  const groups = Array.from({ length: 3000 }, (_, i) => ({ id: i + 1, name: `Loja ${String(i).padStart(4, '0')}`,
    parent_id: 0 }));
  await page.fill('#login-user', 'tecnico');
  await page.fill('#login-pass', 'segredo');
  await press(page, 'Enter');
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
  await fake.resolve('FetchGroups', groups);
  await settle(page);
  await press(page, 'Tab', 'Tab', 'Tab');
  // Where the focus is: the row, whether it is inside the list's visible box,
  // and how many rows the list holds.
  const where = () => page.evaluate(() => {
    const row = document.activeElement;
    const list = document.getElementById('group-list').getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return { row: row.classList.contains('group-item') ? row.querySelector('.group-item-name').textContent : row.id,
      inView: box.top >= list.top - 1 && box.bottom <= list.bottom + 1,
      held: document.querySelectorAll('#group-list .group-item').length };
  });
  assert.deepEqual((await where()).row, 'Loja 0000');
  for (let n = 0; n < 150; n++) await press(page, 'ArrowDown');
  const far = await where();
  assert.deepEqual([far.row, far.inView], ['Loja 0150', true]);
  assert.ok(far.held < 60, `${far.held} rows in the page`);

  // Scrolled away by the pointer's wheel, the row keeps the focus; Down
  // brings it back into view, and Tab out and back returns to it.
  await page.evaluate(() => {
    const list = document.getElementById('group-list');
    list.scrollTop = 60000;
    list.dispatchEvent(new Event('scroll'));
  });
  assert.deepEqual([(await where()).row, (await where()).inView], ['Loja 0150', false]);
  await press(page, 'ArrowDown');
  assert.deepEqual([(await where()).row, (await where()).inView], ['Loja 0151', true]);
  await press(page, 'Tab', 'Shift+Tab');
  assert.deepEqual((await where()).row, 'Loja 0151');
  await press(page, 'End');
  assert.deepEqual([(await where()).row, (await where()).inView], ['Loja 2999', true]);
  await press(page, 'ArrowUp', 'Enter');
  assert.equal(await page.locator('.group-selected-label').textContent(), 'Grupo: Loja 2998');
  await press(page, 'Home');
  assert.deepEqual([(await where()).row, (await where()).inView], ['Loja 0000', true]);
});
