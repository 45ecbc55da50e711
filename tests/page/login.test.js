// Login step: field checks, the busy button, the authenticator code, errors.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, text, visibleSection } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const isHidden = (page, selector) => page.locator(selector).evaluate((e) => e.classList.contains('hidden'));
const buttonState = (page) => page.evaluate(() => {
  const b = document.getElementById('btn-login');
  return { disabled: b.disabled,
    idle: !b.querySelector('.btn-text').classList.contains('hidden'),
    busy: !b.querySelector('.btn-loading').classList.contains('hidden') };
});
const IDLE = { disabled: false, idle: true, busy: false };

async function fill(page, user, pass, code) {
  await page.fill('#login-user', user);
  await page.fill('#login-pass', pass);
  if (code !== undefined) await page.fill('#login-totp', code);
}

test('empty user (spaces) or password calls nothing', async () => {
  const { page, fake } = await openPage(browser);
  for (const [user, pass] of [['', 'x'], ['   ', 'x'], ['tecnico', '']]) {
    await fill(page, user, pass);
    await page.click('#btn-login');
    assert.equal(await text(page, '#login-error'), 'Preencha usuário e senha');
    assert.equal(await isHidden(page, '#login-error'), false);
    assert.deepEqual(await buttonState(page), IDLE);
  }
  assert.deepEqual(await fake.argsOf('Login'), []);
});

test('sends trimmed user and code, password as typed; busy while pending', async () => {
  const { page, fake } = await openPage(browser);
  await fill(page, '  tecnico ', '   ');
  await page.click('#btn-login');
  assert.deepEqual(await fake.argsOf('Login'), [['tecnico', '   ', '']]);
  assert.deepEqual(await buttonState(page), { disabled: true, idle: false, busy: true });
  // Enter while "Autenticando..." is shown starts no second login.
  await page.keyboard.press('Enter');
  assert.equal((await fake.argsOf('Login')).length, 1);
  await fake.resolve('Login', { success: false, require_otp: false, error: 'Usuário ou senha inválidos' });
  await settle(page);
  assert.equal(await text(page, '#login-error'), 'Usuário ou senha inválidos');
  assert.deepEqual(await buttonState(page), IDLE);
});

test('require_otp shows the code field with focus and no error; code sent trimmed', async () => {
  const { page, fake } = await openPage(browser);
  assert.equal(await isHidden(page, '#totp-group'), true);
  await fill(page, 'tecnico', 'segredo');
  await page.click('#btn-login');
  await fake.resolve('Login', { success: false, require_otp: true, error: '' });
  await settle(page);
  assert.equal(await isHidden(page, '#totp-group'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-totp');
  assert.equal(await isHidden(page, '#login-error'), true);
  assert.deepEqual(await buttonState(page), IDLE);
  assert.equal(await page.locator('#login-totp').getAttribute('maxlength'), '6');

  // A code that still gets require_otp without an error text.
  await page.fill('#login-totp', ' 12345');
  await page.click('#btn-login');
  assert.deepEqual((await fake.argsOf('Login'))[1], ['tecnico', 'segredo', '12345']);
  await fake.resolve('Login', { success: false, require_otp: true, error: '' });
  await settle(page);
  assert.equal(await text(page, '#login-error'), 'Falha na autenticação');
  assert.equal(await isHidden(page, '#totp-group'), false);
});

test('a rejected call shows "Erro de conexão: " and the text; a new attempt hides it', async () => {
  const { page, fake } = await openPage(browser);
  await fill(page, 'tecnico', 'segredo');
  await page.click('#btn-login');
  await fake.reject('Login', 'tempo esgotado ao contatar o catálogo');
  await settle(page);
  assert.equal(await text(page, '#login-error'), 'Erro de conexão: tempo esgotado ao contatar o catálogo');
  assert.deepEqual(await buttonState(page), IDLE);
  await page.click('#btn-login');
  assert.equal(await isHidden(page, '#login-error'), true);
});

test('Enter logs in wherever the focus is; success goes to step 2 and loads groups', async () => {
  const { page, fake } = await openPage(browser);
  await fill(page, 'tecnico', 'segredo');
  await page.locator('.brand').click();  // focus away from the fields
  await page.keyboard.press('Enter');
  assert.deepEqual(await fake.argsOf('Login'), [['tecnico', 'segredo', '']]);
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
  assert.deepEqual(await visibleSection(page), ['step-config']);
  assert.equal((await fake.argsOf('FetchGroups')).length, 1);
  assert.deepEqual(await buttonState(page), IDLE);

  // "Voltar" keeps the fields; a new login loads the groups again.
  await page.click('#step-config .btn-secondary');
  assert.deepEqual(await visibleSection(page), ['step-login']);
  assert.equal(await page.inputValue('#login-user'), 'tecnico');
  await page.click('#btn-login');
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
  assert.equal((await fake.argsOf('FetchGroups')).length, 2);
});
