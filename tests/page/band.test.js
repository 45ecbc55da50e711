// The band the window's title bar lays over the top of the page (macOS):
// a click there moves the window, so at any scroll position no control may
// lie in it, and a control scrolled up to the edge below it still takes its
// click. The shell gives the band's height in a CSS property of the root
// element; the window is taller by the band, so the page keeps 620 px below.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, openPage, settle, loginWith, visibleSection, PRIVACY_ADVICE, STEPS } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// The property's name as the shell has it (bandHeightProperty in shell/bridge.h).
function bandProperty() {
  const header = fs.readFileSync(path.resolve(__dirname, '..', '..', 'shell', 'bridge.h'), 'utf8');
  const found = /\bbandHeightProperty\s*=\s*"([^"]+)"/.exec(header);
  if (!found) throw new Error('bandHeightProperty not found in shell/bridge.h');
  return found[1];
}
const BAND_PROPERTY = bandProperty();
const BANDS = [52, 76];  // macOS 11 to 15 with the toolbar; a taller one, as on macOS 26

async function openWithBand(band, auto) {
  const opened = await openPage(browser, auto);
  await opened.page.setViewportSize({ width: 860, height: 620 + band });
  // As the shell's script sets it (bridge::bandScript).
  await opened.page.evaluate(([name, value]) => document.documentElement.style.setProperty(name, value),
    [BAND_PROPERTY, `${band}px`]);
  await settle(opened.page);
  return opened;
}

// The summary of an installation whose registration failed, with the
// permissions still to grant: the longest summary there is.
async function showFailedRegistration(page, fake) {
  const rows = STEPS.titles.map((name, i) => ({ name, passed: i < 4, detail: i === 4 ? 'erro na API' : '' }));
  await fake.resolve('StartInstall', { success: false, rd_id: '123456789', password: '', steps: rows,
    log_path: '/Users/tecnico/Library/Logs/Quorvane/installer.log' });
  await settle(page);
  await fake.resolve('PrivacyPermissions', PRIVACY_ADVICE);
  await settle(page);
}

// Every focusable control whose visible part (clipped by the scrolling
// boxes around it and the window) reaches into the band, and every point
// of the band where a click would land on a control, for each scroll
// position of the content: a list of what was found, empty when none.
const controlsInBand = (page, band) => page.evaluate((band) => {
  const CONTROLS = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';
  const found = [];
  const name = (e) => e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${e.className}`;
  const visibleBox = (e) => {
    const r = e.getBoundingClientRect();
    let box = { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    const clip = (c) => {
      box = { top: Math.max(box.top, c.top), bottom: Math.min(box.bottom, c.bottom),
        left: Math.max(box.left, c.left), right: Math.min(box.right, c.right) };
    };
    for (let a = e.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') clip(a.getBoundingClientRect());
      if (s.position === 'fixed') break;
    }
    clip({ top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth });
    return box;
  };
  const look = (where) => {
    for (const e of document.querySelectorAll(CONTROLS)) {
      if (e.getClientRects().length === 0 || getComputedStyle(e).visibility === 'hidden') continue;
      const box = visibleBox(e);
      if (box.bottom > box.top && box.right > box.left && box.top < band) {
        found.push(`${name(e)} at y=${Math.round(box.top)} (${where})`);
      }
    }
    for (let y = 0; y < band; y += 4) {
      for (let x = 0; x < window.innerWidth; x += 12) {
        const hit = document.elementFromPoint(x, y);
        const control = hit && hit.closest(CONTROLS);
        if (control) found.push(`a click at ${x},${y} lands on ${name(control)} (${where})`);
      }
    }
  };
  const content = document.querySelector('.content');
  const end = content.scrollHeight - content.clientHeight;
  for (let top = 0; top <= end + 10; top += 10) {
    content.scrollTop = Math.min(top, end);
    look(`content scrolled to ${content.scrollTop}`);
  }
  content.scrollTop = 0;
  return Array.from(new Set(found));
}, band);

// Scrolls the content so `selector`'s top lies on the content's own top
// edge, the highest a scroll takes it; gives where that edge and the middle
// of the control are, and what a click a pixel below the edge reaches.
const scrollToTopEdge = (page, selector) => page.evaluate((selector) => {
  const content = document.querySelector('.content');
  const control = document.querySelector(selector);
  content.scrollTop += control.getBoundingClientRect().top - content.getBoundingClientRect().top;
  const edge = content.getBoundingClientRect().top;
  const box = control.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, edge + 1);
  return { edge, controlTop: box.top, x: box.left + box.width / 2, hit: !!hit && control.contains(hit) };
}, selector);

const GROUPS = Array.from({ length: 30 }, (_, i) => ({ id: i + 1, name: `Loja ${String(i + 1).padStart(2, '0')}`,
  parent_id: 0 }));

for (const band of BANDS) {
  test(`with a band of ${band}px no control lies under it, on any step, at any scroll`, async () => {
    const { page, fake, errors } = await openWithBand(band);
    await page.evaluate(() => document.getElementById('totp-group').classList.remove('hidden'));
    assert.deepEqual(await controlsInBand(page, band), [], 'login');

    await loginWith(page, fake, GROUPS);
    await page.fill('#cfg-alias', 'PDV-01');
    assert.deepEqual(await visibleSection(page), ['step-config']);
    const scrolls = await page.evaluate(() => document.querySelector('.content').scrollHeight >
      document.querySelector('.content').clientHeight);
    assert.ok(scrolls, 'the configuration step scrolls, so the check walks real scroll positions');
    assert.deepEqual(await controlsInBand(page, band), [], 'configuration');
    await page.evaluate(() => { document.getElementById('group-list').scrollTop = 10000; });
    assert.deepEqual(await controlsInBand(page, band), [], 'configuration, the group list scrolled down');

    await page.locator('.group-item', { hasText: 'Loja 03' }).click();
    await page.click('#btn-install');
    assert.deepEqual(await controlsInBand(page, band), [], 'installation');
    await fake.emit('shell:confirm-quit', null);
    assert.equal(await page.locator('#quit-confirm').isVisible(), true);
    assert.deepEqual(await controlsInBand(page, band), [], 'the quit question');
    await page.keyboard.press('Escape');

    await showFailedRegistration(page, fake);
    await page.evaluate(() => document.getElementById('summary-relogin').classList.remove('hidden'));
    assert.deepEqual(await visibleSection(page), ['step-done']);
    assert.deepEqual(await controlsInBand(page, band), [], 'summary');
    assert.deepEqual(errors, []);
  });

  test(`with a band of ${band}px a control scrolled up to the band's edge takes its click`, async () => {
    const { page, fake, errors } = await openWithBand(band);
    // The steps slide in: measure once they stand still.
    const still = () => page.waitForFunction(() => document.getAnimations().length === 0);
    await loginWith(page, fake, GROUPS);
    await still();
    const field = await scrollToTopEdge(page, '#cfg-alias');
    assert.equal(field.edge, band, 'the content scrolls below the band, not under it');
    assert.equal(field.controlTop, band);
    assert.ok(field.hit, 'the field is what a click just below the band reaches');
    await page.mouse.click(field.x, band + 1);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cfg-alias');

    await page.fill('#cfg-alias', 'PDV-01');
    await page.locator('.group-item', { hasText: 'Loja 03' }).click();
    await page.click('#btn-install');
    await showFailedRegistration(page, fake);
    await still();
    const retry = await scrollToTopEdge(page, '#btn-retry');
    assert.equal(retry.edge, band);
    assert.equal(retry.controlTop, band);
    assert.ok(retry.hit);
    await page.mouse.click(retry.x, band + 1);
    assert.equal((await fake.argsOf('RetryRegistration')).length, 1, '"Tentar registrar novamente" took the click');
    assert.deepEqual(errors, []);
  });
}
