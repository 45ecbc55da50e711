// The page must run in the WebKit of macOS 10.13 (Safari 11), which the
// Chromium of the other page tests cannot stand in for: it parses newer syntax
// and knows newer APIs. This check reads the page's files instead: scripts
// must parse as ECMAScript 2017 and call none of the later APIs listed here;
// styles must not use gap outside a grid (Safari 11 has no flexbox gap),
// nest rules, nor use the later selectors and properties listed here.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const acorn = require('acorn');

const FRONTEND = path.resolve(__dirname, '..', '..', 'frontend');
const read = (name) => fs.readFileSync(path.join(FRONTEND, name), 'utf8');

// Methods and globals that came after Safari 11.
const LATER_METHODS = new Set(['replaceAll', 'replaceChildren', 'flat', 'flatMap', 'fromEntries', 'trimStart',
  'trimEnd', 'finally', 'allSettled', 'matchAll', 'toggleAttribute', 'at', 'any', 'hasOwn']);
const LATER_GLOBALS = new Set(['globalThis', 'structuredClone', 'queueMicrotask', 'BigInt', 'AbortController',
  'ResizeObserver']);

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (Array.isArray(value)) value.forEach((child) => walk(child, visit));
    else if (value && typeof value === 'object') walk(value, visit);
  }
}

function scriptOffences(source, where) {
  let ast;
  try {
    ast = acorn.parse(source, { ecmaVersion: 2017, sourceType: 'script', locations: true });
  } catch (e) {
    return [`${where}: ${e.message}`];
  }
  const found = [];
  walk(ast, (node) => {
    const line = `${where}:${node.loc.start.line}`;
    if (node.type === 'MemberExpression') {
      const name = node.computed ? (node.property.type === 'Literal' ? node.property.value : null) : node.property.name;
      if (LATER_METHODS.has(name)) found.push(`${line}: .${name}`);
    } else if (node.type === 'Identifier' && LATER_GLOBALS.has(node.name)) {
      found.push(`${line}: ${node.name}`);
    }
  });
  return found;
}

const LATER_SELECTORS = /:(is|where|has|focus-visible|focus-within)\(|:focus-visible\b/;
const LATER_PROPERTIES = /(^|;)\s*(inset|aspect-ratio|place-content|overscroll-behavior)\s*:/;

// Safari 11 has no CSS nesting: a block opened inside a style rule (a brace
// left unclosed, say) swallows every rule after it.
function nestingOffences(css, where) {
  const found = [];
  const open = [];  // for each open block: is it a style rule (not an at-rule)?
  let prelude = '';
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '{') {
      const line = `${where}:${css.slice(0, i).split('\n').length}`;
      if (open.length > 0 && open[open.length - 1]) found.push(`${line}: block nested in a rule`);
      open.push(!prelude.trim().startsWith('@'));
      prelude = '';
    } else if (c === '}') {
      if (open.length === 0) found.push(`${where}:${css.slice(0, i).split('\n').length}: unmatched }`);
      open.pop();
      prelude = '';
    } else if (c === ';') {
      prelude = '';
    } else {
      prelude += c;
    }
  }
  if (open.length > 0) found.push(`${where}: ${open.length} block(s) never closed`);
  return found;
}

// Declaration blocks, with the selector (or at-rule prelude) before each.
function styleOffences(source, where) {
  // Comments go, their line breaks stay, so that lines keep their numbers.
  const css = source.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ''));
  const found = nestingOffences(css, where);
  const rule = /([^{}]*)\{([^{}]*)\}/g;
  let m;
  while ((m = rule.exec(css)) !== null) {
    const selector = m[1].trim();
    const body = m[2];
    const start = m.index + (m[1].length - m[1].trimStart().length);
    const line = `${where}:${css.slice(0, start).split('\n').length}`;
    found.push(...blockOffences(body, `${line} ${selector}`));
    if (LATER_SELECTORS.test(selector)) found.push(`${line}: selector ${selector}`);
  }
  return found;
}

function blockOffences(body, where) {
  const found = [];
  const grid = /(^|;)\s*display\s*:\s*(inline-)?grid\b/.test(body);
  if (/(^|;)\s*(gap|row-gap|column-gap)\s*:/.test(body) && !grid) found.push(`${where}: gap outside a grid`);
  const later = body.match(LATER_PROPERTIES);
  if (later) found.push(`${where}: ${later[2]}`);
  return found;
}

// The markup's own code: click and input handlers, inline styles.
function markupOffences(html, where) {
  const found = [];
  const attribute = /\s(on[a-z]+|style)="([^"]*)"/g;
  let m;
  while ((m = attribute.exec(html)) !== null) {
    const line = `${where}:${html.slice(0, m.index).split('\n').length}`;
    if (m[1] === 'style') found.push(...blockOffences(m[2], line));
    else found.push(...scriptOffences(m[2], `${line} ${m[1]}`));
  }
  if (/<script(?![^>]*\bsrc=)[^>]*>|<style\b/.test(html)) found.push(`${where}: inline script or style block not checked`);
  return found;
}

test('the page files keep to what the WebKit of macOS 10.13 runs', () => {
  const scripts = fs.readdirSync(FRONTEND).filter((name) => name.endsWith('.js'));
  assert.ok(scripts.includes('app.js') && scripts.includes('groups.js'), scripts.join(' '));
  for (const script of scripts) assert.deepEqual(scriptOffences(read(script), script), []);
  assert.deepEqual(styleOffences(read('style.css'), 'style.css'), []);
  assert.deepEqual(markupOffences(read('index.html'), 'index.html'), []);
});

test('the check finds each kind of offence, and lets grid gaps and ES2017 pass', () => {
  const offending = [
    ['script', 'var x = a?.b;'],
    ['script', 'var x = a ?? b;'],
    ['script', 'var x = { ...a };'],
    ['script', 'try { f(); } catch { g(); }'],
    ['script', 'var r = /(?<=a)b/;'],
    ['script', 'list.replaceChildren();'],
    ['script', "var s = t.replaceAll('a', 'b');"],
    ['script', 'call.then(f).finally(g);'],
    ['script', "var y = arr['flat']();"],
    ['script', 'var g = globalThis;'],
    ['style', '.row { display: flex; gap: 4px; }'],
    ['style', '.row { column-gap: 12px }'],
    ['style', 'button:focus-visible { outline: 0 }'],
    ['style', '.card:is(.a, .b) { color: red }'],
    ['style', '.box { inset: 0 }'],
    ['style', '.a { color: red;\n.b { color: blue }'],
    ['style', '.a { color: red; .b { color: blue } }'],
    ['markup', '<div onclick="pick(a ?? 0)"></div>'],
    ['markup', '<div style="display: flex; gap: 8px"></div>'],
  ];
  const check = { script: scriptOffences, style: styleOffences, markup: markupOffences };
  for (const [kind, source] of offending) {
    assert.notDeepEqual(check[kind](source, 'x'), [], source);
  }
  const allowed = [
    ['script', 'async function f() { var v = await g(); return [1, 2].map((n) => `${n}`).includes(v); }'],
    ['style', '.cards { display: grid; grid-gap: 10px; gap: 10px; }'],
    ['style', '@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }'],
    ['markup', '<span onclick="navigateGroup(0, \'\')" style="color: #d93025">x</span>'],
  ];
  for (const [kind, source] of allowed) {
    assert.deepEqual(check[kind](source, 'x'), [], source);
  }
});
