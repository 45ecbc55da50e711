// The page under the shell's Content-Security-Policy: its markup holds no
// code the policy refuses, and the harness sees a breach when there is one
// (every other page test fails on any, through its browser's close()).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, openPage, settle } = require('./harness');

const INDEX = fs.readFileSync(path.resolve(__dirname, '..', '..', 'frontend', 'index.html'), 'utf8');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// What in a markup text the policy would refuse, read by the browser's own
// parser: handler attributes, style attributes and blocks, inline scripts
// and javascript: addresses. `page` is a blank one, under no policy: parsed
// under the page's own, the offenders would be reported as breaches.
function inlineCode(page, html) {
  return page.evaluate((source) => {
    const doc = new DOMParser().parseFromString(source, 'text/html');
    const found = [];
    doc.querySelectorAll('*').forEach((element) => {
      const tag = element.tagName.toLowerCase();
      for (const { name, value } of Array.from(element.attributes)) {
        if (/^on/i.test(name) || name === 'style') found.push(`${tag} ${name}`);
        if (/^\s*javascript:/i.test(value)) found.push(`${tag} ${name}=javascript:`);
      }
      if (tag === 'script' && !element.hasAttribute('src')) found.push('inline script');
      if (tag === 'style') found.push('style block');
    });
    return found;
  }, html);
}

test('index.html holds no handler attribute, inline script or inline style', async () => {
  const page = await browser.context.newPage();
  assert.deepEqual(await inlineCode(page, INDEX), []);

  const cases = [
    ['<button onclick="doLogin()">x</button>', ['button onclick']],
    ["<input ONINPUT='searchGroups()'>", ['input oninput']],
    ['<div onclick=go>x</div>', ['div onclick']],
    ['<span style="color: red">*</span>', ['span style']],
    ['<script>start()</script>', ['inline script']],
    ['<style>p { color: red }</style>', ['style block']],
    ['<a href="javascript:go()">x</a>', ['a href=javascript:']],
    ['<script src="app.js"></script><div data-onclick="x" class="role-card">onclick="x"</div>', []],
  ];
  for (const [html, expected] of cases) {
    assert.deepEqual(await inlineCode(page, html), expected, html);
  }
  await page.close();
});

test('the page is served under the policy, and a breach of it is seen', async () => {
  const { page } = await openPage(browser);
  await settle(page);
  assert.deepEqual(browser.takeViolations(), []);

  // Code the markup would carry: refused and reported, never run.
  await page.evaluate(() => {
    const button = document.createElement('button');
    button.id = 'offender';
    button.setAttribute('onclick', 'window.__ran = true');
    document.body.appendChild(button);
    const script = document.createElement('script');
    script.textContent = 'window.__ran = true';
    document.body.appendChild(script);
    button.click();
  });
  // The reports arrive a moment later, as events of the page.
  const seen = [];
  const both = () => ['script-src-attr', 'script-src-elem'].every((d) => seen.some((v) => v.startsWith(d)));
  for (let waited = 0; !both() && waited < 5000; waited += 100) {
    await page.waitForTimeout(100);
    seen.push(...browser.takeViolations());
  }
  assert.ok(both(), seen.join('\n'));
  assert.equal(await page.evaluate(() => window.__ran === true), false);
});
