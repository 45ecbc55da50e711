// Opens the wizard page from frontend/ in headless Debian Chromium with the
// fake bridge installed first, the way the shell serves it in the product.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const FRONTEND = path.resolve(__dirname, '..', '..', 'frontend');
const ORIGIN = 'http://page.test';
const BRIDGE = fs.readFileSync(path.join(__dirname, 'fake_bridge.js'), 'utf8');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8' };

// The Content-Security-Policy the shell sends with every file of the page,
// read from where the shell has it (pagePolicy in shell/bridge.h, one or more
// adjacent string literals). Its sources are 'self', so it means the same
// here, at http://page.test, as at app://localhost.
function shellPolicy() {
  const header = fs.readFileSync(path.resolve(__dirname, '..', '..', 'shell', 'bridge.h'), 'utf8');
  const found = /\bpagePolicy\s*=((?:\s*"[^"\\]*")+)\s*;/.exec(header);
  if (!found) throw new Error('pagePolicy not found in shell/bridge.h');
  return found[1].match(/"[^"]*"/g).map((literal) => literal.slice(1, -1)).join('');
}
const POLICY = shellPolicy();

// The installation's steps as frontend/steps.js gives them to the page and
// to the host's build: { event, titles }. The file's braces hold strict JSON.
function installSteps() {
  const source = fs.readFileSync(path.join(FRONTEND, 'steps.js'), 'utf8');
  return JSON.parse(source.slice(source.indexOf('{'), source.lastIndexOf('}') + 1));
}
const STEPS = installSteps();

// One browser per test file, with a profile of its own so that files
// running side by side never share one.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    locale: 'pt-BR',
    viewport: { width: 860, height: 620 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--lang=pt-BR'],
    timeout: 30000,
  });
  context.setDefaultTimeout(15000);  // generous: CI shares two cores among suites
  // Every breach of the policy, in any page of this browser, as the page
  // reports it and as Chromium's console does; close() fails on any left.
  const violations = [];
  await context.exposeBinding('__policyViolation', (source, text) => { violations.push(text); });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__policyViolation(`${e.violatedDirective} refused ${e.blockedURI || 'inline code'} ` +
        `(${e.sourceFile || 'page'}:${e.lineNumber}) ${e.sample || ''}`.trim());
    }, true);
  });
  context.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(`console: ${message.text()}`);
  });
  // Serve frontend/ and nothing else; any other request fails.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.join(FRONTEND, rel);
    if (!file.startsWith(FRONTEND + path.sep) || !fs.existsSync(file)) {
      return route.fulfill({ status: 404, headers: { 'Content-Security-Policy': POLICY }, body: 'not found' });
    }
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || 'application/octet-stream',
      headers: { 'Content-Security-Policy': POLICY }, body: fs.readFileSync(file) });
  });
  return {
    context,
    // The violations seen so far, which then no longer fail close().
    takeViolations() {
      return violations.splice(0);
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
      if (violations.length > 0) {
        throw new Error(`the page broke its Content-Security-Policy:\n${violations.join('\n')}`);
      }
    },
  };
}

// A fresh page with the fake bridge. `auto` answers methods at once, e.g.
// { GetVersion: { value: '2.0.2' } } or { FetchGroups: { error: 'x' } };
// SystemCheck and RestartClient answer at once unless set here (null leaves
// their calls pending; { absent: true } leaves a method out, see fake_bridge.js).
async function openPage(browser, auto = { GetVersion: { value: '2.0.2' } }) {
  const page = await browser.context.newPage();
  const errors = [];
  const dialogs = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  await page.addInitScript(`${BRIDGE}(${JSON.stringify({ auto })});`);
  await page.goto(`${ORIGIN}/index.html`);
  return { page, errors, dialogs, fake: bridgeControls(page) };
}

function bridgeControls(page) {
  return {
    argsOf: (method) => page.evaluate((m) => window.__fake.argsOf(m), method),
    resolve: (method, value) => page.evaluate(([m, v]) => window.__fake.answer(m, true, v), [method, value]),
    reject: (method, value) => page.evaluate(([m, v]) => window.__fake.answer(m, false, v), [method, value]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]),
    handlerCount: (name) => page.evaluate((n) => (window.__fake.handlers[n] || []).length, name),
    quitCount: () => page.evaluate(() => window.__fake.quitCount),
    quits: () => page.evaluate(() => window.__fake.quits),
  };
}

// Lets pending promise callbacks of the page run.
function settle(page) {
  return page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

// Signs in through the page; the groups it then asks for are not answered yet.
async function signIn(page, fake) {
  await page.fill('#login-user', 'tecnico');
  await page.fill('#login-pass', 'segredo');
  await page.click('#btn-login');
  await fake.resolve('Login', { success: true, require_otp: false, error: '' });
  await settle(page);
}

// Signs in through the page and answers FetchGroups with `groups`.
async function loginWith(page, fake, groups) {
  await signIn(page, fake);
  await fake.resolve('FetchGroups', groups);
  await settle(page);
}

const text = (page, selector) => page.locator(selector).textContent();
const texts = (page, selector) => page.locator(selector).allTextContents();
const classes = (page, selector) => page.locator(selector).getAttribute('class');
const visibleSection = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.wizard-step'))
    .filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.id));

// The host's answer to PrivacyPermissions on a recent macOS.
const PRIVACY_ADVICE = {
  macos_version: '14.5', settings_path: 'Ajustes do Sistema ▸ Privacidade e Segurança',
  permissions: [
    { id: 'screen-recording', name: 'Gravação de Tela', purpose: 'para ver a tela desta máquina' },
    { id: 'accessibility', name: 'Acessibilidade', purpose: 'para controlar o mouse e o teclado' },
    { id: 'input-monitoring', name: 'Monitoramento de Entrada', purpose: 'para o teclado remoto funcionar' },
  ],
};

// The host's answer to SystemCheck on a Mac older than the client needs.
const UNSUPPORTED_CHECK = {
  supported: false, macos_version: '10.13.6', client_release: '1.4.9', minimum_macos: '10.14',
  message: 'Este Mac tem o macOS 10.13.6, e o RustDesk 1.4.9 precisa do macOS 10.14 ou mais recente. ' +
    'Atualize o macOS antes de instalar.',
};

module.exports = { POLICY, STEPS, launchBrowser, openPage, settle, signIn, loginWith, text, texts, classes, visibleSection,
  PRIVACY_ADVICE, UNSUPPORTED_CHECK };
