// Configuration step: the group browser, the install button, the roles, and a
// Mac too old for the client.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, loginWith, text, texts, classes, visibleSection, UNSUPPORTED_CHECK } =
  require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const TREE = [
  { id: 1, name: 'A', parent_id: 0 },
  { id: 2, name: 'B', parent_id: 1 },
  { id: 3, name: 'C', parent_id: 0 },
];

// What the list shows: one "name|mark" per item, or the status line.
const listItems = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('#group-list > *')).map((e) =>
    e.classList.contains('group-item')
      ? e.querySelector('.group-item-name').textContent + '|' + e.lastElementChild.textContent
      : e.className + ':' + e.textContent));
// The breadcrumb: texts, with "*" after a clickable crumb and "!" after the current one.
const crumbs = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('#group-breadcrumb > *')).map((e) =>
    e.textContent + (e.classList.contains('crumb-current') ? '!' : e.classList.contains('crumb-sep') ? '' : '*')));
const clickItem = (page, name) => page.locator('#group-list .group-item', {
  has: page.locator('.group-item-name', { hasText: name }) }).first().click();
const installButton = (page) => page.evaluate(() => {
  const b = document.getElementById('btn-install');
  return { disabled: b.disabled, title: b.getAttribute('title') || '' };
});
const TOOLTIP = 'Preencha o apelido e selecione a pasta (posto) antes de instalar';

test('tree A/B/C: root, one level down, level item, breadcrumb', async () => {
  const { page, fake, errors } = await openPage(browser);
  await loginWith(page, fake, TREE);
  assert.deepEqual(await listItems(page), ['A|▸', 'C|Selecionar']);
  assert.deepEqual(await crumbs(page), ['Raiz*']);

  await clickItem(page, 'A');
  assert.deepEqual(await listItems(page), ['Selecionar "A"|Confirmar', 'B|Selecionar']);
  assert.deepEqual(await crumbs(page), ['Raiz*', '▸', 'A!']);
  const level = page.locator('#group-list .group-item').first();
  assert.equal(await level.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(240, 247, 255)');

  // The current crumb does nothing; the level item picks A itself.
  await page.locator('.crumb-current').click();
  assert.deepEqual(await crumbs(page), ['Raiz*', '▸', 'A!']);
  await level.click();
  assert.deepEqual(await page.evaluate(() => [selectedGroupId, selectedGroupName]), [1, 'A']);
  assert.equal(await text(page, '.group-selected-label'), 'Grupo: A');
  assert.equal(await classes(page, '#group-selected'), 'group-selected');

  // A leaf is picked from its parent's list; the list stays where it is.
  await clickItem(page, 'B');
  assert.deepEqual(await page.evaluate(() => [selectedGroupId, selectedGroupName]), [2, 'B']);
  assert.deepEqual(await crumbs(page), ['Raiz*', '▸', 'A!']);

  await page.locator('.crumb-root').click();
  assert.deepEqual(await listItems(page), ['A|▸', 'C|Selecionar']);
  assert.deepEqual(await crumbs(page), ['Raiz*']);
  assert.deepEqual(errors, []);
});

test('a middle crumb cuts the path after it', async () => {
  const { page, fake } = await openPage(browser);
  await loginWith(page, fake, [
    { id: 10, name: 'Sul', parent_id: 0 },
    { id: 11, name: 'Paraná', parent_id: 10 },
    { id: 12, name: 'Curitiba', parent_id: 11 },
    { id: 13, name: 'Loja 7', parent_id: 12 },
  ]);
  await clickItem(page, 'Sul');
  await clickItem(page, 'Paraná');
  await clickItem(page, 'Curitiba');
  assert.deepEqual(await crumbs(page), ['Raiz*', '▸', 'Sul*', '▸', 'Paraná*', '▸', 'Curitiba!']);
  await page.locator('#group-breadcrumb .crumb', { hasText: 'Sul' }).click();
  assert.deepEqual(await crumbs(page), ['Raiz*', '▸', 'Sul!']);
  assert.deepEqual(await listItems(page), ['Selecionar "Sul"|Confirmar', 'Paraná|▸']);
});

test('names sort by pt-BR collation, equal names keep their order', async () => {
  const { page, fake } = await openPage(browser);
  await loginWith(page, fake, [
    { id: 1, name: 'Zeta', parent_id: 0 },
    { id: 2, name: 'Abd', parent_id: 0 },
    { id: 3, name: 'Ávila', parent_id: 0 },
    { id: 4, name: 'abc', parent_id: 0 },
    { id: 5, name: 'Loja', parent_id: 0 },
    { id: 6, name: 'Loja', parent_id: 0 },
  ]);
  assert.deepEqual(await listItems(page),
    ['abc|Selecionar', 'Abd|Selecionar', 'Ávila|Selecionar', 'Loja|Selecionar', 'Loja|Selecionar', 'Zeta|Selecionar']);
  await page.locator('#group-list .group-item').nth(4).click();
  assert.equal(await page.evaluate(() => selectedGroupId), 6);
});

test('markup in a group name is shown literally in the list, the crumbs and the strip', async () => {
  const { page, fake, errors } = await openPage(browser);
  const name = '<img src=x onerror="window.pwned=1">Loja & <b>Cia</b>';
  await loginWith(page, fake, [
    { id: 1, name, parent_id: 0 },
    { id: 2, name: 'Filha', parent_id: 1 },
  ]);
  assert.deepEqual(await listItems(page), [`${name}|▸`]);
  await clickItem(page, 'Loja');
  assert.deepEqual(await crumbs(page), ['Raiz*', '▸', `${name}!`]);
  assert.deepEqual(await listItems(page), [`Selecionar "${name}"|Confirmar`, 'Filha|Selecionar']);
  await page.locator('#group-list .group-item').first().click();
  assert.equal(await text(page, '.group-selected-label'), `Grupo: ${name}`);
  assert.equal(await page.evaluate(() => selectedGroupName), name);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#group-list img, #group-breadcrumb img, b').length), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(errors, []);
});

test('empty, null and failed group loads', async () => {
  const { page, fake } = await openPage(browser);
  assert.deepEqual(await listItems(page), ['group-loading:Carregando grupos...']);
  await loginWith(page, fake, null);
  assert.deepEqual(await listItems(page), ['group-empty:Nenhum subgrupo']);

  // Only children of a missing parent: nothing at the root either.
  await page.evaluate(() => { allGroups = [{ id: 5, name: 'Órfão', parent_id: 99 }]; renderGroupLevel(0); });
  assert.deepEqual(await listItems(page), ['group-empty:Nenhum subgrupo']);

  // A failed reload keeps the groups of the last good load for the crumbs.
  await page.evaluate(() => { loadGroups(); });
  assert.deepEqual(await listItems(page), ['group-loading:Carregando grupos...']);
  await page.evaluate(() => { allGroups = [{ id: 1, name: 'A', parent_id: 0 }]; });
  await fake.reject('FetchGroups', 'HTTP 500');
  await settle(page);
  assert.deepEqual(await listItems(page), ['group-empty:Erro ao carregar grupos']);
  await page.locator('.crumb-root').click();
  assert.deepEqual(await listItems(page), ['A|Selecionar']);
});

test('a reload after a new login shows the root with a matching breadcrumb', async () => {
  const { page, fake } = await openPage(browser);
  await loginWith(page, fake, TREE);
  await clickItem(page, 'A');
  await page.click('#step-config .btn-secondary');
  await page.click('#btn-login');
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
  // An answer to an older fetch that arrives late is dropped.
  await page.evaluate(() => { loadGroups(); });
  await fake.resolve('FetchGroups', [{ id: 9, name: 'Antigo', parent_id: 0 }]);
  await fake.resolve('FetchGroups', TREE);
  await settle(page);
  assert.deepEqual(await listItems(page), ['A|▸', 'C|Selecionar']);
  assert.deepEqual(await crumbs(page), ['Raiz*']);
});

test('install button: needs a trimmed alias and a group, with its tooltip', async () => {
  const { page, fake } = await openPage(browser);
  await loginWith(page, fake, TREE);
  assert.deepEqual(await installButton(page), { disabled: true, title: TOOLTIP });
  await page.fill('#cfg-alias', '   ');
  await clickItem(page, 'C');
  assert.deepEqual(await installButton(page), { disabled: true, title: TOOLTIP });
  await page.fill('#cfg-alias', 'PDV-01');
  assert.deepEqual(await installButton(page), { disabled: false, title: '' });
  await page.fill('#cfg-alias', '');
  assert.deepEqual(await installButton(page), { disabled: true, title: TOOLTIP });
  await page.fill('#cfg-alias', 'PDV-01');

  // "Limpar" forgets the group and returns to the root.
  await clickItem(page, 'A');
  await page.click('.btn-link');
  assert.equal(await text(page, '.group-selected-label'), 'Nenhum grupo selecionado');
  assert.match(await classes(page, '#group-selected'), /\bempty\b/);
  assert.deepEqual(await crumbs(page), ['Raiz*']);
  assert.deepEqual(await listItems(page), ['A|▸', 'C|Selecionar']);
  assert.deepEqual(await installButton(page), { disabled: true, title: TOOLTIP });
  assert.deepEqual(await page.evaluate(() => [selectedGroupId, selectedGroupName]), [0, '']);
});

test('roles: one card marked, "Outro" gives the empty role', async () => {
  const { page, fake } = await openPage(browser);
  await loginWith(page, fake, TREE);
  const marked = () => texts(page, '.role-card.selected .role-name');
  assert.deepEqual(await marked(), []);
  await page.locator('.role-card', { hasText: 'Servidor' }).click();
  assert.deepEqual(await marked(), ['Servidor']);
  assert.equal(await page.evaluate(() => selectedRole), 'Servidor');
  await page.locator('.role-card', { hasText: 'Outro' }).click();
  assert.deepEqual(await marked(), ['Outro']);
  assert.equal(await page.evaluate(() => selectedRole), '');
  assert.deepEqual(await texts(page, '.role-icon'), ['\u{1F5A5}\u{FE0F}', '\u{1F517}', '\u{1F5A7}', '\u2753']);
});

test('a Mac too old for the client: the notice on login and configuration, "Instalar" never enabled', async () => {
  const { page, fake, errors } = await openPage(browser, { SystemCheck: { value: UNSUPPORTED_CHECK } });
  await settle(page);
  const notice = () => page.evaluate(() => {
    const e = document.getElementById('system-unsupported');
    return { shown: getComputedStyle(e).display !== 'none', text: e.textContent, role: e.getAttribute('role') };
  });
  const told = { shown: true, text: UNSUPPORTED_CHECK.message, role: 'alert' };
  assert.deepEqual(await notice(), told, 'login step');
  await loginWith(page, fake, TREE);
  assert.deepEqual(await notice(), told, 'configuration step');
  await page.fill('#cfg-alias', 'PDV-01');
  await clickItem(page, 'C');
  await page.locator('.role-card', { hasText: 'PDV' }).click();
  assert.deepEqual(await installButton(page), { disabled: true, title: UNSUPPORTED_CHECK.message });
  await page.keyboard.press('Enter');  // Enter on this step installs, without the button
  await settle(page);
  assert.deepEqual(await fake.argsOf('StartInstall'), []);
  assert.deepEqual(await visibleSection(page), ['step-config']);
  await page.evaluate(() => goToStep(4));
  assert.equal((await notice()).shown, false, 'summary');
  assert.equal((await fake.argsOf('SystemCheck')).length, 1);
  assert.deepEqual(errors, []);

  // An answer that comes late takes back a button already enabled.
  const { page: late, fake: lateFake } = await openPage(browser, { SystemCheck: null });
  await loginWith(late, lateFake, TREE);
  await late.fill('#cfg-alias', 'PDV-01');
  await clickItem(late, 'C');
  assert.deepEqual(await installButton(late), { disabled: false, title: '' });
  await lateFake.resolve('SystemCheck', UNSUPPORTED_CHECK);
  await settle(late);
  assert.deepEqual(await installButton(late), { disabled: true, title: UNSUPPORTED_CHECK.message });
  assert.equal(await late.locator('#system-unsupported').isVisible(), true);
});

test('a supported Mac, or a SystemCheck that fails or is missing: no notice, "Instalar" as usual', async () => {
  const answers = [['supported', undefined], ['rejected', { error: 'SystemCheck falhou' }],
    ['missing (older host)', { absent: true }], ['no answer object', { value: null }]];
  for (const [name, answer] of answers) {
    const { page, fake, errors } = await openPage(browser, answer ? { SystemCheck: answer } : undefined);
    await loginWith(page, fake, TREE);
    await page.fill('#cfg-alias', 'PDV-01');
    await clickItem(page, 'C');
    assert.equal(await page.locator('#system-unsupported').isVisible(), false, name);
    assert.deepEqual(await installButton(page), { disabled: false, title: '' }, name);
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});
