// The look rules a technician would notice when they break.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, loginWith } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Transitions take a moment: poll the value until it matches, then compare.
async function settled(read, expected, ms = 3000) {
  const end = Date.now() + ms;
  let value = await read();
  while (JSON.stringify(value) !== JSON.stringify(expected) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    value = await read();
  }
  return value;
}

const style = (page, selector, props, pseudo = null) => page.locator(selector).first().evaluate((e, [ps, p]) => {
  const s = getComputedStyle(e, p);
  return ps.map((name) => s.getPropertyValue(name));
}, [props, pseudo]);

test('sidebar and a done step badge with "✓" instead of its digit', async () => {
  const { page } = await openPage(browser);
  assert.deepEqual(await style(page, '.sidebar', ['width', 'background-image', 'color']),
    ['240px', 'linear-gradient(rgb(26, 35, 126), rgb(13, 71, 161))', 'rgb(255, 255, 255)']);
  await page.evaluate(() => goToStep(2));
  const done = '.step-item[data-step="1"] .step-number';
  const doneLook = ['0px', 'rgb(76, 175, 80)'];
  assert.deepEqual(await settled(() => style(page, done, ['font-size', 'background-color']), doneLook), doneLook);
  assert.deepEqual(await style(page, done, ['content', 'font-size', 'color'], '::after'),
    ['"✓"', '14px', 'rgb(255, 255, 255)']);
  assert.deepEqual(await style(page, '.step-item.active .step-number', ['background-color', 'color']),
    ['rgb(255, 255, 255)', 'rgb(26, 35, 126)']);
  assert.equal((await style(page, '.step-item[data-step="3"] .step-number', ['content'], '::after'))[0], 'none');
});

test('pointer over a disabled "Instalar" and over a selected role card keeps their look', async () => {
  const { page, fake } = await openPage(browser);
  await loginWith(page, fake, [{ id: 1, name: 'A', parent_id: 0 }]);
  await page.hover('#btn-install', { force: true });
  // Wait out the transition, then check the disabled look held under the pointer.
  await page.waitForTimeout(300);
  assert.deepEqual(await style(page, '#btn-install', ['background-color', 'cursor']),
    ['rgb(147, 197, 253)', 'not-allowed']);
  await page.locator('.role-card').first().click();  // the pointer stays on it
  const selectedLook = ['rgb(26, 115, 232)', 'rgb(232, 240, 254)'];
  assert.deepEqual(await settled(() => style(page, '.role-card.selected', ['border-top-color', 'background-color']),
    selectedLook), selectedLook);
});

test('a long group list scrolls in the selector, a long step in the content area, never the page', async () => {
  const { page, fake } = await openPage(browser);
  const groups = Array.from({ length: 30 }, (_, i) => ({ id: i + 1, name: `Loja ${String(i + 1).padStart(2, '0')}`, parent_id: 0 }));
  await loginWith(page, fake, groups);
  const sizes = await page.evaluate(() => {
    const list = document.getElementById('group-list');
    const content = document.querySelector('.content');
    const items = list.querySelectorAll('.group-item');
    return { list: [list.clientHeight, list.scrollHeight], content: [content.clientHeight, content.scrollHeight],
      page: [document.documentElement.clientHeight, document.documentElement.scrollHeight],
      dividers: [getComputedStyle(items[0]).borderBottomWidth, getComputedStyle(items[items.length - 1]).borderBottomWidth] };
  });
  assert.ok(sizes.list[0] <= 180 && sizes.list[1] > 180, `list ${sizes.list}`);
  assert.ok(sizes.content[1] > sizes.content[0], `content ${sizes.content}`);
  assert.equal(sizes.page[1], sizes.page[0]);
  assert.deepEqual(sizes.dividers, ['1px', '0px']);
});
