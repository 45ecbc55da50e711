// Quorvane installer wizard. Talks to the host only through the bridge the
// shell injects before this script: window.App.* (each call returns a Promise
// that rejects with the error text) and window.shell.on/off/quit. steps.js,
// loaded first, names the installation's steps and their progress event
// (window.QuorvaneSteps), as the host knows them too.
//
// Written for the WebKit of macOS 10.13 (Safari 11): no optional chaining,
// no "??", no replaceChildren, no replaceAll.

'use strict';

var currentStep = 1;

var stepMap = {
  1: 'step-login',
  2: 'step-config',
  3: 'step-install',
  4: 'step-done'
};

// Login state: at most one Login call in flight.
var loginPending = false;

// Configuration state.
var allGroups = [];
var selectedGroupId = 0;
var selectedGroupName = '';
var selectedRole = '';
var groupNavStack = [{ id: 0, name: '' }];

var INSTALL_STATES = ['pending', 'running', 'success', 'error', 'warning'];
var INSTALL_STEPS = window.QuorvaneSteps;

// ---------------------------------------------------------------- navigation

function goToStep(step) {
  var sections = document.querySelectorAll('.wizard-step');
  for (var i = 0; i < sections.length; i++) {
    sections[i].classList.remove('active');
  }
  var items = document.querySelectorAll('.step-item');
  for (var j = 0; j < items.length; j++) {
    var item = items[j];
    item.classList.remove('active');
    var n = parseInt(item.getAttribute('data-step'), 10);
    if (n < step) {
      item.classList.add('done');
    } else {
      item.classList.remove('done');
    }
  }
  var section = document.getElementById(stepMap[step]);
  if (section) {
    section.classList.add('active');
  }
  var current = document.querySelector('.step-item[data-step="' + parseInt(step, 10) + '"]');
  if (current) {
    current.classList.add('active');
  }
  currentStep = step;
  showSystemNotice();
}

// Safe for element content only (quotes are left alone), never for attributes.
function escapeHtml(text) {
  var holder = document.createElement('div');
  holder.textContent = text == null ? '' : String(text);
  return holder.innerHTML;
}

// Text of a rejected host call: the shell rejects with a plain string.
function rejectionText(reason) {
  if (reason && typeof reason === 'object' && reason.message) {
    return String(reason.message);
  }
  return String(reason);
}

function showElement(el, shown) {
  if (!el) return;
  if (shown) {
    el.classList.remove('hidden');
  } else {
    el.classList.add('hidden');
  }
}

document.addEventListener('keydown', function (event) {
  if (event.key !== 'Enter') return;
  // Enter in the group search only ends the typing; it starts nothing.
  if (event.target && event.target.id === 'group-search') return;
  if (currentStep === 1) {
    if (!loginPending) doLogin();
  } else if (currentStep === 2) {
    startInstall();
  }
});

// "Voltar" lives on step 2; Enter there may already have moved on to the
// installation before the focused button's own click arrives.
function goBackToLogin() {
  if (currentStep === 2) goToStep(1);
}

function closeInstaller() {
  window.shell.quit();
}

// A call to the host as a promise: a host that throws (or no host at all)
// rejects, as one that refuses does.
function callHost(operation) {
  try {
    return Promise.resolve(operation());
  } catch (e) {
    return Promise.reject(e);
  }
}

// -------------------------------------------------------------------- login

// A button with a text and a spinner: disabled and spinning while busy.
function setButtonBusy(button, busy) {
  if (!button) return;
  button.disabled = busy;
  showElement(button.querySelector('.btn-text'), !busy);
  showElement(button.querySelector('.btn-loading'), busy);
}

function setLoginBusy(busy) {
  setButtonBusy(document.getElementById('btn-login'), busy);
}

function showLoginError(text) {
  var line = document.getElementById('login-error');
  if (!line) return;
  line.textContent = text;
  showElement(line, true);
}

function fieldValue(id) {
  var field = document.getElementById(id);
  return field ? field.value : '';
}

function doLogin() {
  if (loginPending) return;
  var user = fieldValue('login-user').trim();
  var pass = fieldValue('login-pass');
  var code = fieldValue('login-totp').trim();

  if (user === '' || pass === '') {
    showLoginError('Preencha usuário e senha');
    return;
  }

  showElement(document.getElementById('login-error'), false);
  loginPending = true;
  setLoginBusy(true);

  var call = callHost(function () { return window.App.Login(user, pass, code); });

  call.then(function (result) {
    loginPending = false;
    result = result || {};
    if (result.require_otp && code === '') {
      showElement(document.getElementById('totp-group'), true);
      var totp = document.getElementById('login-totp');
      if (totp) totp.focus();
      setLoginBusy(false);
      return;
    }
    if (!result.success) {
      showLoginError(result.error ? String(result.error) : 'Falha na autenticação');
      setLoginBusy(false);
      return;
    }
    goToStep(2);
    loadGroups();
    setLoginBusy(false);
  }, function (reason) {
    loginPending = false;
    showLoginError('Erro de conexão: ' + rejectionText(reason));
    setLoginBusy(false);
  });
}

// ------------------------------------------------------------ group browser

function setListLine(className, text) {
  var list = document.getElementById('group-list');
  if (!list) return;
  groupRows = null;
  list.classList.remove('group-list-virtual');
  list.innerHTML = '';
  var line = document.createElement('div');
  line.className = className;
  line.textContent = text;
  list.appendChild(line);
}

// Each fetch is numbered so that a slow answer to an older login cannot
// overwrite the list of a newer one.
var groupsLoadSeq = 0;
var groupsLoading = false;

function loadGroups() {
  var seq = ++groupsLoadSeq;
  groupsLoading = true;
  setListLine('group-loading', 'Carregando grupos...');
  updateInstallBtn();

  var call = callHost(function () { return window.App.FetchGroups(); });

  return call.then(function (groups) {
    if (seq !== groupsLoadSeq) return;
    groupsLoading = false;
    showGroups(Array.isArray(groups) ? groups : []);
  }, function () {
    if (seq !== groupsLoadSeq) return;
    groupsLoading = false;
    setListLine('group-empty', 'Erro ao carregar grupos');
  });
}

// A freshly loaded list: the browser starts again at the root (and the path
// shown above it too), or shows what the search field already asks for.
function showGroups(groups) {
  allGroups = groups;
  groupNavStack = [{ id: 0, name: '' }];
  renderBreadcrumb();
  if (groupSearchText() !== '') {
    searchGroups();
  } else {
    renderGroupLevel(0);
  }
}

function parentOf(group) {
  return group.parent_id == null ? 0 : group.parent_id;
}

function groupName(group) {
  return group.name == null ? '' : String(group.name);
}

// The tree read from allGroups once per list, so that a catalogue of
// thousands of groups is not scanned again for every row: the children of
// each id, each level sorted the first time it is shown, and (for the
// search) every group reachable from the root in the browser's order.
var groupTree = null;

function currentGroupTree() {
  if (!groupTree || groupTree.source !== allGroups) groupTree = buildGroupTree(allGroups);
  return groupTree;
}

function buildGroupTree(groups) {
  var children = new Map();
  for (var i = 0; i < groups.length; i++) {
    var g = groups[i];
    if (!g) continue;
    var parent = parentOf(g);
    var level = children.get(parent);
    if (!level) {
      level = [];
      children.set(parent, level);
    }
    level.push({ id: g.id, name: groupName(g), order: i });
  }
  return { source: groups, children: children, sorted: new Set(), walk: null };
}

// One collator for every comparison: the web view's locale order (pt-BR in
// the product) without a new lookup per comparison.
var compareNamesInLocale = null;

function compareEntries(a, b) {
  if (!compareNamesInLocale) compareNamesInLocale = new Intl.Collator().compare;
  // Equal names keep their order in the list the catalogue gave.
  return compareNamesInLocale(a.name, b.name) || (a.order - b.order);
}

function sortedChildren(tree, id) {
  var level = tree.children.get(id);
  if (!level) return [];
  if (!tree.sorted.has(id)) {
    level.sort(compareEntries);
    tree.sorted.add(id);
  }
  return level;
}

// The first `count` entries of a level in sorted order, without sorting the
// whole level: one comparison per entry against the last one kept.
function firstInOrder(level, count) {
  var kept = [];
  for (var i = 0; i < level.length; i++) {
    var entry = level[i];
    if (kept.length === count && compareEntries(entry, kept[count - 1]) >= 0) continue;
    var low = 0;
    var high = kept.length;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (compareEntries(kept[middle], entry) <= 0) low = middle + 1; else high = middle;
    }
    kept.splice(low, 0, entry);
    if (kept.length > count) kept.pop();
  }
  return kept;
}

// One item of the list, its texts set as plain text; `path`, when given, is
// shown before the name in a quieter tone.
function makeGroupItem(name, markClass, markText, onClick, path) {
  var item = document.createElement('div');
  item.className = 'group-item';
  var nameSpan = document.createElement('span');
  nameSpan.className = 'group-item-name';
  if (path) {
    var pathSpan = document.createElement('span');
    pathSpan.className = 'group-item-path';
    pathSpan.textContent = path;
    nameSpan.appendChild(pathSpan);
  }
  nameSpan.appendChild(document.createTextNode(name));
  var mark = document.createElement('span');
  mark.className = markClass;
  mark.textContent = markText;
  item.appendChild(nameSpan);
  item.appendChild(mark);
  item.title = (path || '') + name;
  item.addEventListener('click', onClick);
  return item;
}

function levelEntryItem(tree, entry) {
  var id = entry.id;
  var name = entry.name;
  return tree.children.has(id)
    ? makeGroupItem(name, 'group-item-arrow', '▸', function () { navigateGroup(id, name); })
    : makeGroupItem(name, 'group-item-select', 'Selecionar', function () { pickGroup(id, name); });
}

// Up to this many items the list holds them all; a longer one (a level or a
// search among thousands) keeps in the document only the rows in sight and a
// few around them, and follows the scroll.
var PLAIN_LIST_LIMIT = 200;
var SCROLL_SPARE_ROWS = 8;
var GROUP_LIST_HEIGHT = 180;  // the list's max-height in style.css
var groupRows = null;
var groupRowHeight = 0;       // one line, the same for every long list once measured
var groupListScrolled = false;

// Fills the list without asking the page for its layout, so that showing a
// level costs one layout, the one that draws it.
function fillGroupList(list, count, makeItem, header) {
  groupRows = null;
  list.innerHTML = '';
  if (header) list.appendChild(header);
  if (count <= PLAIN_LIST_LIMIT) {
    list.classList.remove('group-list-virtual');
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < count; i++) fragment.appendChild(makeItem(i));
    list.appendChild(fragment);
  } else {
    list.classList.add('group-list-virtual');
    var rows = document.createElement('div');
    rows.className = 'group-rows';
    list.appendChild(rows);
    groupRows = { list: list, rows: rows, count: count, makeItem: makeItem, first: -1, last: -1 };
    if (groupRowHeight || measureGroupRow(groupRows)) {
      rows.style.height = (count * groupRowHeight) + 'px';
      placeGroupRows(groupRows, 0, Math.min(count, Math.ceil(GROUP_LIST_HEIGHT / groupRowHeight) + SCROLL_SPARE_ROWS));
    } else {
      placeGroupRows(groupRows, 0, Math.min(count, 2 * SCROLL_SPARE_ROWS));  // not displayed yet
    }
  }
  if (groupListScrolled) {
    list.scrollTop = 0;
    groupListScrolled = false;
  }
}

// Every row of a long list has the same height (one line, see style.css),
// measured once on a first row while the list is displayed.
function measureGroupRow(view) {
  var probe = view.makeItem(0);
  view.rows.appendChild(probe);
  groupRowHeight = probe.offsetHeight;
  view.rows.removeChild(probe);
  return groupRowHeight > 0;
}

// The scroll of the list: the rows now in sight, and a few around them.
function showGroupRows() {
  groupListScrolled = true;
  var view = groupRows;
  if (!view) return;
  if (!groupRowHeight && !measureGroupRow(view)) return;
  if (view.rows.classList.contains('unplaced')) {
    view.rows.style.height = (view.count * groupRowHeight) + 'px';
    view.first = -1;
  }
  var top = Math.max(0, view.list.scrollTop - view.rows.offsetTop);
  var seen = view.list.clientHeight || GROUP_LIST_HEIGHT;
  var first = Math.max(0, Math.floor(top / groupRowHeight) - SCROLL_SPARE_ROWS);
  var last = Math.min(view.count, Math.ceil((top + seen) / groupRowHeight) + SCROLL_SPARE_ROWS);
  if (first !== view.first || last !== view.last) placeGroupRows(view, first, last);
}

// Before any row could be measured (the list not displayed yet) the rows just
// follow one another, until a scroll places them.
function placeGroupRows(view, first, last) {
  view.first = first;
  view.last = last;
  var fragment = document.createDocumentFragment();
  for (var i = first; i < last; i++) {
    var row = view.makeItem(i);
    if (groupRowHeight) row.style.top = (i * groupRowHeight) + 'px';
    fragment.appendChild(row);
  }
  view.rows.classList.toggle('unplaced', !groupRowHeight);
  view.rows.innerHTML = '';
  view.rows.appendChild(fragment);
}

function renderGroupLevel(parentId) {
  var list = document.getElementById('group-list');
  if (!list) return;

  var tree = currentGroupTree();
  var children = tree.children.get(parentId) || [];
  if (children.length === 0) {
    setListLine('group-empty', 'Nenhum subgrupo');
    return;
  }
  var entryAt = levelEntries(tree, parentId, children);

  var levelItem = null;
  if (parentId !== 0) {
    var level = groupNavStack[groupNavStack.length - 1];
    levelItem = makeGroupItem('Selecionar "' + level.name + '"',
      'group-item-select', 'Confirmar', function () { pickGroup(level.id, level.name); });
    levelItem.style.background = '#f0f7ff';
    levelItem.querySelector('.group-item-name').style.color = '#1a73e8';
  }
  fillGroupList(list, children.length, function (i) { return levelEntryItem(tree, entryAt(i)); }, levelItem);
}

// Sorting a level of thousands takes longer than showing its first rows, so
// a long level that was never sorted is shown from its first entries in
// order, and sorted whole once that first frame is drawn (or at once, when a
// row further down is asked for before).
var FIRST_ROWS_OF_A_LONG_LEVEL = 40;

function levelEntries(tree, parentId, children) {
  if (tree.sorted.has(parentId) || children.length <= PLAIN_LIST_LIMIT) {
    sortedChildren(tree, parentId);
    return function (i) { return children[i]; };
  }
  var first = firstInOrder(children, FIRST_ROWS_OF_A_LONG_LEVEL);
  var sortLater = function () {
    if (groupTree === tree) sortedChildren(tree, parentId);
  };
  if (window.requestAnimationFrame) {
    window.requestAnimationFrame(function () { setTimeout(sortLater, 0); });
  }
  return function (i) {
    if (!tree.sorted.has(parentId) && i < first.length) return first[i];
    return sortedChildren(tree, parentId)[i];
  };
}

// ------------------------------------------------------------- group search

// A name as the search compares it: without accents or case, as pt-BR
// collation ignores them ("São" finds "sao" and "SÃO"; "ç" reads as "c";
// "º" as "o"), with runs of blanks as one.
function foldForSearch(text) {
  text = String(text);
  // Plain ASCII has nothing to take apart (and most names are).
  if (/[^\x00-\x7f]/.test(text)) text = text.normalize('NFKD').replace(/[\u0300-\u036f]/g, '');
  return text.toLowerCase().replace(/\s+/g, ' ').trim();
}

function groupSearchText() {
  var field = document.getElementById('group-search');
  return field ? foldForSearch(field.value) : '';
}

function clearGroupSearch() {
  var field = document.getElementById('group-search');
  if (field) field.value = '';
}

// Every group reachable from the root, in the order the browser lists them
// (each level sorted, a folder followed by what it holds), with its path and
// its folded name. Groups whose parent is missing, or that only lead back to
// themselves, are not in the tree and are not found either.
function groupWalk(tree) {
  if (tree.walk) return tree.walk;
  var walk = [];
  var seen = new Set();
  var stack = [{ entries: sortedChildren(tree, 0), next: 0, path: '' }];
  while (stack.length) {
    var top = stack[stack.length - 1];
    if (top.next >= top.entries.length) {
      stack.pop();
      continue;
    }
    var entry = top.entries[top.next++];
    if (seen.has(entry)) continue;
    seen.add(entry);
    walk.push({ id: entry.id, name: entry.name, path: top.path, folded: foldForSearch(entry.name) });
    if (tree.children.has(entry.id)) {
      stack.push({ entries: sortedChildren(tree, entry.id), next: 0, path: top.path + entry.name + ' ▸ ' });
    }
  }
  tree.walk = walk;
  return walk;
}

function searchHitItem(hit) {
  return makeGroupItem(hit.name, 'group-item-select', 'Selecionar', function () { pickGroup(hit.id, hit.name); },
    hit.path);
}

// The search field's input: the whole tree filtered by name; an empty field
// shows the level being browsed again.
function searchGroups() {
  var list = document.getElementById('group-list');
  if (!list || groupsLoading) return;
  var query = groupSearchText();
  if (query === '') {
    renderGroupLevel(groupNavStack[groupNavStack.length - 1].id);
    return;
  }
  var walk = groupWalk(currentGroupTree());
  var hits = [];
  for (var i = 0; i < walk.length; i++) {
    if (walk[i].folded.indexOf(query) !== -1) hits.push(walk[i]);
  }
  if (hits.length === 0) {
    setListLine('group-empty', 'Nenhum grupo encontrado');
    return;
  }
  fillGroupList(list, hits.length, function (n) { return searchHitItem(hits[n]); }, null);
}

function navigateGroup(id, name) {
  clearGroupSearch();
  if (id === 0) {
    groupNavStack = [{ id: 0, name: '' }];
  } else {
    var found = -1;
    for (var i = 0; i < groupNavStack.length; i++) {
      if (groupNavStack[i].id === id) { found = i; break; }
    }
    if (found >= 0) {
      groupNavStack = groupNavStack.slice(0, found + 1);
    } else {
      groupNavStack.push({ id: id, name: name });
    }
  }
  renderBreadcrumb();
  renderGroupLevel(id);
}

function renderBreadcrumb() {
  var bar = document.getElementById('group-breadcrumb');
  if (!bar) return;
  bar.innerHTML = '';
  var last = groupNavStack.length - 1;
  groupNavStack.forEach(function (entry, i) {
    if (i > 0) {
      var sep = document.createElement('span');
      sep.className = 'crumb-sep';
      sep.textContent = '▸';
      bar.appendChild(sep);
    }
    var crumb = document.createElement('span');
    if (i === last && i > 0) {
      crumb.className = 'crumb crumb-current';
      crumb.textContent = entry.name;
    } else {
      crumb.className = i === 0 ? 'crumb crumb-root' : 'crumb';
      crumb.textContent = i === 0 ? 'Raiz' : entry.name;
      crumb.addEventListener('click', function () { navigateGroup(entry.id, entry.name); });
    }
    bar.appendChild(crumb);
  });
}

function pickGroup(id, name) {
  selectedGroupId = id;
  selectedGroupName = name;
  var strip = document.getElementById('group-selected');
  if (strip) {
    strip.classList.remove('empty');
    var label = strip.querySelector('.group-selected-label');
    if (label) label.textContent = 'Grupo: ' + name;
  }
  updateInstallBtn();
}

function clearGroup() {
  selectedGroupId = 0;
  selectedGroupName = '';
  var strip = document.getElementById('group-selected');
  if (strip) {
    strip.classList.add('empty');
    var label = strip.querySelector('.group-selected-label');
    if (label) label.textContent = 'Nenhum grupo selecionado';
  }
  clearGroupSearch();
  groupNavStack = [{ id: 0, name: '' }];
  renderBreadcrumb();
  renderGroupLevel(0);
  updateInstallBtn();
}

function updateInstallBtn() {
  var button = document.getElementById('btn-install');
  if (!button) return;
  var alias = fieldValue('cfg-alias').trim();
  if (unsupportedMessage !== '') {
    button.disabled = true;
    button.title = unsupportedMessage;
  } else if (alias !== '' && selectedGroupId > 0) {
    button.disabled = false;
    button.removeAttribute('title');
  } else {
    button.disabled = true;
    button.title = 'Preencha o apelido e selecione a pasta (posto) antes de instalar';
  }
}

function selectRole(card, value) {
  var cards = document.querySelectorAll('.role-card');
  for (var i = 0; i < cards.length; i++) {
    cards[i].classList.remove('selected');
  }
  card.classList.add('selected');
  selectedRole = value;
}

// ------------------------------------------------------ install and summary

function startInstall() {
  // Enter reaches here without the button: a Mac too old installs nothing.
  if (currentStep !== 2 || unsupportedMessage !== '') return;
  var alias = fieldValue('cfg-alias').trim();
  if (alias === '') {
    window.alert('O apelido da máquina é obrigatório!');
    return;
  }
  if (selectedGroupId === 0) {
    window.alert('Selecione a pasta (posto) onde esta máquina deve aparecer no catálogo!');
    return;
  }

  goToStep(3);
  var rows = document.querySelectorAll('.install-step');
  for (var i = 0; i < rows.length; i++) {
    rows[i].className = 'install-step pending';
    var msg = rows[i].querySelector('.install-step-msg');
    if (msg) msg.textContent = '';
  }

  window.shell.on(INSTALL_STEPS.event, function (data) { updateInstallStep(data); });

  var call = callHost(function () {
    return window.App.StartInstall(alias, selectedGroupId, selectedGroupName, selectedRole);
  });

  return call.then(function (result) {
    window.shell.off(INSTALL_STEPS.event);
    showSummary(result || {});
  }, function (reason) {
    window.shell.off(INSTALL_STEPS.event);
    showSummary({
      success: false,
      rd_id: '',
      password: '',
      steps: [{ name: 'Erro geral', passed: false, detail: rejectionText(reason) }]
    });
  });
}

// One row per step, numbered from 1, each with its glyph for every state
// (style.css shows the one of the row's state) and its title.
function buildInstallSteps() {
  var list = document.getElementById('install-steps');
  if (!list) return;
  var make = function (tag, className, text) {
    var element = document.createElement(tag);
    element.className = className;
    if (text) element.textContent = text;
    return element;
  };
  var glyphs = [['icon-pending', '○'], ['icon-running spinner', '◌'], ['icon-success', '✓'],
    ['icon-error', '✗'], ['icon-warning', '!']];
  INSTALL_STEPS.titles.forEach(function (title, index) {
    var row = make('div', 'install-step pending');
    row.setAttribute('data-install-step', String(index + 1));
    var icon = make('div', 'install-step-icon');
    glyphs.forEach(function (glyph) { icon.appendChild(make('span', glyph[0], glyph[1])); });
    var info = make('div', 'install-step-info');
    info.appendChild(make('div', 'install-step-title', title));
    info.appendChild(make('div', 'install-step-msg'));
    row.appendChild(icon);
    row.appendChild(info);
    list.appendChild(row);
  });
}

function updateInstallStep(data) {
  if (!data) return;
  var step = Number(data.step);
  var rows = document.querySelectorAll('.install-step');
  var row = null;
  for (var i = 0; i < rows.length; i++) {
    if (Number(rows[i].getAttribute('data-install-step')) === step) { row = rows[i]; break; }
  }
  if (!row) return;

  // Only a known state becomes a class: any other status text leaves the
  // row without a state (no glyph, no colours) instead of adding arbitrary
  // classes such as "hidden".
  var status = String(data.status == null ? '' : data.status);
  row.className = INSTALL_STATES.indexOf(status) >= 0 ? 'install-step ' + status : 'install-step';

  if (data.title) {
    row.querySelector('.install-step-title').textContent = String(data.title);
  }
  row.querySelector('.install-step-msg').textContent = data.message == null ? '' : String(data.message);

  for (var j = 0; j < rows.length; j++) {
    var n = Number(rows[j].getAttribute('data-install-step'));
    if (n >= 1 && n < step && rows[j].classList.contains('pending')) {
      rows[j].className = 'install-step success';
    }
  }
}

function showSummary(result) {
  goToStep(4);

  var title = document.getElementById('done-title');
  var subtitle = document.getElementById('done-subtitle');
  if (result.success) {
    if (title) { title.textContent = 'Instalação Concluída!'; title.style.color = '#16a34a'; }
    if (subtitle) subtitle.textContent = 'O RustDesk está pronto para uso nesta máquina';
  } else {
    if (title) { title.textContent = 'Instalação com Alertas'; title.style.color = '#d97706'; }
    if (subtitle) subtitle.textContent = 'Verifique os itens abaixo';
  }

  var rdid = document.getElementById('summary-rdid');
  if (rdid) rdid.textContent = result.rd_id ? String(result.rd_id) : '—';

  var logBox = document.getElementById('summary-log');
  if (result.log_path && !result.success) {
    var logPath = document.getElementById('summary-log-path');
    if (logPath) logPath.textContent = String(result.log_path);
    showElement(logBox, true);
  } else {
    showElement(logBox, false);
  }

  showRetryOffer(result);
  showPrivacyPermissions(result);

  var checklist = document.getElementById('summary-checklist');
  if (!checklist) return;
  checklist.innerHTML = '';
  if (!Array.isArray(result.steps)) return;
  result.steps.forEach(function (item) {
    if (!item) return;
    var entry = document.createElement('div');
    entry.className = 'check-item ' + (item.passed ? 'passed' : 'failed');
    var html = '<span class="check-icon">' + (item.passed ? '✓' : '✗') + '</span>' +
      '<span class="check-name">' + escapeHtml(item.name) + '</span>';
    if (item.detail) {
      html += '<span class="check-detail">' + escapeHtml(item.detail) + '</span>';
    }
    entry.innerHTML = html;
    checklist.appendChild(entry);
  });
}

// The rows of a whole run (one per step), by step: 1 installed the client,
// 3 started it, 4 gave it its password, 5 registered the machine.
function summaryRow(result, step) {
  var steps = result.steps;
  if (!Array.isArray(steps) || steps.length !== INSTALL_STEPS.titles.length) return null;
  return steps[step - 1] || null;
}

function rowPassed(result, step) {
  var row = summaryRow(result, step);
  return !!(row && row.passed);
}

// ------------------------------------------------- registration tried again

// The registration was attempted (an ID, the client running with its
// password) and failed: the host kept what it needs to send it again.
function registrationFailed(result) {
  return !!result.rd_id && rowPassed(result, 3) && rowPassed(result, 4) &&
    summaryRow(result, 5) !== null && !rowPassed(result, 5);
}

var retryPending = false;
var registrationAttempts = 1;

function showRetryStatus(text) {
  var line = document.getElementById('summary-retry-status');
  if (!line) return;
  line.textContent = text;
  showElement(line, text !== '');
}

function showRetryOffer(result) {
  showElement(document.getElementById('summary-retry'), registrationFailed(result));
  showRetryStatus('');
}

function retryRegistration() {
  if (retryPending || currentStep !== 4) return;
  retryPending = true;
  var button = document.getElementById('btn-retry');
  setButtonBusy(button, true);
  showRetryStatus('');

  var call = callHost(function () { return window.App.RetryRegistration(); });

  return call.then(function (result) {
    retryPending = false;
    registrationAttempts++;
    setButtonBusy(button, false);
    result = result || {};
    showSummary(result);
    if (registrationFailed(result)) {
      showRetryStatus('A tentativa nº ' + registrationAttempts + ' também não registrou a máquina. ' +
        'Verifique a conexão e tente de novo; o log abaixo tem os detalhes.');
    }
  }, function (reason) {
    retryPending = false;
    setButtonBusy(button, false);
    showRetryStatus('Não foi possível tentar de novo: ' + rejectionText(reason));
  });
}

// ------------------------------------------------------ privacy permissions

// Asked once: which permissions this macOS needs, and where they live.
var privacyAdvice = null;

function clientRunning(result) {
  return rowPassed(result, 1) && rowPassed(result, 3);
}

function showPrivacyPermissions(result) {
  var block = document.getElementById('summary-privacy');
  if (!block) return;
  if (!clientRunning(result)) {
    showElement(block, false);
    return;
  }
  if (!privacyAdvice) {
    privacyAdvice = callHost(function () { return window.App.PrivacyPermissions(); });
  }
  privacyAdvice.then(function (advice) {
    var permissions = advice && Array.isArray(advice.permissions) ? advice.permissions : [];
    fillPrivacyList(advice, permissions);
    showElement(block, permissions.length > 0);
  }, function () {
    showElement(block, false);
  });
}

function fillPrivacyList(advice, permissions) {
  var where = document.getElementById('privacy-where');
  if (where) where.textContent = advice && advice.settings_path ? String(advice.settings_path) : 'Ajustes do Sistema';
  var list = document.getElementById('privacy-list');
  if (!list || list.getAttribute('data-filled') === 'yes') return;
  list.setAttribute('data-filled', 'yes');
  permissions.forEach(function (permission) {
    if (!permission) return;
    var row = document.createElement('div');
    row.className = 'privacy-item';
    row.innerHTML = '<div class="privacy-info"><span class="privacy-name">' + escapeHtml(permission.name) +
      '</span><span class="privacy-purpose">' + escapeHtml(permission.purpose) + '</span></div>' +
      '<span class="privacy-opened hidden">✓ aberto</span>' +
      '<button type="button" class="btn btn-secondary btn-small">Abrir</button>';
    var button = row.querySelector('button');
    button.setAttribute('data-permission', String(permission.id));
    button.addEventListener('click', function () { openPrivacyPane(row, button, String(permission.id)); });
    list.appendChild(row);
  });
}

function openPrivacyPane(row, button, id) {
  if (button.disabled) return;
  button.disabled = true;
  showElement(document.getElementById('privacy-error'), false);
  var call = callHost(function () { return window.App.OpenPrivacyPane(id); });
  return call.then(function () {
    button.disabled = false;
    showElement(row.querySelector('.privacy-opened'), true);
  }, function (reason) {
    button.disabled = false;
    var line = document.getElementById('privacy-error');
    if (!line) return;
    line.textContent = 'Não foi possível abrir o ajuste: ' + rejectionText(reason);
    showElement(line, true);
  });
}

// ---------------------------------------- the client restarted for the permissions

// A permission granted in the system's settings holds only for a client
// started after it: the host restarts the user's client agent.
var restartPending = false;
var RESTARTED_TEXT = 'RustDesk reiniciado: as permissões já valem.';
var NO_RESTART_TEXT = 'não foi possível reiniciar o RustDesk: esta versão do instalador não oferece essa função; ' +
  'reinicie o Mac para que as permissões valham.';

function showRestartStatus(text, failed) {
  var line = document.getElementById('privacy-restart-status');
  if (!line) return;
  line.textContent = text;
  line.className = failed ? 'form-error' : 'form-success';
  showElement(line, text !== '');
}

function restartClient() {
  if (restartPending) return;
  restartPending = true;
  var button = document.getElementById('btn-restart-client');
  setButtonBusy(button, true);
  showRestartStatus('', false);

  var call = callHost(function () {
    // An older host has no such operation.
    if (!window.App || typeof window.App.RestartClient !== 'function') throw NO_RESTART_TEXT;
    return window.App.RestartClient();
  });

  return call.then(function (restarted) {
    restartPending = false;
    setButtonBusy(button, false);
    if (restarted === true) showRestartStatus(RESTARTED_TEXT, false);
    else showRestartStatus('não foi possível reiniciar o RustDesk', true);
  }, function (reason) {
    restartPending = false;
    setButtonBusy(button, false);
    showRestartStatus(rejectionText(reason), true);
  });
}

// ------------------------------------------------------ a Mac too old to install

// The host's text when this Mac's macOS is older than the client it carries
// needs; empty while unknown or supported. The host refuses such an
// installation itself: the page says why first and offers no "Instalar".
var unsupportedMessage = '';

function checkSystem() {
  var call = callHost(function () { return window.App.SystemCheck(); });
  return call.then(function (check) {
    if (!check || check.supported !== false || !check.message) return;
    unsupportedMessage = String(check.message);
    showSystemNotice();
    updateInstallBtn();
  }, function () { /* nothing known: the host still refuses an unsupported Mac */ });
}

// Shown on the login and configuration steps.
function showSystemNotice() {
  var notice = document.getElementById('system-unsupported');
  if (!notice) return;
  if (notice.textContent !== unsupportedMessage) notice.textContent = unsupportedMessage;
  showElement(notice, unsupportedMessage !== '' && currentStep <= 2);
}

// -------------------------------------------------------- quit confirmation

// While an installation runs the shell does not quit at once: it sends
// "shell:confirm-quit" and quits only when the page answers with
// window.shell.quit({ confirmed: true }). Continuing is the default answer:
// it has the focus, and Escape gives it too.
function quitConfirmationShown() {
  var dialog = document.getElementById('quit-confirm');
  return !!dialog && !dialog.classList.contains('hidden');
}

function showQuitConfirmation() {
  var dialog = document.getElementById('quit-confirm');
  if (!dialog) return;
  showElement(dialog, true);
  var keep = document.getElementById('btn-keep-installing');
  if (keep) keep.focus();
}

function answerQuitConfirmation(quit) {
  showElement(document.getElementById('quit-confirm'), false);
  if (quit) window.shell.quit({ confirmed: true });
}

// The page behind stays out of reach: Tab moves between the two answers.
document.addEventListener('keydown', function (event) {
  if (!quitConfirmationShown()) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    answerQuitConfirmation(false);
  } else if (event.key === 'Tab') {
    event.preventDefault();
    var keep = document.getElementById('btn-keep-installing');
    var quit = document.getElementById('btn-quit-anyway');
    var next = document.activeElement === keep ? quit : keep;
    if (next) next.focus();
  }
});

if (window.shell) window.shell.on('shell:confirm-quit', showQuitConfirmation);

// ----------------------------------------------------------------- start-up

// The page's policy runs no handler written in the markup, so every control
// is wired here, once. Each handler takes no event: it does what a click or
// an edit of its control means.
function wireControls() {
  var on = function (id, type, handler) {
    var element = document.getElementById(id);
    if (element) element.addEventListener(type, function () { handler(); });
  };
  on('btn-login', 'click', doLogin);
  on('cfg-alias', 'input', updateInstallBtn);
  on('group-search', 'input', searchGroups);
  on('btn-clear-group', 'click', clearGroup);
  on('btn-back', 'click', goBackToLogin);
  on('btn-install', 'click', startInstall);
  on('btn-retry', 'click', retryRegistration);
  on('btn-restart-client', 'click', restartClient);
  on('btn-close', 'click', closeInstaller);
  on('btn-quit-anyway', 'click', function () { answerQuitConfirmation(true); });
  on('btn-keep-installing', 'click', function () { answerQuitConfirmation(false); });
  // The breadcrumb's first root; renderBreadcrumb wires the ones it draws.
  var root = document.querySelector('#group-breadcrumb .crumb-root');
  if (root) root.addEventListener('click', function () { navigateGroup(0, ''); });
  Array.prototype.forEach.call(document.querySelectorAll('.role-card[data-role]'), function (card) {
    card.addEventListener('click', function () { selectRole(card, card.getAttribute('data-role')); });
  });
}

function onPageLoaded() {
  buildInstallSteps();
  wireControls();
  try {
    Promise.resolve(window.App.GetVersion()).then(function (version) {
      var label = document.getElementById('app-version');
      if (label) label.textContent = 'v' + version;
    }, function () { /* the label keeps "v—" */ });
  } catch (e) {
    // No bridge: the label keeps "v—".
  }
  checkSystem();
  var user = document.getElementById('login-user');
  if (user) user.focus();
  var groupList = document.getElementById('group-list');
  if (groupList) groupList.addEventListener('scroll', showGroupRows);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onPageLoaded);
} else {
  onPageLoaded();
}
