// Skeleton, step navigation, escaping, Enter handling and start-up.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, text, classes, visibleSection } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const sidebarState = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.step-item')).map((i) =>
    (i.classList.contains('active') ? 'active' : '') + (i.classList.contains('done') ? 'done' : '') || '-'));

test('start-up: version label, focus, first step only', async () => {
  const { page, errors } = await openPage(browser);
  await settle(page);
  assert.equal(await text(page, '#app-version'), 'v2.0.2');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-user');
  assert.deepEqual(await visibleSection(page), ['step-login']);
  assert.deepEqual(await sidebarState(page), ['active', '-', '-', '-']);
  assert.equal(await page.evaluate(() => document.title), 'Instalador Quorvane');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
  assert.equal(await page.evaluate(() => document.body.lastElementChild.getAttribute('src')), 'app.js');
  assert.deepEqual(errors, []);
});

test('a rejected version call leaves "v—"', async () => {
  const { page, errors } = await openPage(browser, { GetVersion: { error: 'sem host' } });
  await settle(page);
  assert.equal(await text(page, '#app-version'), 'v\u2014');
  assert.deepEqual(errors, []);
});

test('goToStep marks earlier steps done and shows one section', async () => {
  const { page } = await openPage(browser);
  const cases = [
    { step: 3, section: 'step-install', sidebar: ['done', 'done', 'active', '-'] },
    { step: 3, section: 'step-install', sidebar: ['done', 'done', 'active', '-'] }, // same step again
    { step: 2, section: 'step-config', sidebar: ['done', 'active', '-', '-'] },
    { step: 1, section: 'step-login', sidebar: ['active', '-', '-', '-'] },
    { step: 4, section: 'step-done', sidebar: ['done', 'done', 'done', 'active'] },
  ];
  for (const c of cases) {
    await page.evaluate((s) => goToStep(s), c.step);
    assert.deepEqual(await visibleSection(page), [c.section], `step ${c.step}`);
    assert.deepEqual(await sidebarState(page), c.sidebar, `step ${c.step}`);
    assert.equal(await page.evaluate(() => currentStep), c.step);
  }
});

test('escapeHtml makes markup characters literal and leaves quotes', async () => {
  const { page } = await openPage(browser);
  const cases = [
    ['<b>A & B</b>', '&lt;b&gt;A &amp; B&lt;/b&gt;'],
    ['"aspas" \'simples\'', '"aspas" \'simples\''],
    ['a\u00a0b', 'a&nbsp;b'],
    ['Ávila — São Paulo', 'Ávila — São Paulo'],
  ];
  for (const [input, expected] of cases) {
    assert.equal(await page.evaluate((t) => escapeHtml(t), input), expected);
  }
});

test('Enter on steps 3 and 4 does nothing', async () => {
  const { page, fake } = await openPage(browser);
  for (const step of [3, 4]) {
    await page.evaluate((s) => goToStep(s), step);
    await page.keyboard.press('Enter');
    await settle(page);
    assert.deepEqual(await visibleSection(page), [step === 3 ? 'step-install' : 'step-done']);
  }
  assert.deepEqual(await fake.argsOf('Login'), []);
  assert.deepEqual(await fake.argsOf('StartInstall'), []);
  assert.match(await classes(page, '#login-error'), /hidden/);
});
