// What the summary adds to the checklist: the macOS privacy permissions still
// to grant (and the client restarted for them), and a registration that
// failed, tried again.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, loginWith, text, PRIVACY_ADVICE, STEPS } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const TITLES = STEPS.titles;
const LOG = '/Users/tecnico/Library/Logs/Quorvane/installer.log';

// A result of a whole run; `passed` lists the rows that passed, `five` is row 5's detail.
function runResult(passed, five, rdId = '123456789') {
  return {
    success: passed.length === TITLES.length, rd_id: rdId, password: '', log_path: LOG,
    steps: TITLES.map((name, i) => ({ name, passed: passed.includes(i + 1), detail: i === 4 ? five : '' })),
  };
}
const REGISTRATION_FAILED = runResult([1, 2, 3, 4], 'erro na API');
// The last purpose is markup, which the page must show as text.
const ADVICE = {
  ...PRIVACY_ADVICE,
  permissions: PRIVACY_ADVICE.permissions.map((permission) =>
    permission.id === 'input-monitoring' ? { ...permission, purpose: '<i>para o teclado</i>' } : permission),
};

async function installedWith(page, fake, result) {
  await loginWith(page, fake, [{ id: 7, name: 'Loja Centro', parent_id: 0 }]);
  await page.fill('#cfg-alias', 'PDV-01');
  await page.locator('#group-list .group-item').click();
  await page.click('#btn-install');
  if (result instanceof Error) await fake.reject('StartInstall', result.message);
  else await fake.resolve('StartInstall', result);
  await settle(page);
}

const shown = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && getComputedStyle(e).display !== 'none';
}, selector);
const permissionRows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.privacy-item')).map((row) =>
  [row.querySelector('.privacy-name').textContent, row.querySelector('.privacy-purpose').textContent,
    row.querySelector('button').getAttribute('data-permission')]));

const NOT_STARTED = [
  ['client never started', runResult([1, 2, 4], 'abortado: serviço não iniciou')],
  ['client not installed', runResult([2, 3, 4], 'ID não obtido', '')],
  ['prompt refused', { success: false, rd_id: '', password: '', log_path: LOG,
    steps: [{ name: 'Autorização', passed: false, detail: 'cancelada pelo usuário' }] }],
  ['call rejected', { success: false, rd_id: '', password: '', steps: [{ name: 'Erro geral', passed: false, detail: 'x' }] }],
];

test('the permissions block: asked once the client was installed and started, never otherwise', async () => {
  // A summary whose client never ran does not even ask.
  const { page: quiet, fake: quietFake } = await openPage(browser);
  await installedWith(quiet, quietFake, new Error('falha na ponte'));
  assert.deepEqual(await quietFake.argsOf('PrivacyPermissions'), []);
  assert.equal(await shown(quiet, '#summary-privacy'), false);
  await quiet.close();

  const { page, fake } = await openPage(browser);
  await installedWith(page, fake, runResult([1, 2, 3], 'abortado: senha não foi aplicada'));
  assert.equal(await shown(page, '#summary-privacy'), false, 'hidden until the host answers');
  await fake.resolve('PrivacyPermissions', ADVICE);
  await settle(page);
  assert.equal(await shown(page, '#summary-privacy'), true);
  const cases = [['all passed', runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'), true],
    ['registration failed', REGISTRATION_FAILED, true]].concat(NOT_STARTED.map(([name, r]) => [name, r, false]));
  for (const [name, result, listed] of cases) {
    await page.evaluate((r) => showSummary(r), result);
    await settle(page);
    assert.equal(await shown(page, '#summary-privacy'), listed, name);
  }
  assert.equal((await fake.argsOf('PrivacyPermissions')).length, 1);
  assert.equal(await page.locator('.privacy-item').count(), 3);
});

test('each permission opens its pane through the host; a failure is said, the others still open', async () => {
  const { page, fake, errors } = await openPage(browser);
  await installedWith(page, fake, runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'));
  await fake.resolve('PrivacyPermissions', ADVICE);
  await settle(page);
  assert.equal(await text(page, '#summary-privacy .summary-block-title'), 'Permissões do macOS');
  assert.equal(await text(page, '#privacy-where'), 'Ajustes do Sistema ▸ Privacidade e Segurança');
  assert.deepEqual(await permissionRows(page), [
    ['Gravação de Tela', 'para ver a tela desta máquina', 'screen-recording'],
    ['Acessibilidade', 'para controlar o mouse e o teclado', 'accessibility'],
    ['Monitoramento de Entrada', '<i>para o teclado</i>', 'input-monitoring']]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#summary-privacy i').length), 0);
  assert.match(await text(page, '#summary-privacy .summary-block-note'), /também pede essas permissões/);

  const button = (id) => page.locator(`#privacy-list button[data-permission="${id}"]`);
  await button('accessibility').click();
  assert.equal(await button('accessibility').isDisabled(), true);
  assert.deepEqual(await fake.argsOf('OpenPrivacyPane'), [['accessibility']]);
  await fake.resolve('OpenPrivacyPane', true);
  await settle(page);
  assert.equal(await button('accessibility').isDisabled(), false);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.privacy-item'))
    .map((row) => getComputedStyle(row.querySelector('.privacy-opened')).display !== 'none')), [false, true, false]);

  await button('screen-recording').click();
  await fake.reject('OpenPrivacyPane', 'não foi possível abrir os ajustes de privacidade do macOS (exit status 1)');
  await settle(page);
  assert.equal(await text(page, '#privacy-error'),
    'Não foi possível abrir o ajuste: não foi possível abrir os ajustes de privacidade do macOS (exit status 1)');
  assert.equal(await shown(page, '#privacy-error'), true);
  await button('input-monitoring').click();
  assert.equal(await shown(page, '#privacy-error'), false);
  assert.deepEqual(await fake.argsOf('OpenPrivacyPane'), [['accessibility'], ['screen-recording'], ['input-monitoring']]);
  assert.deepEqual(errors, []);
});

test('no permissions to list, or a host that cannot tell: no block', async () => {
  for (const answer of [{ value: { macos_version: '10.12', settings_path: '', permissions: [] } },
    { error: 'PrivacyPermissions espera 0 argumento(s), recebeu 1' }]) {
    const { page, fake } = await openPage(browser);
    await installedWith(page, fake, runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'));
    if ('error' in answer) await fake.reject('PrivacyPermissions', answer.error);
    else await fake.resolve('PrivacyPermissions', answer.value);
    await settle(page);
    assert.equal(await shown(page, '#summary-privacy'), false);
    await page.close();
  }
});

const RESTARTED = 'RustDesk reiniciado: as permissões já valem.';
const restartState = (page) => page.evaluate(() => {
  const button = document.getElementById('btn-restart-client');
  const status = document.getElementById('privacy-restart-status');
  const shownNow = (e) => getComputedStyle(e).display !== 'none';
  return { disabled: button.disabled, busy: shownNow(button.querySelector('.btn-loading')),
    status: shownNow(status) ? status.textContent : null,
    error: status.classList.contains('form-error') };
});
const IDLE = { disabled: false, busy: false };

async function permissionsShown(auto) {
  const opened = await openPage(browser, { GetVersion: { value: '2.0.2' }, ...auto });
  await installedWith(opened.page, opened.fake, runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'));
  await opened.fake.resolve('PrivacyPermissions', ADVICE);
  await settle(opened.page);
  return opened;
}

test('"Reiniciar o RustDesk": busy while the host restarts the client, says how it went, and works again', async () => {
  const { page, fake, errors } = await permissionsShown({ RestartClient: null });
  assert.equal(await text(page, '#privacy-restart-hint'), 'Depois de ativar as permissões, clique em Reiniciar o ' +
    'RustDesk: elas só valem para o RustDesk iniciado depois delas.');
  assert.equal(await shown(page, '#btn-restart-client'), true);
  assert.equal(await text(page, '#btn-restart-client .btn-text'), 'Reiniciar o RustDesk');
  assert.deepEqual(await restartState(page), { ...IDLE, status: null, error: false });

  await page.click('#btn-restart-client');
  assert.deepEqual(await restartState(page), { disabled: true, busy: true, status: null, error: false });
  await page.evaluate(() => { restartClient(); });  // no second call while one runs
  assert.deepEqual(await fake.argsOf('RestartClient'), [[]]);
  await fake.resolve('RestartClient', true);
  await settle(page);
  assert.deepEqual(await restartState(page), { ...IDLE, status: RESTARTED, error: false });

  const refused = 'não foi possível reiniciar o RustDesk: o serviço do RustDesk não está carregado nesta sessão ' +
    '(Could not find service "com.carriez.RustDesk_server" in domain for user gui: 501)';
  await page.click('#btn-restart-client');
  assert.deepEqual(await restartState(page), { disabled: true, busy: true, status: null, error: false });
  await fake.reject('RestartClient', refused);
  await settle(page);
  assert.deepEqual(await restartState(page), { ...IDLE, status: refused, error: true });

  await page.click('#btn-restart-client');
  await fake.resolve('RestartClient', true);
  await settle(page);
  assert.deepEqual(await restartState(page), { ...IDLE, status: RESTARTED, error: false });
  assert.equal((await fake.argsOf('RestartClient')).length, 3);
  assert.deepEqual(errors, []);
});

test('a restart that cannot run says so: an older host without it, an answer other than true', async () => {
  const cases = [
    ['older host', { absent: true }, /^não foi possível reiniciar o RustDesk: esta versão do instalador não oferece/],
    ['answered false', { value: false }, /^não foi possível reiniciar o RustDesk$/],
  ];
  for (const [name, answer, said] of cases) {
    const { page, errors } = await permissionsShown({ RestartClient: answer });
    await page.click('#btn-restart-client');
    await settle(page);
    const state = await restartState(page);
    assert.match(String(state.status), said, name);
    assert.deepEqual({ ...state, status: null }, { ...IDLE, status: null, error: true }, name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test('a retry is offered only when the registration itself failed', async () => {
  const { page, fake } = await openPage(browser);
  await installedWith(page, fake, REGISTRATION_FAILED);
  assert.equal(await shown(page, '#summary-retry'), true);
  const cases = [
    ['registration failed, step 2 warned', runResult([1, 3, 4], 'erro na API'), true],
    ['all passed', runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'), false],
    ['no ID', runResult([1, 2, 3, 4], 'ID não obtido', ''), false],
    ['password not applied', runResult([1, 2, 3], 'abortado: senha não foi aplicada'), false],
  ].concat(NOT_STARTED.map(([name, r]) => [name, r, false]));
  for (const [name, result, offered] of cases) {
    await page.evaluate((r) => showSummary(r), result);
    assert.equal(await shown(page, '#summary-retry'), offered, name);
  }
});

test('a retry that registers turns the summary into a success', async () => {
  const { page, fake, errors } = await openPage(browser);
  await installedWith(page, fake, REGISTRATION_FAILED);
  assert.equal(await text(page, '#done-title'), 'Instalação com Alertas');
  assert.equal(await shown(page, '#summary-log'), true);

  await page.click('#btn-retry');
  assert.equal(await page.locator('#btn-retry').isDisabled(), true);
  assert.equal(await shown(page, '#btn-retry .btn-loading'), true);
  await page.evaluate(() => retryRegistration());  // a second request while one runs is not sent
  assert.deepEqual(await fake.argsOf('RetryRegistration'), [[]]);
  await fake.resolve('RetryRegistration', runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'));
  await settle(page);

  assert.equal(await text(page, '#done-title'), 'Instalação Concluída!');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('done-title')).color), 'rgb(22, 163, 74)');
  assert.equal(await text(page, '#summary-rdid'), '123456789');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.check-item')).map((e) =>
    e.className + '|' + e.textContent)).then((rows) => rows[4]), `check-item passed|✓${TITLES[4]}grupo: Loja Centro`);
  assert.equal(await page.locator('.check-item').count(), 5);
  assert.equal(await shown(page, '#summary-retry'), false);
  assert.equal(await shown(page, '#summary-log'), false);
  assert.deepEqual(errors, []);
});

test('a retry that fails again says so and can be tried once more; a refused one says why', async () => {
  const { page, fake } = await openPage(browser);
  await installedWith(page, fake, REGISTRATION_FAILED);
  await page.click('#btn-retry');
  await fake.resolve('RetryRegistration', REGISTRATION_FAILED);
  await settle(page);
  assert.equal(await text(page, '#done-title'), 'Instalação com Alertas');
  assert.equal(await shown(page, '#summary-retry'), true);
  assert.equal(await page.locator('#btn-retry').isDisabled(), false);
  assert.equal(await shown(page, '#btn-retry .btn-text'), true);
  assert.equal(await text(page, '#summary-retry-status'),
    'A tentativa nº 2 também não registrou a máquina. Verifique a conexão e tente de novo; o log abaixo tem os detalhes.');
  assert.equal(await shown(page, '#summary-log'), true);

  await page.click('#btn-retry');
  assert.equal(await shown(page, '#summary-retry-status'), false);
  await fake.reject('RetryRegistration', 'uma nova tentativa de registro já está em andamento');
  await settle(page);
  assert.equal(await text(page, '#summary-retry-status'),
    'Não foi possível tentar de novo: uma nova tentativa de registro já está em andamento');
  assert.equal(await page.locator('#btn-retry').isDisabled(), false);
  assert.equal((await fake.argsOf('RetryRegistration')).length, 2);
});

test('a retry whose session the catalogue refused asks for the password in place, signs in again and retries', async () => {
  const { page, fake, errors } = await openPage(browser);
  await installedWith(page, fake, REGISTRATION_FAILED);
  assert.equal(await shown(page, '#summary-relogin'), false);
  await page.click('#btn-retry');
  await fake.resolve('RetryRegistration',
    { ...runResult([1, 2, 3, 4], 'sessão recusada pelo catálogo: entre de novo'), login_required: true });
  await settle(page);
  assert.equal(await text(page, '#summary-retry-status'),
    'A tentativa nº 2 não registrou a máquina: o catálogo recusou a sessão, que expirou.');
  assert.equal(await shown(page, '#summary-relogin'), true);
  assert.equal(await shown(page, '#btn-retry'), false);
  assert.equal(await shown(page, '#relogin-totp-group'), false);
  assert.match(await text(page, '#relogin-text'), /^Digite de novo a senha de tecnico para entrar no catálogo;/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'relogin-pass');

  // Nothing is sent without a password.
  await page.click('#btn-relogin');
  assert.equal(await text(page, '#relogin-error'), 'Digite a senha.');
  assert.deepEqual(await fake.argsOf('LoginAgain'), []);

  // The account asks for its code, then the catalogue refuses what was typed.
  await page.fill('#relogin-pass', 'S3nha!');
  await page.click('#btn-relogin');
  assert.equal(await page.locator('#btn-relogin').isDisabled(), true);
  await fake.resolve('LoginAgain', { success: false, require_otp: true, error: '' });
  await settle(page);
  assert.equal(await shown(page, '#relogin-totp-group'), true);
  assert.equal(await text(page, '#relogin-error'), 'Digite o código 2FA do seu Authenticator.');
  await page.fill('#relogin-totp', ' 12345');  // trimmed, as the login's
  await page.press('#relogin-totp', 'Enter');  // Enter signs in, as at the login
  await fake.resolve('LoginAgain', { success: false, require_otp: false, error: 'login falhou (status 401)' });
  await settle(page);
  assert.equal(await text(page, '#relogin-error'), 'Não foi possível entrar: login falhou (status 401)');
  await page.click('#btn-relogin');
  await fake.reject('LoginAgain', 'erro interno');
  await settle(page);
  assert.equal(await text(page, '#relogin-error'), 'Não foi possível entrar: erro interno');

  // Signed in: the registration is sent again at once, and registers.
  await page.click('#btn-relogin');
  await fake.resolve('LoginAgain', { success: true, require_otp: false, error: '' });
  await settle(page);
  assert.deepEqual(await fake.argsOf('LoginAgain'),
    [['S3nha!', ''], ['S3nha!', '12345'], ['S3nha!', '12345'], ['S3nha!', '12345']]);
  assert.equal((await fake.argsOf('RetryRegistration')).length, 2);
  assert.equal(await shown(page, '#summary-relogin'), false);
  assert.equal(await page.inputValue('#relogin-pass'), '');
  assert.equal(await page.inputValue('#relogin-totp'), '');
  await fake.resolve('RetryRegistration', { ...runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'), login_required: false });
  await settle(page);
  assert.equal(await text(page, '#done-title'), 'Instalação Concluída!');
  assert.equal(await shown(page, '#summary-retry'), false);
  assert.deepEqual(errors, []);
});

test('"Mostrar o log" comes with the log box and asks the host; a failure says why', async () => {
  const { page, fake, errors } = await openPage(browser);
  await installedWith(page, fake, REGISTRATION_FAILED);
  assert.equal(await shown(page, '#btn-show-log'), true);
  await page.click('#btn-show-log');
  assert.equal(await page.locator('#btn-show-log').isDisabled(), true);
  await page.evaluate(() => showLog());  // a second click while the first runs sends nothing
  assert.deepEqual(await fake.argsOf('ShowLog'), [[]]);
  await fake.resolve('ShowLog', true);
  await settle(page);
  assert.equal(await shown(page, '#summary-log-status'), false);
  assert.equal(await page.locator('#btn-show-log').isDisabled(), false);

  const why = `não foi possível mostrar o log no Finder (The file ${LOG} does not exist.). O arquivo fica em ${LOG}`;
  await page.click('#btn-show-log');
  await fake.reject('ShowLog', why);
  await settle(page);
  assert.equal(await text(page, '#summary-log-status'), why);
  await page.click('#btn-show-log');
  await fake.resolve('ShowLog', null);
  await settle(page);
  assert.equal(await text(page, '#summary-log-status'),
    'Não foi possível mostrar o log no Finder; abra o arquivo pelo caminho acima.');
  // A new summary starts without the old answer; a success has no log box.
  await page.evaluate((r) => showSummary(r), REGISTRATION_FAILED);
  assert.equal(await shown(page, '#summary-log-status'), false);
  await page.evaluate((r) => showSummary(r), runResult([1, 2, 3, 4, 5], 'grupo: Loja Centro'));
  assert.equal(await shown(page, '#summary-log'), false);
  assert.deepEqual(errors, []);

  // An older host without the operation.
  const { page: old, fake: oldFake } = await openPage(browser, { GetVersion: { value: '2.0.2' }, ShowLog: { absent: true } });
  await installedWith(old, oldFake, REGISTRATION_FAILED);
  await old.click('#btn-show-log');
  await settle(old);
  assert.equal(await text(old, '#summary-log-status'),
    'este instalador não sabe mostrar o log; abra o arquivo pelo caminho acima');
  await old.close();
});
