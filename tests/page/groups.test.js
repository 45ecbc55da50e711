// The group browser with catalogues of thousands of groups, and the search
// field above the list.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, settle, signIn, loginWith, text, visibleSection } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Names that the locale orders unlike code points: accents, letter case,
// digits, a blank before a longer word, and one name in 997 the same ("Aaa",
// first in order) so that equal names must keep the catalogue's order.
function manyGroups(count, parentId, firstId) {
  const stems = ['Loja', 'loja', 'Lója', 'Ótica', 'ótica', 'Açougue', 'acougue', 'Zeta', 'Posto 10', 'Posto 9',
    'Café', 'cafe', 'Ávila', 'Abd', 'abc', 'Loja  Sul'];
  const groups = [];
  let seed = 7;
  for (let n = 0; n < count; n++) {
    seed = (seed * 48271) % 2147483647;
    const name = n % 997 === 0 ? 'Aaa' : `${stems[seed % stems.length]} ${seed % 211}`;
    groups.push({ id: firstId + n, name, parent_id: parentId });
  }
  return groups;
}

// The rows placed for the scroll now (not the one row Tab reaches, kept
// wherever it is): name and the position the row is placed at.
const shownRows = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('#group-list .group-item')).filter((row) => {
    const index = Number(row.getAttribute('data-index'));
    return index >= groupRows.first && index < groupRows.last;
  }).map((row) => ({
    name: row.querySelector('.group-item-name').textContent,
    top: row.style.top,
  })));
// The whole level in the order the page must show it, read in the page itself.
const expectedOrder = (page, parentId) => page.evaluate((parent) => allGroups
  .map((g, order) => ({ g, order })).filter((e) => e.g.parent_id === parent)
  .sort((a, b) => a.g.name.localeCompare(b.g.name) || a.order - b.order).map((e) => e.g), parentId);
const scrollListTo = (page, top) => page.evaluate((y) => {
  const list = document.getElementById('group-list');
  list.scrollTop = y;
  list.dispatchEvent(new Event('scroll'));
}, top);

// Shows a new list and reads, before anything else runs, whether the level
// was sorted whole and which group a click on each row shown picks.
const showAndPick = (page, groups) => page.evaluate((list) => {
  showGroups(list);
  const sortedWhole = groupTree.sorted.has(0);
  const picked = Array.from(document.querySelectorAll('#group-list .group-item')).map((row) => {
    row.click();
    return selectedGroupId;
  });
  return { sortedWhole, picked };
}, groups);

test('a level of thousands keeps only the rows in sight, in locale order, and follows the scroll', async () => {
  const { page, fake, errors } = await openPage(browser);
  const groups = manyGroups(5000, 0, 1);
  await loginWith(page, fake, groups);
  const order = await expectedOrder(page, 0);

  // The first rows come before the level is sorted whole, already in order
  // (equal names too); the rest is sorted once that frame is drawn.
  const first = await showAndPick(page, groups);
  assert.equal(first.sortedWhole, false);
  assert.deepEqual(first.picked, order.slice(0, first.picked.length).map((g) => g.id));
  assert.equal(order.slice(0, first.picked.length).filter((g) => g.name === 'Aaa').length, 6);
  await page.waitForFunction(() => groupTree.sorted.has(0));

  const rowHeight = await page.evaluate(() => groupRowHeight);
  assert.ok(rowHeight > 20 && rowHeight < 60, `row height ${rowHeight}`);

  const rows = await shownRows(page);
  assert.ok(rows.length > 5 && rows.length < 40, `${rows.length} rows in the page`);
  assert.deepEqual(rows.map((r) => r.name), order.slice(0, rows.length).map((g) => g.name));
  assert.deepEqual(rows.map((r) => r.top), rows.map((_, i) => `${i * rowHeight}px`));
  // The list scrolls over the whole level.
  assert.equal(await page.evaluate(() => document.getElementById('group-list').scrollHeight), 5000 * rowHeight);

  for (const index of [2500, 4990]) {
    await scrollListTo(page, index * rowHeight);
    const seen = await shownRows(page);
    const first = Math.round(parseFloat(seen[0].top) / rowHeight);
    assert.ok(first <= index && first + seen.length > Math.min(index + 3, 4999), `rows ${first}.. for ${index}`);
    assert.deepEqual(seen.map((r) => r.name), order.slice(first, first + seen.length).map((g) => g.name));
  }
  // What is on screen is what a click picks: the very last group of the level.
  const last = page.locator('#group-list .group-item').last();
  await last.scrollIntoViewIfNeeded();
  await last.click();
  assert.equal(await page.evaluate(() => selectedGroupId), order[4999].id);
  assert.equal(await text(page, '.group-selected-label'), `Grupo: ${order[4999].name}`);
  assert.deepEqual(errors, []);
});

test('a long level loaded while the step is hidden shows its rows once the step is back', async () => {
  const { page, fake } = await openPage(browser);
  await signIn(page, fake);
  await page.click('#step-config .btn-secondary');  // back to the login while the groups load
  await fake.resolve('FetchGroups', manyGroups(1000, 0, 1));
  await settle(page);
  await page.evaluate(() => goToStep(2));
  const tops = () => page.evaluate(() => Array.from(document.querySelectorAll('#group-list .group-item'))
    .map((row) => Math.round(row.getBoundingClientRect().top)));
  const before = await tops();
  assert.ok(before.length > 5);
  assert.ok(before.every((top, i) => i === 0 || top > before[i - 1]), `rows overlap: ${before}`);
  await scrollListTo(page, 400);
  const rowHeight = await page.evaluate(() => groupRowHeight);
  const placed = await shownRows(page);
  assert.ok(rowHeight > 20 && placed.length > 5);
  assert.deepEqual(placed.map((r) => r.top), placed.map((_, i) => `${(Math.floor(400 / rowHeight) - 8 + i) * rowHeight}px`));
});

test('a long level inside a folder keeps its level item on top', async () => {
  const { page, fake } = await openPage(browser);
  const groups = [{ id: 1, name: 'Região Sul', parent_id: 0 }, { id: 2, name: 'Região Norte', parent_id: 0 }]
    .concat(manyGroups(3000, 1, 100));
  await loginWith(page, fake, groups);
  await page.locator('.group-item', { hasText: 'Região Sul' }).click();
  const order = await expectedOrder(page, 1);
  const first = page.locator('#group-list > .group-item').first();
  assert.equal(await first.locator('.group-item-name').textContent(), 'Selecionar "Região Sul"');
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('.group-rows > .group-item'))
    .map((r) => r.querySelector('.group-item-name').textContent));
  assert.deepEqual(rows, order.slice(0, rows.length).map((g) => g.name));
  await first.click();
  assert.equal(await page.evaluate(() => selectedGroupId), 1);
});

const TREE = [
  { id: 1, name: 'Região Sul', parent_id: 0 },
  { id: 2, name: 'Paraná', parent_id: 1 },
  { id: 3, name: 'Loja 12', parent_id: 2 },
  { id: 4, name: 'São Paulo', parent_id: 0 },
  { id: 5, name: 'LOJA 12 CENTRO', parent_id: 4 },
  { id: 6, name: 'Loja São Bento', parent_id: 4 },
  { id: 7, name: 'Açougue Nº 3', parent_id: 0 },
  { id: 8, name: 'Loja 120', parent_id: 99 },          // its parent is missing: not in the tree
  { id: 9, name: 'Loja 12 em ciclo', parent_id: 10 },  // a loop that never reaches the root
  { id: 10, name: 'Ciclo', parent_id: 9 },
  { id: 11, name: '<b>Loja</b> & Cia', parent_id: 4 },
];

const search = async (page, query) => {
  await page.fill('#group-search', query);
  return page.evaluate(() => Array.from(document.querySelectorAll('#group-list > *')).map((e) =>
    e.classList.contains('group-item') ? e.querySelector('.group-item-name').textContent : e.className + ':' + e.textContent));
};

test('the search finds names in the whole tree without accents or case, each with its path', async () => {
  const { page, fake, errors } = await openPage(browser);
  await loginWith(page, fake, TREE);
  // Tree order: each level sorted, a folder followed by what it holds.
  assert.deepEqual(await search(page, 'loja 12'), ['Região Sul ▸ Paraná ▸ Loja 12', 'São Paulo ▸ LOJA 12 CENTRO']);
  const cases = [
    ['SAO', ['São Paulo', 'São Paulo ▸ Loja São Bento']],
    ['  sÃo   bento ', ['São Paulo ▸ Loja São Bento']],
    ['acougue no', ['Açougue Nº 3']],
    ['paraná', ['Região Sul ▸ Paraná']],
    ['<b>', ['São Paulo ▸ <b>Loja</b> & Cia']],
    ['ciclo', ['group-empty:Nenhum grupo encontrado']],
    ['loja 120', ['group-empty:Nenhum grupo encontrado']],
  ];
  for (const [query, hits] of cases) assert.deepEqual(await search(page, query), hits, query);
  await search(page, '<b>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#group-list b').length), 0);
  assert.equal(await page.locator('#group-list .group-item-path').first().textContent(), 'São Paulo ▸ ');

  // Picking a hit selects that group, folder or not; the hits stay.
  await search(page, 'são');
  await page.locator('#group-list .group-item', { hasText: 'Loja São Bento' }).click();
  assert.deepEqual(await page.evaluate(() => [selectedGroupId, selectedGroupName]), [6, 'Loja São Bento']);
  assert.equal(await text(page, '.group-selected-label'), 'Grupo: Loja São Bento');
  await page.locator('#group-list .group-item', { hasText: /^São Paulo/ }).first().click();
  assert.deepEqual(await page.evaluate(() => [selectedGroupId, selectedGroupName]), [4, 'São Paulo']);
  assert.equal(await page.locator('#group-list .group-item').count(), 2);

  // An emptied field shows the level being browsed again; a crumb ends the search.
  await page.fill('#group-search', '');
  assert.deepEqual(await search(page, ''), ['Açougue Nº 3', 'Região Sul', 'São Paulo']);
  await page.locator('.group-item', { hasText: 'Região Sul' }).click();
  await search(page, 'loja');
  await page.locator('.crumb-root').click();
  assert.equal(await page.inputValue('#group-search'), '');
  assert.deepEqual(await search(page, ''), ['Açougue Nº 3', 'Região Sul', 'São Paulo']);
  assert.deepEqual(errors, []);
});

test('Enter in the search field starts nothing, with the alias and group already set', async () => {
  const { page, fake, dialogs } = await openPage(browser);
  await loginWith(page, fake, TREE);
  await page.fill('#cfg-alias', 'PDV-01');
  await search(page, 'loja 12');
  await page.locator('#group-list .group-item').first().click();
  await page.focus('#group-search');
  await page.keyboard.press('Enter');
  await settle(page);
  assert.deepEqual(await visibleSection(page), ['step-config']);
  assert.deepEqual(await fake.argsOf('StartInstall'), []);
  assert.deepEqual(dialogs, []);
  // Elsewhere on the step Enter still starts it.
  await page.locator('.brand').click();
  await page.keyboard.press('Enter');
  assert.deepEqual(await fake.argsOf('StartInstall'), [['PDV-01', 3, 'Loja 12', '']]);
});

test('thousands of hits scroll like a long level; typing during a load waits for the list', async () => {
  const { page, fake } = await openPage(browser);
  await signIn(page, fake);
  await page.fill('#group-search', 'loja');
  assert.equal(await text(page, '#group-list'), 'Carregando grupos...');
  await fake.resolve('FetchGroups', [{ id: 1, name: 'Região Sul', parent_id: 0 }].concat(manyGroups(4000, 1, 100)));
  await settle(page);
  const hits = await page.evaluate(() => groupRows && groupRows.count);
  const expected = await page.evaluate(() => allGroups.filter((g) => foldForSearch(g.name).indexOf('loja') !== -1).length);
  assert.equal(hits, expected);
  assert.ok(hits > 200 && (await page.locator('#group-list .group-item').count()) < 40);
  const names = await page.evaluate(() => Array.from(document.querySelectorAll('#group-list .group-item-name'))
    .slice(0, 3).map((e) => e.textContent));
  const order = (await expectedOrder(page, 1)).filter((g) => /loja/i.test(g.name.normalize('NFKD').replace(/[\u0300-\u036f]/g, '')));
  assert.deepEqual(names, order.slice(0, 3).map((g) => `Região Sul ▸ ${g.name}`));
});
