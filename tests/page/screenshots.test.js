// Pictures of every step at the window's size, for a person to look at.
// They go to $QUORVANE_PAGE_SHOTS (the build folder under ctest), never into
// the repository.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, openPage, settle, loginWith, visibleSection, PRIVACY_ADVICE, UNSUPPORTED_CHECK,
  STEPS: INSTALL_STEPS } = require('./harness');

const OUT = process.env.QUORVANE_PAGE_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-shots-'));

let browser;
before(async () => { browser = await launchBrowser(); fs.mkdirSync(OUT, { recursive: true }); });
after(async () => { await browser.close(); });

const GROUPS = [
  { id: 1, name: 'Rede Sul', parent_id: 0 },
  { id: 2, name: 'Loja Curitiba', parent_id: 1 },
  { id: 3, name: 'Loja Joinville', parent_id: 1 },
  { id: 4, name: 'Ávila Matriz', parent_id: 0 },
  { id: 5, name: 'Depósito Central', parent_id: 0 },
  { id: 6, name: 'Filial Norte', parent_id: 1 },
  { id: 7, name: 'Escritório', parent_id: 6 },
];
const STEPS = INSTALL_STEPS.titles;

// PNG width and height from the IHDR chunk.
function pngSize(file) {
  const b = fs.readFileSync(file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

async function shot(page, name, section, size = [860, 620]) {
  await page.waitForTimeout(350);  // let the section's fade-in finish
  assert.deepEqual(await visibleSection(page), [section], name);
  const file = path.join(OUT, `${name}.png`);
  await page.screenshot({ path: file, animations: 'disabled' });
  assert.deepEqual(pngSize(file), size, name);
}

test('the four steps, the group browser one level deep and a summary with failures', async () => {
  const { page, fake, errors } = await openPage(browser);
  await settle(page);
  await shot(page, '1-login', 'step-login');

  await page.fill('#login-user', 'tecnico');
  await page.fill('#login-pass', 'segredo');
  await page.click('#btn-login');
  await fake.resolve('Login', { success: false, require_otp: true, error: '' });
  await settle(page);
  await shot(page, '1b-login-code', 'step-login');

  await page.fill('#login-totp', '123456');
  await page.click('#btn-login');
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
  await fake.resolve('FetchGroups', GROUPS);
  await settle(page);
  await page.fill('#cfg-alias', 'PDV-01');
  await page.locator('.role-card', { hasText: 'PDV' }).click();
  await page.mouse.move(0, 0);
  await shot(page, '2-config', 'step-config');

  await page.locator('.group-item', { hasText: 'Rede Sul' }).click();
  await page.locator('.group-item', { hasText: 'Loja Curitiba' }).click();
  await page.mouse.move(0, 0);
  await shot(page, '2b-config-group-level', 'step-config');

  await page.click('#btn-install');
  const emit = (step, status, message) =>
    fake.emit(INSTALL_STEPS.event, { step, total: STEPS.length, title: STEPS[step - 1], status, message });
  await emit(1, 'success', 'RustDesk instalado');
  await emit(2, 'warning', 'Opção relay não confirmada');
  await emit(3, 'success', 'RustDesk em execução');
  await emit(4, 'running', 'Definindo senha permanente...');
  await shot(page, '3-install', 'step-install');

  await fake.resolve('StartInstall', { success: true, rd_id: '123 456 789', password: '',
    steps: STEPS.map((name) => ({ name, passed: true, detail: '' })), log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' });
  await settle(page);
  await shot(page, '4-done', 'step-done');

  await page.evaluate((steps) => showSummary({ success: false, rd_id: '123 456 789', password: '',
    steps: steps.map((name, i) => ({ name, passed: i < 3, detail: i === 3 ? 'Senha não confirmada no arquivo do cliente'
      : i === 4 ? 'Catálogo respondeu HTTP 502' : '' })), log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' }), STEPS);
  await shot(page, '4b-done-failures', 'step-done');
  assert.deepEqual(errors, []);
  console.log(`screenshots in ${OUT}`);
});

test('the group search, and the summary with a registration to retry and the permissions to grant', async () => {
  const { page, fake, errors } = await openPage(browser, { GetVersion: { value: '2.0.2' }, RestartClient: null });
  await settle(page);
  await loginWith(page, fake, GROUPS.concat([{ id: 8, name: 'Loja Curitiba Centro', parent_id: 6 }]));
  await page.fill('#cfg-alias', 'PDV-01');
  await page.fill('#group-search', 'loja cur');
  await page.locator('.group-item', { hasText: 'Loja Curitiba Centro' }).click();
  await page.mouse.move(0, 0);
  await shot(page, '2c-config-search', 'step-config');

  await page.click('#btn-install');
  const rows = (five, passed) => STEPS.map((name, i) => ({ name, passed: i < 4 || passed, detail: i === 4 ? five : '' }));
  await fake.resolve('StartInstall', { success: false, rd_id: '123456789', password: '',
    steps: rows('erro na API', false), log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' });
  await settle(page);
  await fake.resolve('PrivacyPermissions', PRIVACY_ADVICE);
  await settle(page);
  await shot(page, '4c-done-retry-and-permissions', 'step-done');
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 10000; });
  await shot(page, '4d-done-retry-and-permissions-scrolled', 'step-done');

  await page.click('#btn-restart-client');
  await fake.reject('RestartClient', 'não foi possível reiniciar o RustDesk: o serviço do RustDesk não está carregado ' +
    'nesta sessão (Could not find service "com.carriez.RustDesk_server" in domain for user gui: 501)');
  await settle(page);
  await page.mouse.move(0, 0);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 10000; });
  await shot(page, '4f-done-restart-failed', 'step-done');

  await page.click('#btn-retry');
  await fake.resolve('RetryRegistration', { success: true, rd_id: '123456789', password: '',
    steps: rows('grupo: Loja Curitiba Centro', true), log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' });
  await settle(page);
  await page.locator('#privacy-list button').nth(1).click();
  await fake.resolve('OpenPrivacyPane', true);
  await settle(page);
  await page.mouse.move(0, 0);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
  await shot(page, '4e-done-after-retry-permissions', 'step-done');

  await page.click('#btn-restart-client');
  assert.equal(await page.locator('#btn-restart-client').isDisabled(), true);
  await page.mouse.move(0, 0);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 10000; });
  await shot(page, '4g-done-restarting', 'step-done');
  await fake.resolve('RestartClient', true);
  await settle(page);
  await shot(page, '4h-done-restarted', 'step-done');
  assert.deepEqual(errors, []);
  console.log(`screenshots in ${OUT}`);
});

test('a Mac whose macOS is older than the client needs: the notice on the login and configuration steps', async () => {
  const { page, fake, errors } = await openPage(browser, { GetVersion: { value: '2.0.2' },
    SystemCheck: { value: UNSUPPORTED_CHECK } });
  await settle(page);
  await shot(page, '1c-login-unsupported-mac', 'step-login');
  await loginWith(page, fake, GROUPS);
  await page.fill('#cfg-alias', 'PDV-01');
  await page.locator('.group-item', { hasText: 'Depósito Central' }).click();
  await page.mouse.move(0, 0);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 0; });
  await shot(page, '2d-config-unsupported-mac', 'step-config');
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 10000; });
  await shot(page, '2e-config-unsupported-mac-scrolled', 'step-config');
  assert.deepEqual(errors, []);
  console.log(`screenshots in ${OUT}`);
});

test('the focus ring of the keyboard on a crumb, a group row and a role card', async () => {
  const { page, fake, errors } = await openPage(browser);
  await settle(page);
  await loginWith(page, fake, GROUPS);
  await page.keyboard.type('PDV-01');
  // From the search into the list: pick "Depósito Central", open "Rede Sul".
  for (const key of ['Tab', 'ArrowDown', 'ArrowDown', 'Enter', 'ArrowDown', 'Space', 'Shift+Tab']) {
    await page.keyboard.press(key);
  }
  await shot(page, '2f-config-keyboard-crumb', 'step-config');
  await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowDown');
  await shot(page, '2g-config-keyboard-row', 'step-config');
  for (const key of ['Tab', 'Tab', 'ArrowRight']) await page.keyboard.press(key);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-checked')), 'true');
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 10000; });
  await shot(page, '2h-config-keyboard-role', 'step-config');
  assert.deepEqual(errors, []);
  console.log(`screenshots in ${OUT}`);
});

test('the window as macOS shows it, 52 px taller, with the title bar\'s band over the top of the page', async () => {
  const band = 52;
  const size = [860, 620 + band];
  const { page, fake, errors } = await openPage(browser);
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.evaluate((b) => document.documentElement.style.setProperty('--shell-band-height', `${b}px`), band);
  await settle(page);
  await shot(page, '5a-band-login', 'step-login', size);
  await loginWith(page, fake, GROUPS);
  await page.fill('#cfg-alias', 'PDV-01');
  await page.mouse.move(0, 0);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 120; });
  await shot(page, '5b-band-config-scrolled', 'step-config', size);
  await page.locator('.group-item', { hasText: 'Depósito Central' }).click();
  await page.click('#btn-install');
  await fake.emit('shell:confirm-quit', null);
  await shot(page, '5c-band-quit-question', 'step-install', size);
  await page.keyboard.press('Escape');
  await fake.resolve('StartInstall', { success: false, rd_id: '123456789', password: '',
    steps: STEPS.map((name, i) => ({ name, passed: i < 4, detail: i === 4 ? 'erro na API' : '' })),
    log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' });
  await settle(page);
  await fake.resolve('PrivacyPermissions', PRIVACY_ADVICE);
  await settle(page);
  await page.mouse.move(0, 0);
  await page.evaluate(() => { document.querySelector('.content').scrollTop = 400; });
  await shot(page, '5d-band-summary-scrolled', 'step-done', size);
  assert.deepEqual(errors, []);
  console.log(`screenshots in ${OUT}`);
});
