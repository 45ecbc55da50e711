// The confirmation the shell asks for before quitting during an
// installation ("shell:confirm-quit"): continuing is the default answer.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const shown = (page) => page.locator('#quit-confirm').isVisible();
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test('the keyboard keeps the installation unless "Sair mesmo assim" is chosen', async () => {
  const { page, fake, errors } = await openPage(browser);
  assert.equal(await shown(page), false);
  assert.equal(await fake.handlerCount('shell:confirm-quit'), 1);

  // Escape, and Enter on the focused default, both keep installing.
  for (const key of ['Escape', 'Enter']) {
    await fake.emit('shell:confirm-quit', null);
    assert.equal(await shown(page), true, key);
    assert.equal(await focused(page), 'btn-keep-installing', key);
    await page.keyboard.press(key);
    await settle(page);
    assert.equal(await shown(page), false, key);
  }
  assert.deepEqual(await fake.quits(), []);
  assert.equal(await focused(page), 'login-user', 'the focus goes back where the step begins');

  // A summary that comes while the question is open leaves the focus in it;
  // the answer then takes it to the summary's heading.
  await page.evaluate(() => goToStep(3));
  await fake.emit('shell:confirm-quit', null);
  await page.evaluate(() => goToStep(4));
  assert.equal(await focused(page), 'btn-keep-installing');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'done-title');

  // Tab stays between the two answers; Enter on the other one quits, saying so.
  await fake.emit('shell:confirm-quit', null);
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-quit-anyway');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'btn-keep-installing');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await fake.quits(), [{ confirmed: true }]);
  assert.equal(await shown(page), false);
  assert.deepEqual(errors, []);
});
